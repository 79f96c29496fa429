// Maneuvers: clan skirmishes of seven a side on Encounter, played in announced seasons. Its first
// section, Classification, lists the skirmish-like battles with the program's verdict and its
// reason, lets the user correct a battle either way (or give it back to the automatic test) and
// set the tier a season requires. "Save pack" writes the user's own battles of a kind into
// Downloads as a pack for the clan's commander.
import { useState, type FormEvent } from "react";
import { invoke } from "../../api.js";
import type { PageModule } from "../page";
import { bumpDataVersion, errorText, useCommand } from "../data";
import { Empty, ErrorBox, Loading, Show, Table, date, num, type Column } from "../ui";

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

function resultText(result: string): string {
  if (result === "win") return "Victory";
  if (result === "loss") return "Defeat";
  if (result === "draw") return "Draw";
  return "Unknown";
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
