// Maneuvers: clan skirmishes of seven a side on Encounter, played in announced seasons. Its main
// section is the team review (./maneuvers-review). Classification lists the skirmish-like
// battles with the program's verdict and its reason, lets the user correct a battle either way (or give it back to the automatic test) and
// set the tier a season requires. Teams and commander: the skirmishes of a kind grouped into the
// teams of clan mates who played them (ordered and named by the user), their players and the
// clan's roster marked with the local battles. "Save pack" writes the user's own battles of a kind into
// Downloads as a pack for the clan's commander.
import { useState, type FormEvent } from "react";
import { invoke } from "../../api.js";
import type { PageModule } from "../page";
import { bumpDataVersion, errorText, useCommand } from "../data";
import { Empty, ErrorBox, Loading, Show, Table, date, num, pct, text, type Column } from "../ui";
import { TeamReview, resultLetter, resultText } from "./maneuvers-review";

interface Candidate {
  arena_id: string;
  auto: boolean;
  maneuvers: boolean;
  map: string;
  override: boolean | null;
  players: number | null;
  result: string;
  tank: string;
  tier: number;
  ts: number;
  why: string;
}

interface Season {
  from: string;
  name: string;
  tier: number | null;
  to: string;
}

interface Classification {
  battles: Candidate[];
  current: string | null;
  seasons: Season[];
}

const ROMAN = ["", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI"];

export function tierText(tier: number | null): string {
  if (tier === null || tier < 1) return "any tier";
  return `tier ${ROMAN[tier] ?? tier}`;
}

function verdictText(b: Candidate): string {
  return b.maneuvers ? "Maneuvers" : "Not Maneuvers";
}

// The three choices of a battle's correction: the program's own verdict, or yes or no.
function Correction({ battle, onError }: { battle: Candidate; onError: (message: string | null) => void }) {
  const [saving, setSaving] = useState(false);
  const value = battle.override === null ? "auto" : battle.override ? "yes" : "no";
  const change = async (next: string) => {
    setSaving(true);
    onError(null);
    try {
      await invoke("maneuvers_override", {
        arenaId: battle.arena_id,
        maneuvers: next === "auto" ? null : next === "yes",
      });
      bumpDataVersion();
    } catch (err) {
      onError(errorText(err));
    } finally {
      setSaving(false);
    }
  };
  return (
    <select
      name="correction"
      data-arena={battle.arena_id}
      aria-label={`Correction for the battle of ${date(battle.ts)}`}
      value={value}
      disabled={saving}
      onClick={(e) => e.stopPropagation()}
      onChange={(e) => change(e.target.value)}
    >
      <option value="auto">As judged</option>
      <option value="yes">Maneuvers</option>
      <option value="no">Not Maneuvers</option>
    </select>
  );
}

function Candidates({ battles }: { battles: Candidate[] }) {
  const [error, setError] = useState<string | null>(null);
  const columns: Column<Candidate>[] = [
    { key: "ts", label: "Date", render: (b) => date(b.ts) },
    { key: "map", label: "Map" },
    {
      key: "tank",
      label: "Tank",
      render: (b) => (b.tier > 0 ? `${b.tank || "Unknown tank"} (tier ${ROMAN[b.tier] ?? b.tier})` : b.tank || "Unknown tank"),
    },
    { key: "result", label: "Result", render: (b) => resultText(b.result) },
    { key: "players", label: "Players a side", numeric: true, render: (b) => num(b.players) },
    { key: "auto", label: "Judged", render: (b) => (b.auto ? "Maneuvers" : "Not Maneuvers") },
    { key: "why", label: "Why" },
    {
      key: "maneuvers",
      label: "Counts as",
      render: (b) => (
        <span className={b.override === null ? "" : "corrected"} data-override={String(b.override)}>
          {verdictText(b)}
          {b.override !== null && " (your correction)"}
        </span>
      ),
    },
    { key: "override", label: "Correct it", value: (b) => b.override, render: (b) => <Correction battle={b} onError={setError} /> },
  ];
  return (
    <>
      {error && <ErrorBox message={error} />}
      <Table rows={battles} columns={columns} rowKey={(b) => b.arena_id} />
    </>
  );
}

function SeasonTier({ seasons, current }: { seasons: Season[]; current: string | null }) {
  const [season, setSeason] = useState(current ?? seasons[seasons.length - 1]?.name ?? "");
  const [tier, setTier] = useState("0");
  const [state, setState] = useState<{ saving: boolean; error: string | null }>({ saving: false, error: null });
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setState({ saving: true, error: null });
    try {
      await invoke("maneuvers_tier", { season, tier: Number(tier) });
      setState({ saving: false, error: null });
      bumpDataVersion();
    } catch (err) {
      setState({ saving: false, error: errorText(err) });
    }
  };
  return (
    <form className="row" id="maneuvers-tier" onSubmit={submit}>
      <label>
        Season{" "}
        <select name="season" value={season} onChange={(e) => setSeason(e.target.value)}>
          {seasons.map((s) => (
            <option key={s.name} value={s.name}>
              {s.name}
            </option>
          ))}
        </select>
      </label>
      <label>
        Required tier{" "}
        <select name="tier" value={tier} onChange={(e) => setTier(e.target.value)}>
          <option value="0">Any tier</option>
          {ROMAN.slice(1).map((r, i) => (
            <option key={r} value={String(i + 1)}>
              Tier {r}
            </option>
          ))}
        </select>
      </label>
      <button type="submit" disabled={!season || state.saving}>
        Set tier
      </button>
      {state.error && <ErrorBox message={state.error} />}
    </form>
  );
}

