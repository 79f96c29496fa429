// The clan: the user's own clan from the Wargaming API (`clan_sync`: roster with each member's
// activity, the Stronghold figures and the emblem), the clans met in skirmishes looked up by tag
// (`clan_scout`, kept a day), and clan mates' skirmish replays and the Maneuvers packs they export
// taken in as clan imports (`import_clan_replays`), with each pack's line and the import's summary.
// Every part runs when its button is pressed, since each waits on the network or on files.
import { useState, type FormEvent } from "react";
import { invoke } from "../../api.js";
import type { PageModule } from "../page";
import { errorText } from "../data";
import { Empty, ErrorBox, Figure, Loading, Table, date, num, pct, text, type Column } from "../ui";

type Run<T> = { state: "idle" } | { state: "loading" } | { state: "ok"; data: T } | { state: "error"; error: string };

function useRun<T>(): [Run<T>, (command: string, args?: object) => void] {
  const [run, setRun] = useState<Run<T>>({ state: "idle" });
  const start = (command: string, args?: object) => {
    setRun({ state: "loading" });
    invoke<T>(command, args ?? {}).then(
      (data) => setRun({ state: "ok", data }),
      (err) => setRun({ state: "error", error: errorText(err) }),
    );
  };
  return [run, start];
}

function obj(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}
function numberOf(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}
// Only an embedded PNG from the back end is shown as the emblem.
function emblemSrc(value: unknown): string | null {
  return typeof value === "string" && value.startsWith("data:image/png;base64,") ? value : null;
}

// The skirmish win rate shown for a clan: tier XI when it has XI battles, else tier X.
export function skirmishRate(skirmish: unknown): { tier: string; rate: unknown } | null {
  const s = obj(skirmish);
  if ((numberOf(s.xi_battles) ?? 0) > 0) return { tier: "XI", rate: s.xi_winrate };
  if ((numberOf(s.x_battles) ?? 0) > 0) return { tier: "X", rate: s.x_winrate };
  return null;
}

interface Member {
  account_id: unknown;
  name: unknown;
  role: unknown;
  joined: unknown;
  last_battle: unknown;
  skirmish: { battles?: unknown; winrate?: unknown; damage?: unknown; frags?: unknown };
  random: { battles?: unknown; winrate?: unknown };
}

const memberColumns: Column<Member>[] = [
  { key: "name", label: "Member" },
  { key: "role", label: "Role" },
  { key: "last_battle", label: "Last battle", render: (m) => date(m.last_battle) },
  { key: "sk_battles", label: "Skirmishes", numeric: true, render: (m) => num(obj(m.skirmish).battles) },
  { key: "sk_winrate", label: "Skirmish WR", numeric: true, render: (m) => pct(obj(m.skirmish).winrate, 1) },
  { key: "sk_damage", label: "Skirmish dmg", numeric: true, render: (m) => num(obj(m.skirmish).damage) },
  { key: "random", label: "Random battles", numeric: true, render: (m) => num(obj(m.random).battles) },
  { key: "random_wr", label: "Random WR", numeric: true, render: (m) => pct(obj(m.random).winrate, 1) },
];

