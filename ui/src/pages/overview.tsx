// The overview: the main figures of the filter against the window before it, the win rate with its
// interval, WN8, the last session, and the figures over time.
import { useMemo } from "react";
import type { PageModule, PageProps } from "../page";
import { useCommand } from "../data";
import { Chart } from "../chart";
import { Figure, Show, Table, date, num, pct, labelOf } from "../ui";
import { className, formatValue, isFolded, isHidden } from "../labels";
import { ReferencePanel, YourNumbers, chosenReference, referenceName, type ReferenceBlock, type ReferenceStats } from "./overview-numbers";
import { ActiveGoals } from "./marks";
import { CoachSection } from "./overview-coach";

type Stats = Record<string, number | null>;
interface Overview {
  stats: Stats;
  previous: Stats | null;
  last_session: Record<string, unknown> | null;
  series: { ts: number; damage: number; assist: number; xp: number; win: boolean; wn8: number | null }[];
  daily: { date: string; battles: number; winrate: number | null; damage: number | null; wn8: number | null }[];
  player_name: string | null;
  account_id: number | null;
  class_mix: unknown;
  extra: { all: Record<string, unknown>; by_class: unknown };
  total_battles_in_db: number;
}

// A chart's value in its tooltip: whole, grouped, "—" for none.
function roundedValue(v: unknown): string {
  return typeof v === "number" ? num(v) : "—";
}

// The battles of each tank class ({"heavyTank": 3, …}) as rows with the class's name and share.
function classRows(mix: unknown): { name: string; battles: number; share: number }[] {
  if (!mix || typeof mix !== "object" || Array.isArray(mix)) return [];
  const counts = Object.entries(mix as Record<string, unknown>).filter(([, n]) => typeof n === "number" && n > 0) as [string, number][];
  const total = counts.reduce((t, [, n]) => t + n, 0);
  return counts
    .map(([cls, n]) => ({ name: className(cls), battles: n, share: (100 * n) / total }))
    .sort((a, b) => b.battles - a.battles);
}

// The figures of the first row: the key, its label, its digits and whether more is better.
export const OVERVIEW_FIGURES: [string, string, number, boolean][] = [
  ["battles", "Battles", 0, true],
  ["winrate", "Win rate", 1, true],
  ["wn8", "WN8", 0, true],
  ["damage", "Damage", 0, true],
  ["assist", "Assisted damage", 0, true],
  ["xp", "Experience", 0, true],
  ["kills", "Frags", 2, true],
  ["survival", "Survival", 1, true],
  ["accuracy", "Hit rate", 1, true],
  ["dpm", "Damage per minute", 0, true],
  ["damage_ratio", "Damage dealt to received", 2, true],
  ["avg_tier", "Average tier", 1, true],
];
const PERCENT = new Set(["winrate", "survival", "accuracy"]);

export function figureText(key: string, value: number | null | undefined, digits: number): string {
  if (value === null || value === undefined) return "—";
  return PERCENT.has(key) ? pct(value, digits) : num(value, digits);
}

function Delta({ now, before, digits, up }: { now: number | null; before: number | null | undefined; digits: number; up: boolean }) {
  if (now === null || before === null || before === undefined) return <span className="muted">no earlier battles</span>;
  const d = now - before;
  const better = d === 0 ? null : (d > 0) === up;
  return (
    <span className={better === null ? "muted" : better ? "good" : "bad"}>
      {(d > 0 ? "+" : "") + num(d, digits)} vs before ({num(before, digits)})
    </span>
  );
}

// At most `limit` points for the battle-by-battle chart: consecutive battles averaged in groups.
export function thin(series: Overview["series"], limit = 600): { ts: number; damage: number; assist: number }[] {
  if (series.length <= limit) return series;
  const size = Math.ceil(series.length / limit);
  const out: { ts: number; damage: number; assist: number }[] = [];
  for (let i = 0; i < series.length; i += size) {
    const group = series.slice(i, i + size);
    const sum = group.reduce((a, b) => ({ ts: a.ts + b.ts, damage: a.damage + b.damage, assist: a.assist + b.assist }), { ts: 0, damage: 0, assist: 0 });
    out.push({ ts: sum.ts / group.length, damage: sum.damage / group.length, assist: sum.assist / group.length });
  }
  return out;
}

