// Insights: the win rate by tier, tank class, battle length, damage dealt and damage rank in the
// team, by weekday and hour, the battles of each day, and when in the battle hit points are lost.
import { useMemo } from "react";
import type { PageModule, PageProps } from "../page";
import { useCommand } from "../data";
import { Chart } from "../chart";
import { Show, num, pct } from "../ui";
import { className } from "../labels";

interface Group {
  key: string;
  battles: number;
  winrate: number | null;
  winrate_lo: number | null;
  winrate_hi: number | null;
  damage: number | null;
  survival: number | null;
  wn8: number | null;
}

interface Insights {
  by_tier: Group[];
  by_type: Group[];
  by_length: Group[];
  damage_hist: { from: number; wins: number; losses: number }[];
  team_rank: { rank: number; battles: number; winrate: number | null }[];
  week_hour: [number, number, number, number | null][];
  calendar: [string, number, number | null][];
  hp_timing: { t: number; hp: number | null }[];
  hp_battles: number;
}

const ROMAN = ["", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI"];
const WEEKDAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"];
const WIN_COLOURS = ["#d9534f", "#f0a430", "#e8d44d", "#7fc35a", "#2e9e5b"];

function tierName(key: string): string {
  const n = Number(key);
  return "Tier " + (ROMAN[n] ?? String(n));
}

// "02" is the battles of 2 to 4 minutes; "14" those of 14 minutes and longer.
function lengthName(key: string): string {
  const from = Number(key);
  return from >= 14 ? "14 min and longer" : `${from}–${from + 2} min`;
}

function damageName(from: number): string {
  return from >= 8000 ? "8,000 and more" : `${num(from)}–${num(from + 499)}`;
}

function rankName(rank: number): string {
  if (rank >= 15) return "15th or lower";
  const suffix = rank === 1 ? "st" : rank === 2 ? "nd" : rank === 3 ? "rd" : "th";
  return `${rank}${suffix}`;
}

// Seconds from the start as m:ss; the last half-minute takes every later hit.
function clock(t: number): string {
  const m = Math.floor(t / 60);
  const s = t % 60;
  return `${m}:${String(s).padStart(2, "0")}` + (t >= 840 ? " and later" : "");
}

// A bar chart of win rates, one bar per group, the battles behind each as a line on the right axis.
function winRateChart(names: string[], winrates: (number | null)[], battles: number[], axisName: string) {
  return {
    tooltip: { trigger: "axis" },
    legend: { top: 0, data: ["Win rate", "Battles"] },
    grid: { left: 56, right: 56, top: 44, bottom: 48 },
    xAxis: { type: "category", data: names, name: axisName, nameLocation: "middle", nameGap: 30 },
    yAxis: [
      { type: "value", name: "Win rate (%)", min: 0, max: 100 },
      { type: "value", name: "Battles", minInterval: 1 },
    ],
    series: [
      {
        name: "Win rate",
        type: "bar",
        data: winrates,
        barMaxWidth: 36,
        tooltip: { valueFormatter: (v: unknown) => pct(v) },
      },
      {
        name: "Battles",
        type: "line",
        yAxisIndex: 1,
        data: battles,
        showSymbol: true,
        tooltip: { valueFormatter: (v: unknown) => num(v) },
      },
    ],
  };
}

function groupChart(rows: Group[], name: (key: string) => string, axisName: string) {
  return winRateChart(
    rows.map((r) => name(r.key)),
    rows.map((r) => r.winrate),
    rows.map((r) => r.battles),
    axisName,
  );
}

// Every 500 from 0 to the highest bucket with battles, those without battles at 0.
function damageBins(rows: Insights["damage_hist"]): Insights["damage_hist"] {
  if (rows.length === 0) return [];
  const byFrom = new Map(rows.map((r) => [r.from, r]));
  const first = Math.min(0, rows[0].from);
  const last = rows[rows.length - 1].from;
  const out: Insights["damage_hist"] = [];
  for (let from = first; from <= last; from += 500) out.push(byFrom.get(from) ?? { from, wins: 0, losses: 0 });
  return out;
}

function damageChart(answer: Insights["damage_hist"]) {
  const rows = damageBins(answer);
  return {
    tooltip: { trigger: "axis", valueFormatter: (v: unknown) => num(v) },
    legend: { top: 0, data: ["Wins", "Losses and draws"] },
    grid: { left: 56, right: 24, top: 44, bottom: 48 },
    xAxis: { type: "category", data: rows.map((r) => damageName(r.from)), name: "Damage dealt", nameLocation: "middle", nameGap: 30 },
    yAxis: { type: "value", name: "Battles", minInterval: 1 },
    series: [
      { name: "Wins", type: "bar", stack: "all", data: rows.map((r) => r.wins), itemStyle: { color: "#2e9e5b" } },
      { name: "Losses and draws", type: "bar", stack: "all", data: rows.map((r) => r.losses), itemStyle: { color: "#d9534f" } },
    ],
  };
}

function weekHourChart(cells: Insights["week_hour"]) {
  const battles = new Map(cells.map(([h, d, n]) => [`${h}/${d}`, n]));
  return {
    tooltip: {
      trigger: "item",
      formatter: (p: { value?: unknown }) => {
        if (!Array.isArray(p.value)) return "";
        const [h, d, wr] = p.value as [number, number, number];
        return `${WEEKDAYS[d]} ${String(h).padStart(2, "0")}:00: win rate ${pct(wr)} in ${num(battles.get(`${h}/${d}`))} battles`;
      },
    },
    grid: { left: 90, right: 24, top: 12, bottom: 76 },
    xAxis: {
      type: "category",
      data: Array.from({ length: 24 }, (_, h) => String(h).padStart(2, "0")),
      name: "Hour of the day",
      nameLocation: "middle",
      nameGap: 28,
      splitArea: { show: true },
    },
    yAxis: { type: "category", data: WEEKDAYS, inverse: true, splitArea: { show: true } },
    visualMap: {
      min: 0,
      max: 100,
      orient: "horizontal",
      left: "center",
      bottom: 0,
      text: ["Win rate 100%", "0%"],
      inRange: { color: WIN_COLOURS },
    },
    series: [{ name: "Win rate", type: "heatmap", data: cells.map(([h, d, , wr]) => [h, d, wr]) }],
  };
}

// The years that have battles, newest first, each its own calendar row.
function calendarYears(days: Insights["calendar"]): string[] {
  return [...new Set(days.map(([d]) => d.slice(0, 4)))].sort().reverse();
}

const CALENDAR_ROW = 150;

function calendarChart(days: Insights["calendar"]) {
  const years = calendarYears(days);
  const most = Math.max(1, ...days.map(([, n]) => n));
  const info = new Map(days.map(([d, n, wr]) => [d, { n, wr }]));
  return {
    tooltip: {
      trigger: "item",
      formatter: (p: { value?: unknown }) => {
        if (!Array.isArray(p.value)) return "";
        const d = String(p.value[0]);
        const day = info.get(d);
        return day ? `${d}: ${num(day.n)} battles, win rate ${pct(day.wr)}` : d;
      },
    },
    visualMap: {
      min: 0,
      max: most,
      orient: "horizontal",
      left: "center",
      bottom: 0,
      text: [`${num(most)} ${most === 1 ? "battle" : "battles"}`, "0"],
      inRange: { color: ["#1b2a4a", "#2f6bb0", "#4cc38a", "#f0a430"] },
    },
    calendar: years.map((y, i) => ({
      top: 30 + i * CALENDAR_ROW,
      left: 60,
      right: 24,
      cellSize: ["auto", 14],
      range: y,
      yearLabel: { show: true, position: "left" },
      dayLabel: { firstDay: 1, nameMap: "en" },
      monthLabel: { nameMap: "en" },
    })),
    series: years.map((y, i) => ({
      name: y,
      type: "heatmap",
      coordinateSystem: "calendar",
      calendarIndex: i,
      data: days.filter(([d]) => d.startsWith(y)).map(([d, n]) => [d, n]),
    })),
  };
}

// Every half-minute from the start (or the earliest hit) to the last one with hits, those without
// hits at 0, so that the axis is the battle's clock.
function hpBins(rows: Insights["hp_timing"]): { t: number; hp: number | null }[] {
  if (rows.length === 0) return [];
  const byT = new Map(rows.map((r) => [r.t, r.hp]));
  const first = Math.min(0, rows[0].t);
  const last = rows[rows.length - 1].t;
  const out: { t: number; hp: number | null }[] = [];
  for (let t = first; t <= last; t += 30) out.push({ t, hp: byT.get(t) ?? 0 });
  return out;
}

function hpChart(answer: Insights["hp_timing"]) {
  const rows = hpBins(answer);
  return {
    tooltip: { trigger: "axis", valueFormatter: (v: unknown) => num(v) },
    grid: { left: 64, right: 24, top: 36, bottom: 48 },
    xAxis: {
      type: "category",
      data: rows.map((r) => clock(r.t)),
      name: "Time in the battle (half-minute from)",
      nameLocation: "middle",
      nameGap: 30,
    },
    yAxis: { type: "value", name: "Hit points lost per battle" },
    series: [{ name: "Hit points lost", type: "bar", data: rows.map((r) => r.hp), barMaxWidth: 28, itemStyle: { color: "#e5534b" } }],
  };
}

function InsightsView({ data }: { data: Insights }) {
  const charts = useMemo(
    () => ({
      tier: groupChart(data.by_tier, tierName, "Tier"),
      type: groupChart(data.by_type, className, "Tank class"),
      length: groupChart(data.by_length, lengthName, "Battle length"),
      damage: damageChart(data.damage_hist),
      rank: winRateChart(
        data.team_rank.map((r) => rankName(r.rank)),
        data.team_rank.map((r) => r.winrate),
        data.team_rank.map((r) => r.battles),
        "Your damage rank in the team",
      ),
      week: weekHourChart(data.week_hour),
      calendar: calendarChart(data.calendar),
      hp: hpChart(data.hp_timing),
    }),
    [data],
  );
  const years = calendarYears(data.calendar).length;
  return (
    <>
      <div className="grid2">
        {/* The breakdowns with battles first, so that a note without a chart leaves no gap. */}
        {[
          {
            id: "tier",
            title: "Win rate by tier",
            has: data.by_tier.length > 0,
            chart: <Chart id="by-tier" option={charts.tier} />,
            none: "No tier is known for these battles yet.",
          },
          {
            id: "type",
            title: "Win rate by tank class",
            has: data.by_type.length > 0,
            chart: <Chart id="by-type" option={charts.type} />,
            none: "No tank class is known for these battles yet.",
          },
          { id: "length", title: "Win rate by battle length", has: true, chart: <Chart id="by-length" option={charts.length} />, none: "" },
          { id: "damage", title: "Wins and losses by damage dealt", has: true, chart: <Chart id="damage-hist" option={charts.damage} />, none: "" },
        ]
          .sort((a, b) => Number(b.has) - Number(a.has))
          .map((c) => (
            <section className="card" id={`insights-${c.id}`} key={c.id}>
              <h2>{c.title}</h2>
              {c.has ? c.chart : <p className="muted">{c.none}</p>}
            </section>
          ))}
      </div>
      <section className="card" id="insights-rank">
        <h2>Win rate by your damage rank in the team</h2>
        {data.team_rank.length ? (
          <Chart id="team-rank" option={charts.rank} />
        ) : (
          <p className="muted">The players of these battles are not stored.</p>
        )}
      </section>
      <section className="card" id="insights-week">
        <h2>Win rate by weekday and hour</h2>
        <Chart id="week-hour" option={charts.week} height={330} />
      </section>
      <section className="card" id="insights-calendar">
        <h2>Battles by day</h2>
        <Chart id="calendar" option={charts.calendar} height={60 + years * CALENDAR_ROW} />
      </section>
      <section className="card" id="insights-hp">
        <h2>When you lose hit points</h2>
        {data.hp_battles > 0 ? (
          <>
            <p className="muted" id="insights-hp-battles">
              Average over the {num(data.hp_battles)} {data.hp_battles === 1 ? "battle" : "battles"} with hits taken, by half-minute of the battle.
            </p>
            <Chart id="hp-timing" option={charts.hp} />
          </>
        ) : (
          <p className="muted">No hits taken are stored for these battles (they come from the replays' packet data).</p>
        )}
      </section>
    </>
  );
}

function InsightsPage({ filter }: PageProps) {
  const answer = useCommand<Insights>("insights", { filter });
  return (
    <Show answer={answer} isEmpty={(d) => d.calendar.length === 0} empty="No battles for this filter yet. Scan your replays or widen the filter.">
      {(d) => <InsightsView data={d} />}
    </Show>
  );
}

export const insights: PageModule = { id: "insights", title: "Insights", nav: true, usesFilter: true, Page: InsightsPage };