function OwnClan() {
  const [run, start] = useRun<Record<string, unknown>>();
  return (
    <section className="card" id="clan-own">
      <h2>Your clan</h2>
      <button type="button" id="clan-sync" disabled={run.state === "loading"} onClick={() => start("clan_sync")}>
        {run.state === "ok" ? "Refresh" : "Sync clan"}
      </button>
      {run.state === "idle" && <Empty>Not synced yet: Sync clan loads your clan's roster from Wargaming.</Empty>}
      {run.state === "loading" && <Loading what="Loading your clan…" />}
      {run.state === "error" && <ErrorBox message={run.error} />}
      {run.state === "ok" && <ClanView clan={run.data} />}
    </section>
  );
}

function ClanView({ clan }: { clan: Record<string, unknown> }) {
  const members = Array.isArray(clan.members) ? (clan.members as Member[]) : [];
  const stronghold = clan.stronghold === null ? null : obj(clan.stronghold);
  const rate = stronghold ? skirmishRate(stronghold.skirmish) : null;
  const emblem = emblemSrc(clan.emblem);
  return (
    <div data-state="ready">
      <div className="figures">
        {emblem && <img className="clan-emblem" src={emblem} alt="" width={64} height={64} />}
        <Figure label="Clan" value={`[${text(clan.tag)}] ${text(clan.name)}`} />
        <Figure label="Members" value={num(clan.members_count)} />
        <Figure label="Your role" value={text(clan.my_role)} />
        <Figure label="Stronghold level" value={stronghold ? num(stronghold.level) : "—"} />
        <Figure label={rate ? `Skirmish WR (tier ${rate.tier})` : "Skirmish WR"} value={rate ? pct(rate.rate, 1) : "—"} />
        <Figure label="Fetched" value={date(clan.fetched)} />
      </div>
      {members.length ? (
        <Table rows={members} columns={memberColumns} rowKey={(m, i) => String(m.account_id ?? i)} />
      ) : (
        <Empty>The clan has no members listed.</Empty>
      )}
    </div>
  );
}

interface ScoutRow {
  tag: string;
  entry: Record<string, unknown>;
}

const scoutColumns: Column<ScoutRow>[] = [
  { key: "tag", label: "Tag", render: (r) => r.tag },
  { key: "name", label: "Name", render: (r) => (r.entry.missing === true ? "not found" : text(r.entry.name)) },
  { key: "members", label: "Members", numeric: true, render: (r) => num(r.entry.members) },
  { key: "efficiency", label: "Efficiency", numeric: true, render: (r) => num(r.entry.efficiency) },
  {
    key: "skirmish",
    label: "Skirmish WR",
    numeric: true,
    render: (r) => {
      const rate = skirmishRate(r.entry.skirmish);
      return rate ? `${pct(rate.rate, 1)} (${rate.tier})` : "—";
    },
  },
];

// Tags as typed: separated by blanks or commas, each kept as written (case too).
export function parseTags(typed: string): string[] {
  return typed.split(/[\s,]+/).filter((t) => t.length > 0);
}

function Scouting() {
  const [typed, setTyped] = useState("");
  const [run, start] = useRun<Record<string, unknown>>();
  const tags = parseTags(typed);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (tags.length) start("clan_scout", { tags });
  };
  const rows: ScoutRow[] =
    run.state === "ok" ? tags.filter((t) => t in run.data).map((t) => ({ tag: t, entry: obj(run.data[t]) })) : [];
  return (
    <section className="card" id="clan-scout">
      <h2>Clans you met</h2>
      <form onSubmit={submit}>
        <label>
          Clan tags <input name="clan_tags" value={typed} onChange={(e) => setTyped(e.target.value)} autoComplete="off" />
        </label>
        <button type="submit" disabled={!tags.length || run.state === "loading"}>
          {run.state === "ok" ? "Refresh" : "Scout clans"}
        </button>
      </form>
      {run.state === "idle" && <Empty>Type the tags of the clans you met in skirmishes (looked up at most 40 a time, kept a day).</Empty>}
      {run.state === "loading" && <Loading what="Scouting…" />}
      {run.state === "error" && <ErrorBox message={run.error} />}
      {run.state === "ok" &&
        (rows.length ? (
          <div data-state="ready">
            <Table rows={rows} columns={scoutColumns} rowKey={(r) => r.tag} />
          </div>
        ) : (
          <Empty>No clan of these tags is known yet.</Empty>
        ))}
    </section>
  );
}

interface ImportSummary {
  found: number;
  imported: number;
  new_battles: number;
  skipped: number;
  unfinished: number;
  failed: number;
  errors: string[];
  packs: string[];
}

// The one line of a clan import's counts; each pack's own line ("<player>: N battles") stands
// above it.
export function summaryLine(s: ImportSummary): string {
  const parts = [`${s.new_battles} new`, `${s.skipped} already yours or skipped`, `${s.failed} failed`];
  if (s.unfinished > 0) parts.push(`${s.unfinished} left early`);
  return parts.join(" · ");
}

// The paths typed into the form: the folder, then one pack or replay file a line.
export function importPaths(folder: string, files: string): string[] {
  return [folder, ...files.split("\n")].map((p) => p.trim()).filter((p) => p !== "");
}

function ClanReplays() {
  const [folder, setFolder] = useState("");
  const [files, setFiles] = useState("");
  const [run, start] = useRun<ImportSummary>();
  const paths = importPaths(folder, files);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (paths.length > 0) start("import_clan_replays", { paths });
  };
  return (
    <section className="card" id="clan-import">
      <h2>Clan mates' replays and Maneuvers packs</h2>
      <form onSubmit={submit}>
        <label>
          Folder <input name="clan_folder" value={folder} onChange={(e) => setFolder(e.target.value)} autoComplete="off" />
        </label>
        <label>
          Packs or replays, one file a line{" "}
          <textarea name="clan_files" rows={2} value={files} onChange={(e) => setFiles(e.target.value)} />
        </label>
        <button type="submit" disabled={paths.length === 0 || run.state === "loading"}>
          Import
        </button>
      </form>
      {run.state === "idle" && (
        <Empty>
          Skirmish replays of clan mates and the Maneuvers packs (.zip) they export are kept apart from your own
          battles, for the team review.
        </Empty>
      )}
      {run.state === "loading" && <Loading what="Importing…" />}
      {run.state === "error" && <ErrorBox message={run.error} />}
      {run.state === "ok" && (
        <div data-state="ready">
          {run.data.imported === 0 && run.data.failed === 0 && (
            <Empty>
              {run.data.found === 0
                ? "Nothing to import: no replays or packs were found there."
                : "Nothing new was imported."}
            </Empty>
          )}
          {run.data.packs.length > 0 && (
            <ul id="clan-import-packs">
              {run.data.packs.map((line, i) => (
                <li key={i}>{line}</li>
              ))}
            </ul>
          )}
          <p id="clan-import-summary">{summaryLine(run.data)}</p>
          {run.data.errors.length > 0 && (
            <ul className="import-errors">
              {run.data.errors.map((line, i) => (
                <li key={i}>{line}</li>
              ))}
            </ul>
          )}
        </div>
      )}
    </section>
  );
}

function ClanPage() {
  return (
    <>
      <OwnClan />
      <Scouting />
      <ClanReplays />
    </>
  );
}

export const clan: PageModule = { id: "clan", title: "Clan", nav: true, usesFilter: false, Page: ClanPage };