function OverviewView({ data, reference }: { data: Overview; reference: ReferenceBlock | null }) {
  const s = data.stats;
  // A line of one point is drawn as its point: a single day stays visible.
  const few = data.daily.length < 3;
  const dailyChart = useMemo(
    () => ({
      tooltip: { trigger: "axis", valueFormatter: roundedValue },
      legend: { top: 0, data: ["Win rate", "WN8", "Damage"] },
      grid: { left: 50, right: 60, top: 40, bottom: 30 },
      xAxis: { type: "category", data: data.daily.map((d) => d.date) },
      yAxis: [
        { type: "value", name: "%", min: 0, max: 100 },
        { type: "value", name: "WN8 / dmg" },
      ],
      series: [
        {
          name: "Win rate",
          type: "line",
          data: data.daily.map((d) => d.winrate),
          yAxisIndex: 0,
          showSymbol: few,
          tooltip: { valueFormatter: (v: unknown) => pct(v) },
          // The reference win rate the user's days are compared with.
          ...(reference && typeof reference.winrate === "number"
            ? {
                markLine: {
                  symbol: "none",
                  label: { formatter: referenceName(reference) },
                  data: [{ yAxis: reference.winrate }],
                },
              }
            : {}),
        },
        { name: "WN8", type: "line", data: data.daily.map((d) => d.wn8), yAxisIndex: 1, showSymbol: few },
        { name: "Damage", type: "bar", data: data.daily.map((d) => d.damage), yAxisIndex: 1, barMaxWidth: 12 },
      ],
    }),
    [data.daily, reference, few],
  );
  const seriesChart = useMemo(() => {
    const points = thin(data.series);
    const one = points.length < 3;
    return {
      tooltip: { trigger: "axis", valueFormatter: roundedValue },
      legend: { top: 0, data: ["Damage", "Assisted damage"] },
      grid: { left: 50, right: 20, top: 40, bottom: 30 },
      xAxis: { type: "time" },
      yAxis: { type: "value" },
      series: [
        { name: "Damage", type: "line", showSymbol: one, data: points.map((b) => [b.ts * 1000, b.damage]) },
        { name: "Assisted damage", type: "line", showSymbol: one, data: points.map((b) => [b.ts * 1000, b.assist]) },
      ],
    };
  }, [data.series]);
  const session = data.last_session;
  return (
    <>
      <p className="muted" id="overview-player">
        {data.player_name ? data.player_name : "Player not known yet"} · {num(data.total_battles_in_db)} battles stored
      </p>
      <div className="figures" id="overview-figures">
        {OVERVIEW_FIGURES.map(([key, label, digits, up]) => (
          <Figure
            key={key}
            id={key}
            label={label}
            value={figureText(key, s[key], digits)}
            sub={
              key === "winrate" && s.winrate_lo !== null && s.winrate_lo !== undefined ? (
                <>
                  <span data-interval="winrate">
                    {pct(s.winrate_lo)} – {pct(s.winrate_hi)}
                  </span>
                  <br />
                  <Delta now={s[key]} before={data.previous?.[key]} digits={digits} up={up} />
                </>
              ) : (
                <Delta now={s[key]} before={data.previous?.[key]} digits={digits} up={up} />
              )
            }
          />
        ))}
      </div>
      {data.daily.length > 0 && (
        <section className="card">
          <h2>By day</h2>
          <Chart id="daily" option={dailyChart} />
        </section>
      )}
      {data.series.length > 1 && (
        <section className="card">
          <h2>Battle by battle</h2>
          <Chart id="series" option={seriesChart} />
        </section>
      )}
      <ActiveGoals />
      {session && (
        <section className="card" id="last-session">
          <h2>Last session</h2>
          <dl className="pairs">
            {Object.entries(session)
              .filter(([k, v]) => (v === null || typeof v !== "object") && !isHidden(k) && !isFolded(k))
              .map(([k, v]) => (
                <div key={k}>
                  <dt>{labelOf(k)}</dt>
                  <dd>{formatValue(k, v)}</dd>
                </div>
              ))}
          </dl>
        </section>
      )}
      {classRows(data.class_mix).length > 0 && (
        <section className="card" id="tank-classes">
          <h2>Tank classes</h2>
          <Table
            rows={classRows(data.class_mix)}
            columns={[
              { key: "name", label: "Class" },
              { key: "battles", label: "Battles", numeric: true, render: (r) => num(r.battles) },
              { key: "share", label: "Share of the battles", numeric: true, render: (r) => formatValue("share", r.share, "percent") },
            ]}
          />
        </section>
      )}
    </>
  );
}

function OverviewPage({ filter, route, setParams }: PageProps) {
  const answer = useCommand<Overview>("overview", { filter });
  const references = useCommand<ReferenceStats>("reference_stats", { _v: filter._v });
  const reference = references.state === "ok" ? chosenReference(references.data, route.params.ref) : null;
  return (
    <>
      <YourNumbers
        days={filter.days}
        source={route.params.source}
        version={filter._v}
        reference={reference}
        setSource={(s) => setParams({ source: s === "mix" ? undefined : s })}
      />
      <CoachSection filter={filter} />
      <Show answer={answer} isEmpty={(d) => !d.stats || !d.stats.battles} empty="No battles for this filter yet. Scan your replays or widen the filter.">
        {(d) => <OverviewView data={d} reference={reference} />}
      </Show>
      <ReferencePanel answer={references} mode={route.params.ref} setMode={(m) => setParams({ ref: m })} />
    </>
  );
}

export const overview: PageModule = { id: "overview", title: "Overview", nav: true, usesFilter: true, Page: OverviewPage };
