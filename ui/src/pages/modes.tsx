// Game modes: every kind of battle the user played (the mode families) with its group, battle
// types, battles, win rate, difficulties and seasons, and the difficulty variants of the event
// modes. A family and a variant take a name of the user's own; a season opens its battles.
import { useState, type FormEvent } from "react";
import type { PageModule, PageProps } from "../page";
import { invoke } from "../../api.js";
import { bumpDataVersion, errorText, useCommand } from "../data";
import { ErrorBox, Show, Table, day, num, pct, type Column } from "../ui";

interface Season {
  battles: number;
  dates: string;
  difficulties: string[];
  label: string;
  since: number;
  title: string | null;
  until: number;
  winrate: number | null;
}

interface Family {
  auto: string;
  battles: number;
  bonus_types: number[];
  custom: boolean;
  difficulties: string[];
  family: string;
  group: string;
  id: number;
  key: string;
  name: string;
  phases: boolean;
  seasons: Season[];
  unnamed: number;
  winrate: number | null;
}

interface Variant {
  battles: number;
  bonus_type: number;
  choices: string[];
  difficulty: string;
  estimated: boolean;
  event: string;
  family: string;
  first: number;
  key: string;
  known: boolean;
  last: number;
  map: string;
  map_display: string;
  named_in_replay: number;
  yours: boolean;
}

// The game's names of its battle types, as the families' types are shown.
const BATTLE_TYPES: Record<number, string> = {
  1: "Random",
  2: "Training",
  4: "Tournament",
  5: "Clan",
  7: "Team battles",
  9: "Event battles",
  13: "Global Map",
  14: "Tournament",
  15: "Tournament",
  18: "Fallout",
  19: "Fallout",
  20: "Skirmish",
  21: "Advance / Stronghold",
  22: "Ranked",
  24: "Grand Battles",
  25: "Training",
  26: "Event battles",
  27: "Frontline",
  28: "Training",
  29: "Steel Hunter (solo)",
  30: "Steel Hunter (platoon)",
  31: "Tournament",
  32: "Battle of Bloggers",
  33: "Event random",
  34: "Training",
  35: "Training",
  36: "Weekend brawl",
  37: "Mapbox",
  38: "Training",
  39: "Strategy (RTS)",
  40: "Strategy (RTS)",
  41: "Strategy (RTS)",
  43: "Onslaught",
  44: "Winback",
  46: "Random (new players)",
  47: "Tournament",
  48: "Training",
  49: "Onslaught Light",
  100: "Story mode",
  104: "Story mode",
};

function battleType(n: number): string {
  return BATTLE_TYPES[n] ? `${BATTLE_TYPES[n]} (${n})` : `Event type ${n}`;
}

function battleTypes(list: number[]): string {
  return list.map(battleType).join(", ");
}

function listOrNone(list: string[]): string {
  return list.length ? list.join(", ") : "—";
}

// A name of the user's own: typed into the row, saved with Enter or Save; an empty name gives the
// automatic one back.
function Rename({ family, onError }: { family: Family; onError: (message: string | null) => void }) {
  const [editing, setEditing] = useState(false);
  const [typed, setTyped] = useState(family.custom ? family.name : "");
  const [saving, setSaving] = useState(false);
  const save = async (e: FormEvent) => {
    e.preventDefault();
    setSaving(true);
    onError(null);
    try {
      await invoke("rename_mode", { key: family.key, name: typed });
      setEditing(false);
      bumpDataVersion();
    } catch (err) {
      onError(errorText(err));
    } finally {
      setSaving(false);
    }
  };
  if (!editing) {
    return (
      <span className="mode-name" data-family={family.family}>
        <strong>{family.name || "Mode not recorded"}</strong>
        {family.custom && family.name !== family.auto && <span className="muted"> ({family.auto})</span>}{" "}
        <button
          type="button"
          className="link"
          name="rename"
          onClick={(e) => {
            e.stopPropagation();
            setTyped(family.custom ? family.name : "");
            setEditing(true);
          }}
        >
          Rename
        </button>
      </span>
    );
  }
  return (
    <form
      className="row mode-rename"
      onSubmit={save}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => e.stopPropagation()}
    >
      <input
        name="mode-name"
        value={typed}
        placeholder={family.auto}
        aria-label={`Your name for ${family.auto}`}
        autoFocus
        autoComplete="off"
        onChange={(e) => setTyped(e.target.value)}
      />
      <button type="submit" name="save-name" disabled={saving}>
        {typed.trim() ? "Save" : "Use the automatic name"}
      </button>
      <button type="button" className="link" onClick={() => setEditing(false)}>
        Cancel
      </button>
    </form>
  );
}

