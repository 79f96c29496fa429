// How much the user's hits moved the team's chance of winning: the battle detail's curve of that
// chance with the battle's five biggest moments, and the Contribution page, the score battle by battle.
import { useMemo } from "react";
import type { PageModule, PageProps } from "../page";
import { useCommand } from "../data";
import { Chart } from "../chart";
import { Empty, Figure, Show, Table, date, duration, num, pct, type Column } from "../ui";
import { className } from "../labels";

interface Moment {
  change: number | null;
  damage: number;
  kind: "hit" | "kill" | "hit_taken" | "destroyed";
  t: number | null;
}
interface BattleContribution {
  curve: [number | null, number | null][];
  damage_counted: number;
  dealt: number | null;
  lost: number | null;
  moments: Moment[];
  score: number | null;
  share: number | null;
}
interface ContributionRow {
  arena_id: string;
  damage: number;
  damage_counted: number | null;
  dealt: number | null;
  lost: number | null;
  map: string;
  result: string;
  score: number | null;
  share: number | null;
  tank: string;
  tank_type: string;
  ts: number;
}
interface ContributionPage {
  battles: ContributionRow[];
  model: (number | null)[];
}

const WHAT: Record<Moment["kind"], string> = {
  hit: "Your hit",
  kill: "Your kill",
  hit_taken: "Hit taken",
  destroyed: "You were destroyed",
};

// A change of the chance to win in percentage points, signed; a change too small for the digits
// shown reads 0 (never "-0.0"), one below a tenth of a point gets two decimals.
function points(value: unknown, digits = 1): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return "—";
  const shown = Math.abs(value) < 0.1 ? Math.max(digits, 2) : digits;
  if (Math.abs(value) < 0.5 * 10 ** -shown) return num(0, digits) + " pts";
  return (value > 0 ? "+" : "") + num(value, shown) + " pts";
}

function tone(value: unknown): string | undefined {
  if (typeof value !== "number" || Math.abs(value) < 0.005) return undefined;
  return value > 0 ? "good" : "bad";
}

const HOW =
  "The chance to win comes from the hit points and vehicles each side has left and how far the battle has run, " +
  "weighed by a model fitted on your own random battles.";

function curveOption(c: BattleContribution) {
  const line = c.curve.filter((p) => typeof p[0] === "number" && typeof p[1] === "number");
  // Each moment sits on the curve at its time (the chance just after the hit).
  const at = (t: number) => {
    const found = line.find((p) => p[0] === t);
    return found ? found[1] : null;
  };
  const marks = (kinds: Moment["kind"][]) =>
    c.moments
      .filter((m) => kinds.includes(m.kind) && typeof m.t === "number")
      .map((m) => ({ value: [m.t, at(m.t as number)], name: `${WHAT[m.kind]}: ${m.damage} HP, ${points(m.change)}` }));
  return {
    tooltip: {
      trigger: "item",
      formatter: (p: { seriesName: string; name?: string; value: [number, number] }) =>
        p.seriesName === "Chance to win"
          ? `${duration(p.value[0])}  ${pct(p.value[1])}`
          : `${duration(p.value[0])}  ${p.name ?? ""}`,
    },
    legend: { top: 0, data: ["Chance to win", "Your hits", "Hits taken"] },
    grid: { left: 56, right: 24, top: 36, bottom: 40 },
    xAxis: {
      type: "value",
      name: "Battle time",
      nameLocation: "middle",
      nameGap: 26,
      min: 0,
      axisLabel: { formatter: (v: number) => duration(v) },
    },
    yAxis: { type: "value", name: "Chance to win, %", min: 0, max: 100 },
    series: [
      {
        name: "Chance to win",
        type: "line",
        step: "end",
        showSymbol: false,
        data: line,
        color: "#5b9bd5",
        markLine: { symbol: "none", silent: true, lineStyle: { type: "dashed", opacity: 0.5 }, data: [{ yAxis: 50 }] },
      },
      { name: "Your hits", type: "scatter", symbolSize: 11, color: "#4cc38a", data: marks(["hit", "kill"]) },
      { name: "Hits taken", type: "scatter", symbolSize: 11, color: "#e5534b", data: marks(["hit_taken", "destroyed"]) },
    ],
  };
}

const MOMENT_COLUMNS: Column<Moment>[] = [
  { key: "t", label: "Time", render: (m) => duration(m.t) },
  { key: "kind", label: "What", render: (m) => WHAT[m.kind] ?? m.kind },
  { key: "damage", label: "Hit points", numeric: true, render: (m) => num(m.damage) },
  {
    key: "change",
    label: "Chance to win",
    numeric: true,
    render: (m) => <span className={tone(m.change)}>{points(m.change)}</span>,
  },
];

function CurveView({ c }: { c: BattleContribution }) {
  const option = useMemo(() => curveOption(c), [c]);
  return (
    <>
      <div className="figures" id="contribution-figures">
        <Figure id="contribution-score" label="Your contribution" value={<span className={tone(c.score)}>{points(c.score)}</span>} />
        <Figure id="contribution-dealt" label="Won by your hits" value={points(c.dealt)} />
        <Figure id="contribution-lost" label="Lost by hits taken" value={points(c.lost)} />
        <Figure id="contribution-share" label="Your part of the enemy's losses" value={pct(c.share)} />
        <Figure id="contribution-damage" label="Damage matched to your shots" value={num(c.damage_counted)} />
      </div>
      <Chart id="contribution-curve" option={option} height={300} />
      <p className="muted">{HOW}</p>
      <h3>Biggest moments</h3>
      {c.moments.length ? (
        <Table rows={c.moments} columns={MOMENT_COLUMNS} rowKey={(_m, i) => i} className="contribution-moments" />
      ) : (
        <Empty>No hit of yours and no hit on you in this battle.</Empty>
      )}
      {c.damage_counted === 0 && c.moments.every((m) => m.kind === "hit_taken" || m.kind === "destroyed") && (
        <p className="muted">
          Your hits are matched to the shots this replay reports of you; a replay without them shows only the hits you took.
        </p>
      )}
    </>
  );
}

