// The overview's "Your numbers" panel (`account_period`: the account's figures of the filter's days
// or of the whole career, from Tomato, the Wargaming snapshots or both) and the reference figures
// the charts compare with (`reference_stats`: the career block, the recent form and each tank).
import type { ReactNode } from "react";
import { useCommand, type Answer } from "../data";
import { Empty, ErrorBox, Figure, Loading, num, pct } from "../ui";
import { SourcesBar } from "./sources-info";
import {
  REFERENCE_MODES,
  chosenMode,
  chosenReference,
  deltaText,
  referenceAvailable,
  referenceName,
  winrateDelta,
  type ReferenceBlock,
  type ReferenceStats,
} from "../reference.js";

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

export type { ReferenceBlock, ReferenceStats } from "../reference.js";
export { chosenReference, referenceAvailable, referenceName, windowText } from "../reference.js";

// Which badge a `source` gets: Tomato, the snapshots, or Wargaming for anything else.
export function sourceKind(source: unknown): "tomato" | "snapshots" | "wg" {
  if (source === TOMATO_SOURCE) return "tomato";
  if (source === SNAPSHOT_SOURCE) return "snapshots";
  return "wg";
}

function asNumber(v: Value): number | null {
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

const PERIOD_FIGURES: [keyof PeriodFigures, string, number, boolean][] = [
  ["battles", "Battles", 0, false],
  ["wins", "Wins", 0, false],
  ["losses", "Losses", 0, false],
  ["winrate", "Win rate", 1, true],
  ["wn8", "WN8", 0, false],
  ["wnx", "WNX", 0, false],
  ["dpg", "Damage", 0, false],
  ["max_damage", "Best damage", 0, false],
  ["assist", "Assist", 0, false],
  ["blocked", "Blocked", 0, false],
  ["survival", "Survival", 1, true],
  ["tier", "Average tier", 1, false],
];

export function periodValue(v: Value, digits: number, percent: boolean): string {
  const n = asNumber(v);
  if (n === null) return "—";
  return percent ? pct(n, digits) : num(n, digits);
}

export function SourceBadge({ source }: { source: unknown }) {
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
          Lifetime: {num(asNumber(life.battles))} battles · win rate {periodValue(life.winrate, 1, true)} · WN8{" "}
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
      <SourcesBar sources={["replays", "wg", "tomato"]} chosen={chosen === "mix" ? ["wg", "tomato"] : [chosen]} />
      {body}
    </section>
  );
}

// The reference figures beside the charts and tables, with the choice of the recent form or the
// career (a mode without a usable block is offered but cannot be chosen). `own` is the page's own
// win rate, shown against the chosen block. The overview's ids are "reference-…"; another page
// gives its own prefix, since visited pages stay in the document.
export function ReferencePanel({
  answer,
  mode,
  setMode,
  idPrefix = "reference",
  own,
}: {
  answer: Answer<ReferenceStats>;
  mode: string | undefined;
  setMode: (m: string) => void;
  idPrefix?: string;
  own?: { label: string; winrate: Value } | null;
}) {
  let body: ReactNode;
  if (answer.state === "loading") body = <Loading what="Loading reference figures…" />;
  else if (answer.state === "error") body = <ErrorBox message={answer.error} />;
  else {
    const d = answer.data;
    const chosen = chosenReference(d, mode);
    const chosenId = chosenMode(d, mode);
    if (!chosen) body = <Empty>No reference figures yet: sync your history or import at least 50 random battles.</Empty>;
    else {
      const delta = own ? winrateDelta(own.winrate, chosen.winrate) : null;
      body = (
        <div data-state="ready">
          <div className="tabs" role="group" aria-label="Compare with">
            {REFERENCE_MODES.map((m) => {
              const available = referenceAvailable(d[m]);
              return (
                <button
                  key={m}
                  type="button"
                  data-reference-mode={m}
                  className={m === chosenId ? "active" : ""}
                  aria-pressed={m === chosenId}
                  disabled={!available}
                  title={available ? undefined : m === "recent" ? "No recent form of 50 battles yet" : "No career figures yet"}
                  onClick={() => setMode(m)}
                >
                  {m === "recent" ? "Recent form" : "Career"}
                </button>
              );
            })}
          </div>
          <p className="muted" id={idPrefix + "-name"}>
            <SourceBadge source={chosen.source} /> {referenceName(chosen)}
          </p>
          <div className="figures" id={idPrefix + "-figures"}>
            {own && (
              <Figure
                id={idPrefix + "-own-winrate"}
                label={own.label}
                value={periodValue(own.winrate, 1, true)}
                sub={
                  delta !== null ? (
                    <span className={delta >= 0 ? "good" : "bad"} data-compare="reference">
                      {deltaText(delta)} vs {referenceName(chosen)}
                    </span>
                  ) : undefined
                }
              />
            )}
            <Figure id={idPrefix + "-winrate"} label="Win rate" value={periodValue(chosen.winrate, 1, true)} />
            <Figure id={idPrefix + "-dpg"} label="Damage" value={periodValue(chosen.dpg, 0, false)} />
            <Figure id={idPrefix + "-survival"} label="Survival" value={periodValue(chosen.survival, 1, true)} />
            {"wn8" in chosen && <Figure id={idPrefix + "-wn8"} label="WN8" value={periodValue(chosen.wn8, 0, false)} />}
          </div>
        </div>
      );
    }
  }
  return (
    <section className="card" id={idPrefix + "-stats"}>
      <h2>Compared with</h2>
      {body}
    </section>
  );
}