function Seasons({ seasons, current }: { seasons: Season[]; current: string | null }) {
  const columns: Column<Season>[] = [
    {
      key: "name",
      label: "Season",
      render: (s) => (s.name === current ? <strong>{s.name} (current)</strong> : s.name),
    },
    { key: "from", label: "From (UTC)" },
    { key: "to", label: "To (UTC)" },
    { key: "tier", label: "Tanks", render: (s) => tierText(s.tier) },
  ];
  return <Table rows={seasons} columns={columns} rowKey={(s) => s.name} />;
}

interface TeamRow {
  key: string;
  name: string;
  battles: number;
  wins: number;
  losses: number;
  draws: number;
  winrate: number;
  damage: number;
  received: number;
  frags: number;
  deaths: number;
  kd: number;
  sequence: string[];
  roster: { account_id: number; name: string; battles: number }[];
  last: number | null;
  opponents: { clan: string; battles: number }[];
}

interface PlayerRow {
  account_id: number;
  name: string;
  team: string | null;
  battles: number;
  winrate: number;
  damage: number;
  frags_avg: number;
  deaths_avg: number;
}

interface CommanderView {
  kind: string;
  counts: { maneuvers: number; skirmish: number };
  imported: number;
  recorders: number;
  teams: TeamRow[];
  players: PlayerRow[];
  clan: { tag?: unknown; members?: unknown } | null;
}

// The teams in the shown order with the user's names: the setting the back end keeps.
function saveTeams(teams: TeamRow[], names: Record<string, string>) {
  return invoke("maneuvers_save_teams", { cfg: { order: teams.map((t) => t.key), names } });
}