// The battle detail's card: the chance to win over the battle and the moments that moved it most.
export function BattleContributionSection({ arena }: { arena: string }) {
  const answer = useCommand<BattleContribution | null>("battle_contribution", { arenaId: arena });
  return (
    <section className="card" id="battle-contribution">
      <h2>Chance to win</h2>
      <Show
        answer={answer}
        empty="This battle cannot be rated: it needs a replay with the positions and hits of every player, no bots, and two sides of nearly equal size."
      >
        {(c) => <CurveView c={c as BattleContribution} />}
      </Show>
    </section>
  );
}

const ROW_COLUMNS: Column<ContributionRow>[] = [
  { key: "ts", label: "Battle", render: (r) => date(r.ts) },
  { key: "tank", label: "Tank", render: (r) => r.tank || "—" },
  { key: "tank_type", label: "Class", render: (r) => className(r.tank_type || "unknown") },
  { key: "map", label: "Map", render: (r) => r.map || "—" },
  { key: "result", label: "Result", render: (r) => <span className={r.result}>{r.result === "unknown" ? "left early" : r.result}</span> },
  { key: "score", label: "Contribution", numeric: true, render: (r) => <span className={tone(r.score)}>{points(r.score)}</span> },
  { key: "dealt", label: "Won by your hits", numeric: true, render: (r) => points(r.dealt) },
  { key: "lost", label: "Lost by hits taken", numeric: true, render: (r) => points(r.lost) },
  { key: "share", label: "Part of the enemy's losses", numeric: true, render: (r) => pct(r.share) },
  { key: "damage", label: "Damage", numeric: true, render: (r) => num(r.damage) },
  { key: "damage_counted", label: "Damage matched to shots", numeric: true, render: (r) => num(r.damage_counted) },
];

function scoreOption(rows: ContributionRow[]) {
  const oldest = [...rows].reverse();
  return {
    tooltip: { trigger: "axis", valueFormatter: (v: unknown) => points(v) },
    grid: { left: 56, right: 24, top: 30, bottom: 40 },
    xAxis: { type: "category", name: "Battles, oldest first", nameLocation: "middle", nameGap: 26, data: oldest.map((r) => date(r.ts)), axisLabel: { show: false } },
    yAxis: { type: "value", name: "Contribution, pts" },
    series: [
      {
        name: "Contribution",
        type: "bar",
        barMaxWidth: 14,
        data: oldest.map((r) => ({
          value: r.score,
          itemStyle: { color: typeof r.score === "number" && r.score < 0 ? "#e5534b" : "#4cc38a" },
        })),
      },
    ],
  };
}

function mean(values: (number | null)[]): number | null {
  const known = values.filter((v): v is number => typeof v === "number" && Number.isFinite(v));
  return known.length ? known.reduce((a, b) => a + b, 0) / known.length : null;
}

function ContributionView({ d, go }: { d: ContributionPage; go: PageProps["go"] }) {
  const option = useMemo(() => scoreOption(d.battles), [d.battles]);
  const fitted = d.model.some((w) => typeof w === "number" && w !== 0);
  return (
    <>
      <div className="figures" id="contribution-summary">
        <Figure id="contribution-battles" label="Battles rated" value={num(d.battles.length)} />
        <Figure id="contribution-mean" label="Contribution per battle" value={points(mean(d.battles.map((r) => r.score)), 2)} />
        <Figure id="contribution-dealt-mean" label="Won by your hits, per battle" value={points(mean(d.battles.map((r) => r.dealt)), 2)} />
        <Figure id="contribution-lost-mean" label="Lost by hits taken, per battle" value={points(mean(d.battles.map((r) => r.lost)), 2)} />
        <Figure id="contribution-share-mean" label="Part of the enemy's losses" value={pct(mean(d.battles.map((r) => r.share)))} />
      </div>
      <p className="muted" id="contribution-how">
        {HOW} {fitted ? "" : "Too few random battles with replays to fit it yet: every chance reads 50 % until there are some."}
      </p>
      {d.battles.length > 1 && (
        <section className="card">
          <h2>Contribution by battle</h2>
          <Chart id="contribution-scores" option={option} height={240} />
        </section>
      )}
      <section className="card">
        <h2>Battles</h2>
        <Table rows={d.battles} columns={ROW_COLUMNS} rowKey={(r) => r.arena_id} onRow={(r) => go("battle", { arena: r.arena_id })} className="contribution-rows" />
      </section>
    </>
  );
}

function ContributionPageView({ filter, go }: PageProps) {
  const answer = useCommand<ContributionPage>("contribution", { filter });
  return (
    <Show
      answer={answer}
      isEmpty={(d) => !Array.isArray(d.battles) || d.battles.length === 0}
      empty="No battles to rate for this filter: the contribution needs replays with the positions and hits of every player (battles against bots are left out)."
    >
      {(d) => <ContributionView d={d} go={go} />}
    </Show>
  );
}

export const contribution: PageModule = {
  id: "contribution",
  title: "Contribution",
  nav: true,
  usesFilter: true,
  Page: ContributionPageView,
};
