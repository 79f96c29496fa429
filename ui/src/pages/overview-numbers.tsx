// The overview's "Your numbers" panel (`account_period`: the account's figures of the filter's days
// or of the whole career, from Tomato, the Wargaming snapshots or both) and the reference figures
// the charts compare with (`reference_stats`: the career block, the recent form and each tank).
import type { ReactNode } from "react";
import { useCommand, type Answer } from "../data";
import { Empty, ErrorBox, Figure, Loading, num, pct } from "../ui";

// The display name the back end writes as `source` of Tomato figures.
export const TOMATO_SOURCE = "Tomato";
export const SNAPSHOT_SOURCE = "Vantrel snapshots";

type Value = number | string | null | undefined;
export interface PeriodFigures {
  source: string;
  label: string;
  battles?: Value;
  wins?: Value;
  losses?: Value;
  winrate?: Value;
  wn8?: Value;
  wnx?: Value;
  dpg?: Value;
  max_damage?: Value;
  assist?: Value;
  blocked?: Value;
  survival?: Value;
  tier?: Value;
  lifetime: { battles: Value; winrate: Value; wn8: Value; dpg: Value } | null;
}

export interface ReferenceBlock {
  source: Value;
  label: string;
  window: Value;
  battles: Value;
  winrate: Value;
  dpg: Value;
  assist?: Value;
  survival: Value;
  wn8?: Value;
}
export interface ReferenceStats {
  overall: ReferenceBlock | null;
  recent: ReferenceBlock | null;
  tanks: Record<string, { battles: Value; dpg: Value; winrate: Value; wn8: Value }>;
}

// Which badge a `source` gets: Tomato, the snapshots, or Wargaming for anything else.
export function sourceKind(source: unknown): "tomato" | "snapshots" | "wg" {
  if (source === TOMATO_SOURCE) return "tomato";
  if (source === SNAPSHOT_SOURCE) return "snapshots";
  return "wg";
}

// Numbers of four or more digits inside a window text get thousands separators ("last 1,000 battles").
export function windowText(text: unknown): string {
  if (typeof text !== "string") return "";
  return text.replace(/\d{4,}/g, (d) => Number(d).toLocaleString("en-US"));
}

// A mode is offered when its block has a non-zero win rate.
export function referenceAvailable(block: ReferenceBlock | null | undefined): block is ReferenceBlock {
  return !!block && typeof block.winrate === "number" && block.winrate !== 0;
}

// The block the charts compare with: the chosen mode when it is available, else the other one.
export function chosenReference(stats: ReferenceStats | null | undefined, mode: string | undefined): ReferenceBlock | null {
  if (!stats) return null;
  const first = mode === "overall" ? stats.overall : stats.recent;
  const second = mode === "overall" ? stats.recent : stats.overall;
  if (referenceAvailable(first)) return first;
  if (referenceAvailable(second)) return second;
  return null;
}

export function referenceName(block: ReferenceBlock): string {
  if (block.label === "career") return `career · ${num(block.battles)} battles`;
  return `${windowText(block.window)} · ${String(block.source ?? "")}`;
}