function FamiliesSection({ families, go }: { families: Family[]; go: PageProps["go"] }) {
  const [error, setError] = useState<string | null>(null);
  const columns: Column<Family>[] = [
    { key: "name", label: "Mode", render: (f) => <Rename family={f} onError={setError} /> },
    { key: "group", label: "Group" },
    { key: "bonus_types", label: "Battle types", value: (f) => f.id, render: (f) => battleTypes(f.bonus_types) },
    { key: "battles", label: "Battles", numeric: true, render: (f) => num(f.battles) },
    { key: "winrate", label: "Win rate", numeric: true, render: (f) => pct(f.winrate) },
    {
      key: "difficulties",
      label: "Difficulties",
      value: (f) => f.difficulties.length,
      render: (f) =>
        listOrNone(f.difficulties) + (f.unnamed > 0 ? ` · ${num(f.unnamed)} without a difficulty` : ""),
    },
    {
      key: "seasons",
      label: "Seasons",
      numeric: true,
      value: (f) => f.seasons.length,
      render: (f) => (f.seasons.length ? num(f.seasons.length) : "always on"),
    },
  ];
  return (
    <section className="card" id="mode-families">
      <h2>Modes you played</h2>
      {error && <ErrorBox message={error} />}
      <Table
        rows={families}
        columns={columns}
        rowKey={(f) => f.key}
        onRow={(f) => go("battles", {}, { family: f.family })}
      />
      <p className="muted">Open a mode for its battles. A name of your own is shown in place of the automatic one.</p>
    </section>
  );
}

interface SeasonRow extends Season {
  family: Family;
}

function SeasonsSection({ families, go }: { families: Family[]; go: PageProps["go"] }) {
  const rows: SeasonRow[] = families.flatMap((f) => f.seasons.map((s) => ({ ...s, family: f })));
  rows.sort((a, b) => b.since - a.since);
  const columns: Column<SeasonRow>[] = [
    { key: "label", label: "Season", render: (s) => <strong>{s.label}</strong> },
    { key: "family", label: "Mode", value: (s) => s.family.name, render: (s) => s.family.name },
    { key: "since", label: "Played", value: (s) => s.since, render: (s) => s.dates },
    { key: "battles", label: "Battles", numeric: true, render: (s) => num(s.battles) },
    { key: "winrate", label: "Win rate", numeric: true, render: (s) => pct(s.winrate) },
    { key: "difficulties", label: "Difficulties", render: (s) => listOrNone(s.difficulties) },
  ];
  return (
    <section className="card" id="mode-seasons">
      <h2>Seasons</h2>
      {rows.length ? (
        <>
          <Table
            rows={rows}
            columns={columns}
            rowKey={(s) => s.family.key + "@" + s.since}
            onRow={(s) => go("battles", {}, { family: s.family.family, since: s.since, until: s.until })}
          />
          <p className="muted">
            The modes that are not always on, by season: a run of battles of one mode with no gap of more than ten
            days. Open a season for its battles.
          </p>
        </>
      ) : (
        <p className="state empty" data-state="empty">
          Only modes that are always on so far: the event and special modes you play show here by season.
        </p>
      )}
    </section>
  );
}

function variantSource(v: Variant): string {
  if (v.yours) return "your name";
  if (v.known) return "fixed by the mode";
  if (v.estimated) return "estimated";
  if (v.named_in_replay > 0) return "from the replays";
  return "not known";
}