function TeamsTable({ teams }: { teams: TeamRow[] }) {
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [typed, setTyped] = useState("");
  const names = (): Record<string, string> => {
    const out: Record<string, string> = {};
    teams.forEach((t, i) => {
      if (t.name !== `Team ${i + 1}`) out[t.key] = t.name;
    });
    return out;
  };
  const store = async (order: TeamRow[], named: Record<string, string>) => {
    setError(null);
    try {
      await saveTeams(order, named);
      bumpDataVersion();
    } catch (err) {
      setError(errorText(err));
    }
  };
  const move = (i: number, by: number) => {
    const order = [...teams];
    const [t] = order.splice(i, 1);
    order.splice(i + by, 0, t);
    store(order, names());
  };
  const rename = (e: FormEvent, key: string) => {
    e.preventDefault();
    const named = names();
    if (typed.trim()) named[key] = typed;
    else delete named[key];
    setEditing(null);
    store(teams, named);
  };
  const orderButtons = (t: TeamRow) => {
    const i = teams.indexOf(t);
    return (
      <>
        <button type="button" className="link" name="team-up" disabled={i === 0} aria-label={`Move ${t.name} up`} onClick={() => move(i, -1)}>
          ↑
        </button>
        <button
          type="button"
          className="link"
          name="team-down"
          disabled={i === teams.length - 1}
          aria-label={`Move ${t.name} down`}
          onClick={() => move(i, 1)}
        >
          ↓
        </button>
      </>
    );
  };
  const columns: Column<TeamRow>[] = [
    {
      key: "name",
      label: "Team",
      render: (t) =>
        editing === t.key ? (
          <form className="row" onSubmit={(e) => rename(e, t.key)} onClick={(e) => e.stopPropagation()}>
            <input name="team-name" value={typed} autoFocus autoComplete="off" aria-label="Team name" onChange={(e) => setTyped(e.target.value)} />
            <button type="submit" name="save-team-name">
              Save
            </button>
          </form>
        ) : (
          <span className="team-name" data-key={t.key}>
            <strong>{t.name}</strong>{" "}
            <button
              type="button"
              className="link"
              name="rename-team"
              onClick={() => {
                setTyped(t.name);
                setEditing(t.key);
              }}
            >
              Rename
            </button>{" "}
            {teams.length > 1 && orderButtons(t)}
          </span>
        ),
    },
    { key: "battles", label: "Battles", numeric: true, render: (t) => num(t.battles) },
    { key: "record", label: "W / L / D", value: (t) => t.wins, render: (t) => `${t.wins} / ${t.losses} / ${t.draws}` },
    { key: "winrate", label: "Win rate", numeric: true, render: (t) => pct(t.winrate) },
    { key: "damage", label: "Team damage / battle", numeric: true, render: (t) => num(t.damage) },
    { key: "received", label: "Damage taken / battle", numeric: true, render: (t) => num(t.received) },
    { key: "kd", label: "Kills / deaths", numeric: true, render: (t) => num(t.kd, 2) },
    { key: "sequence", label: "Recent results", value: (t) => t.sequence.length, render: (t) => t.sequence.map(resultLetter).join(" ") || "—" },
    { key: "last", label: "Last battle", render: (t) => date(t.last) },
    {
      key: "opponents",
      label: "Clans met most",
      value: (t) => t.opponents.length,
      render: (t) => t.opponents.map((o) => `[${o.clan}] ×${o.battles}`).join(", ") || "—",
    },
    {
      key: "roster",
      label: "Regular players",
      value: (t) => t.roster.length,
      render: (t) => {
        const shown = t.roster.slice(0, 4).map((r) => `${r.name || "?"} (${r.battles})`);
        const more = t.roster.length - shown.length;
        return (shown.join(", ") || "—") + (more > 0 ? ` and ${more} more` : "");
      },
    },
  ];
  return (
    <>
      {error && <ErrorBox message={error} />}
      <Table rows={teams} columns={columns} rowKey={(t, i) => `${t.key}-${i}`} />
    </>
  );
}

const playerColumns: Column<PlayerRow>[] = [
  { key: "name", label: "Player" },
  { key: "team", label: "Team", render: (p) => p.team ?? "—" },
  { key: "battles", label: "Battles", numeric: true, render: (p) => num(p.battles) },
  { key: "winrate", label: "Win rate", numeric: true, render: (p) => pct(p.winrate) },
  { key: "damage", label: "Damage / battle", numeric: true, render: (p) => num(p.damage) },
  { key: "frags_avg", label: "Kills / battle", numeric: true, render: (p) => num(p.frags_avg, 2) },
  { key: "deaths_avg", label: "Deaths / battle", numeric: true, render: (p) => num(p.deaths_avg, 2) },
];

interface RosterMember {
  account_id?: unknown;
  name?: unknown;
  role?: unknown;
  last_battle?: unknown;
  in_vantrel?: unknown;
}

const rosterColumns: Column<RosterMember>[] = [
  { key: "name", label: "Member", render: (m) => text(m.name) },
  { key: "role", label: "Role", render: (m) => text(m.role) },
  { key: "last_battle", label: "Last battle", render: (m) => date(m.last_battle) },
  { key: "in_vantrel", label: "Battles shown here", numeric: true, render: (m) => num(m.in_vantrel) },
];

function TeamsAndCommander() {
  const [kind, setKind] = useState<string | null>(null);
  const answer = useCommand<CommanderView>("maneuvers_commander", { filter: {}, kind });
  return (
    <section className="card" id="maneuvers-teams">
      <h2>Teams</h2>
      <Show answer={answer}>
        {(d) => {
          const members = Array.isArray(d.clan?.members) ? (d.clan!.members as RosterMember[]) : [];
          return (
            <>
              <div className="row">
                <label>
                  Battles{" "}
                  <select name="teams-kind" value={d.kind === "maneuvers" ? "maneuvers" : "skirmish"} onChange={(e) => setKind(e.target.value)}>
                    <option value="maneuvers">Maneuvers battles ({num(d.counts.maneuvers)})</option>
                    <option value="skirmish">Other skirmishes ({num(d.counts.skirmish)})</option>
                  </select>
                </label>
                <span className="muted">
                  {num(d.imported)} battles imported from clan mates · skirmishes recorded by {num(d.recorders)}{" "}
                  {d.recorders === 1 ? "player" : "players"}
                </span>
              </div>
              {d.teams.length ? <TeamsTable teams={d.teams} /> : <Empty>No battles of this kind form a team yet.</Empty>}
              <h3>Players</h3>
              {d.players.length ? (
                <Table rows={d.players} columns={playerColumns} rowKey={(p) => String(p.account_id)} />
              ) : (
                <Empty>No team players yet.</Empty>
              )}
              <h3>Clan roster</h3>
              {d.clan === null ? (
                <Empty>Sync your clan on the Clan page to see its roster here.</Empty>
              ) : members.length ? (
                <Table rows={members} columns={rosterColumns} rowKey={(m, i) => String(m.account_id ?? i)} />
              ) : (
                <Empty>The stored roster lists no members.</Empty>
              )}
            </>
          );
        }}
      </Show>
    </section>
  );
}