function asNumber(v: Value): number | null {
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

const PERIOD_FIGURES: [keyof PeriodFigures, string, number, boolean][] = [
  ["battles", "Battles", 0, false],
  ["wins", "Wins", 0, false],
  ["losses", "Losses", 0, false],
  ["winrate", "Win rate", 2, true],
  ["wn8", "WN8", 0, false],
  ["wnx", "WNX", 0, false],
  ["dpg", "Damage", 0, false],
  ["max_damage", "Best damage", 0, false],
  ["assist", "Assist", 0, false],
  ["blocked", "Blocked", 0, false],
  ["survival", "Survival", 2, true],
  ["tier", "Average tier", 2, false],
];

function periodValue(v: Value, digits: number, percent: boolean): string {
  const n = asNumber(v);
  if (n === null) return "—";
  return percent ? pct(n, digits) : num(n, digits);
}

function SourceBadge({ source }: { source: unknown }) {
  const kind = sourceKind(source);
  const text = kind === "tomato" ? TOMATO_SOURCE : kind === "snapshots" ? "Snapshots" : "Wargaming";
  return (
    <span className={"badge source-" + kind} data-source={kind}>
      {text}
    </span>
  );
}

const SOURCES: [string, string][] = [
  ["mix", "Mixed"],
  ["tomato", TOMATO_SOURCE],
  ["wg", "Wargaming"],
];

function PeriodView({ data, reference }: { data: PeriodFigures; reference: ReferenceBlock | null }) {
  const shown = PERIOD_FIGURES.filter(([key]) => key in data);
  const life = data.lifetime;
  const lifeRate = asNumber(life?.winrate);
  const rate = asNumber(data.winrate);
  const compareRate = reference ? asNumber(reference.winrate) : lifeRate;
  return (
    <>
      <p className="muted" id="numbers-label">
        <SourceBadge source={data.source} /> {data.label}
      </p>
      <div className="figures" id="numbers-figures">
        {shown.map(([key, label, digits, percent]) => (
          <Figure
            key={key}
            id={"numbers-" + key}
            label={label}
            value={periodValue(data[key] as Value, digits, percent)}
            sub={
              key === "winrate" && rate !== null && compareRate !== null ? (
                <span className={rate >= compareRate ? "good" : "bad"} data-compare={reference ? "reference" : "lifetime"}>
                  {(rate - compareRate >= 0 ? "+" : "") + num(rate - compareRate, 2)} vs{" "}
                  {reference ? referenceName(reference) : "lifetime"}
                </span>
              ) : undefined
            }
          />
        ))}
      </div>
      {life && (
        <p className="muted" id="numbers-lifetime">
          Lifetime: {num(asNumber(life.battles))} battles · win rate {periodValue(life.winrate, 2, true)} · WN8{" "}
          {periodValue(life.wn8, 0, false)} · damage {periodValue(life.dpg, 0, false)}
        </p>
      )}
    </>
  );
}

export function YourNumbers({
  days,
  source,
  version,
  reference,
  setSource,
}: {
  days: number | undefined;
  source: string | undefined;
  version: number;
  reference: ReferenceBlock | null;
  setSource: (s: string) => void;
}) {
  const chosen = source === "tomato" || source === "wg" ? source : "mix";
  const answer = useCommand<PeriodFigures | null>("account_period", {
    days: days ?? null,
    source: chosen === "mix" ? null : chosen,
    _v: version,
  });
  let body: ReactNode;
  if (answer.state === "loading") body = <Loading />;
  else if (answer.state === "error") body = <ErrorBox message={answer.error} />;
  else if (answer.data === null || answer.data === undefined)
    body = (
      <Empty>
        No online figures for {days ? `the last ${days} days` : "your career"} from this source yet: the figures below come
        from your replays. Sync your history in Settings to fill this in.
      </Empty>
    );
  else
    body = (
      <div data-state="ready">
        <PeriodView data={answer.data} reference={reference} />
      </div>
    );
  return (
    <section className="card" id="your-numbers">
      <div className="row">
        <h2>Your numbers</h2>
        <div className="tabs" role="group" aria-label="Source of your numbers">
          {SOURCES.map(([id, label]) => (
            <button
              key={id}
              type="button"
              data-numbers-source={id}
              className={id === chosen ? "active" : ""}
              aria-pressed={id === chosen}
              onClick={() => setSource(id)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
      {body}
    </section>
  );
}

// The reference figures beside the charts, with the choice of the recent form or the career.
export function ReferencePanel({
  answer,
  mode,
  setMode,
}: {
  answer: Answer<ReferenceStats>;
  mode: string | undefined;
  setMode: (m: string) => void;
}) {
  let body: ReactNode;
  if (answer.state === "loading") body = <Loading what="Loading reference figures…" />;
  else if (answer.state === "error") body = <ErrorBox message={answer.error} />;
  else {
    const d = answer.data;
    const modes = (["recent", "overall"] as const).filter((m) => referenceAvailable(d?.[m]));
    const chosen = chosenReference(d, mode);
    if (!chosen) body = <Empty>No reference figures yet: sync your history or import at least 50 random battles.</Empty>;
    else
      body = (
        <div data-state="ready">
          {modes.length > 1 && (
            <div className="tabs" role="group" aria-label="Compare with">
              {modes.map((m) => (
                <button
                  key={m}
                  type="button"
                  data-reference-mode={m}
                  className={chosen === d[m] ? "active" : ""}
                  aria-pressed={chosen === d[m]}
                  onClick={() => setMode(m)}
                >
                  {m === "recent" ? "Recent form" : "Career"}
                </button>
              ))}
            </div>
          )}
          <p className="muted" id="reference-name">
            <SourceBadge source={chosen.source} /> {referenceName(chosen)}
          </p>
          <div className="figures" id="reference-figures">
            <Figure id="reference-winrate" label="Win rate" value={periodValue(chosen.winrate, 2, true)} />
            <Figure id="reference-dpg" label="Damage" value={periodValue(chosen.dpg, 0, false)} />
            <Figure id="reference-survival" label="Survival" value={periodValue(chosen.survival, 2, true)} />
            {"wn8" in chosen && <Figure id="reference-wn8" label="WN8" value={periodValue(chosen.wn8, 0, false)} />}
          </div>
        </div>
      );
  }
  return (
    <section className="card" id="reference-stats">
      <h2>Compared with</h2>
      {body}
    </section>
  );
}