// The variant's difficulty chooser: the family's names, or a name typed for a family without a set.
function VariantName({ variant, onError }: { variant: Variant; onError: (message: string | null) => void }) {
  const [typed, setTyped] = useState("");
  const [saving, setSaving] = useState(false);
  const store = async (name: string) => {
    setSaving(true);
    onError(null);
    try {
      await invoke("set_difficulty_name", { key: variant.key, name });
      bumpDataVersion();
    } catch (err) {
      onError(errorText(err));
    } finally {
      setSaving(false);
    }
  };
  if (variant.choices.length) {
    const current = variant.yours ? variant.difficulty : "";
    return (
      <select
        name="variant-difficulty"
        data-key={variant.key}
        value={current}
        disabled={saving}
        aria-label={`Difficulty of ${variant.family}, battle type ${variant.bonus_type}`}
        onChange={(e) => store(e.target.value)}
      >
        <option value="">Automatic</option>
        {current && !variant.choices.includes(current) && <option value={current}>{current}</option>}
        {variant.choices.map((c) => (
          <option key={c} value={c}>
            {c}
          </option>
        ))}
      </select>
    );
  }
  return (
    <form
      className="row"
      onSubmit={(e) => {
        e.preventDefault();
        store(typed);
      }}
    >
      <input name="variant-name" value={typed} placeholder={variant.difficulty || "Difficulty"} onChange={(e) => setTyped(e.target.value)} />
      <button type="submit" disabled={saving}>
        {typed.trim() ? "Save" : "Automatic"}
      </button>
    </form>
  );
}

function VariantsSection() {
  const answer = useCommand<{ variants: Variant[] }>("difficulty_variants", {});
  const [error, setError] = useState<string | null>(null);
  const columns: Column<Variant>[] = [
    { key: "family", label: "Mode" },
    { key: "bonus_type", label: "Battle type", value: (v) => v.bonus_type, render: (v) => battleType(v.bonus_type) },
    { key: "map_display", label: "Maps", render: (v) => (v.map_display || v.map).split(",").join(", ") || "—" },
    { key: "battles", label: "Battles", numeric: true, render: (v) => num(v.battles) },
    { key: "named_in_replay", label: "Named in replay", numeric: true, render: (v) => num(v.named_in_replay) },
    { key: "difficulty", label: "Difficulty", render: (v) => v.difficulty || "—" },
    { key: "source", label: "From", value: variantSource, render: variantSource },
    { key: "first", label: "Played", render: (v) => (day(v.first) === day(v.last) ? day(v.first) : `${day(v.first)} to ${day(v.last)}`) },
    { key: "choose", label: "Your difficulty", value: (v) => (v.yours ? v.difficulty : ""), render: (v) => <VariantName variant={v} onError={setError} /> },
  ];
  return (
    <section className="card" id="mode-variants">
      <h2>Difficulty variants</h2>
      {error && <ErrorBox message={error} />}
      <Show
        answer={answer}
        isEmpty={(d) => !d.variants?.length}
        empty="None of your battles is of an event mode with difficulty levels, and no replay named one."
      >
        {(d) => (
          <>
            <Table rows={d.variants} columns={columns} rowKey={(v) => v.key} />
            <p className="muted">
              Each difficulty of an event mode is a battle type of its own. Where the replays do not name it, choose it
              here: all battles of that type take it.
            </p>
          </>
        )}
      </Show>
    </section>
  );
}

function ModesPage({ go }: PageProps) {
  const answer = useCommand<{ modes: Family[] }>("modes", {});
  return (
    <>
      <Show
        answer={answer}
        isEmpty={(d) => !d.modes?.length}
        empty="No battles yet. Once your replays are imported (Scan now), the modes you played show here."
      >
        {(d) => (
          <>
            <FamiliesSection families={d.modes} go={go} />
            <SeasonsSection families={d.modes} go={go} />
          </>
        )}
      </Show>
      <VariantsSection />
    </>
  );
}

export const modes: PageModule = { id: "modes", title: "Game modes", nav: true, usesFilter: false, Page: ModesPage };