interface PackSaved {
  battles: number;
  bytes: number;
  kind: string;
  path: string;
}

type Saving = { state: "idle" } | { state: "saving" } | { state: "saved"; pack: PackSaved } | { state: "error"; error: string };

// The back end's sentence for a kind without battles of the user's own.
function isNothingToExport(message: string): boolean {
  return message.startsWith("No ") && message.endsWith(" battles of yours to export yet.");
}

function sizeText(bytes: number): string {
  if (bytes < 1024) return `${num(bytes)} bytes`;
  if (bytes < 1024 * 1024) return `${num(bytes / 1024, 1)} KB`;
  return `${num(bytes / (1024 * 1024), 1)} MB`;
}

function SavePack() {
  const [kind, setKind] = useState("maneuvers");
  const [saving, setSaving] = useState<Saving>({ state: "idle" });
  const save = async () => {
    setSaving({ state: "saving" });
    try {
      const pack = await invoke<PackSaved>("maneuvers_export_pack", { kind });
      setSaving({ state: "saved", pack });
    } catch (err) {
      setSaving({ state: "error", error: errorText(err) });
    }
  };
  return (
    <section className="card" id="maneuvers-pack" data-saving={saving.state}>
      <h2>Pack for your commander</h2>
      <p className="muted">
        Saves your own clan skirmishes of the chosen kind into Downloads as one file, without your replay files or
        folders, for your clan's commander to import.
      </p>
      <div className="row">
        <label>
          Battles{" "}
          <select name="pack-kind" value={kind} onChange={(e) => setKind(e.target.value)}>
            <option value="maneuvers">Maneuvers battles</option>
            <option value="skirmish">Other skirmishes</option>
          </select>
        </label>
        <button type="button" name="save-pack" onClick={save} disabled={saving.state === "saving"}>
          Save pack
        </button>
      </div>
      {saving.state === "saving" && <Loading what="Saving the pack…" />}
      {saving.state === "saved" && (
        <p className="note pack-path" data-state="ready">
          Saved {num(saving.pack.battles)} {saving.pack.battles === 1 ? "battle" : "battles"} (
          {sizeText(saving.pack.bytes)}) to {saving.pack.path}
        </p>
      )}
      {saving.state === "error" &&
        (isNothingToExport(saving.error) ? <Empty>{saving.error}</Empty> : <ErrorBox message={saving.error} />)}
    </section>
  );
}

function Classify() {
  const answer = useCommand<Classification>("maneuvers_classify", {});
  return (
    <>
      <TeamReview />
      <section className="card" id="maneuvers-classify">
        <h2>Classification</h2>
        <p className="muted">
          A skirmish counts as Maneuvers when it is a 7 v 7 Encounter clan skirmish played during a season, in a tank
          of the season's tier. Correct any battle the rule judges wrongly; your correction stays through re-imports.
        </p>
        <Show
          answer={answer}
          isEmpty={(d) => d.battles.length === 0}
          empty="No skirmish, clan battle or corrected battle is stored yet."
        >
          {(d) => <Candidates battles={d.battles} />}
        </Show>
      </section>
      <section className="card" id="maneuvers-seasons">
        <h2>Seasons</h2>
        <Show answer={answer} isEmpty={(d) => d.seasons.length === 0} empty="No Maneuvers season is known.">
          {(d) => (
            <>
              <Seasons seasons={d.seasons} current={d.current} />
              <SeasonTier seasons={d.seasons} current={d.current} />
            </>
          )}
        </Show>
      </section>
      <TeamsAndCommander />
      <SavePack />
    </>
  );
}

export const maneuvers: PageModule = {
  id: "maneuvers",
  title: "Maneuvers",
  nav: true,
  usesFilter: false,
  Page: Classify,
};
