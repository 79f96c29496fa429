// Fights: at what range the player deals and takes damage, by the other tank's class, with the
// medians; every hit taken drawn at its direction and range around the tank; the trades with
// each class; how the player's tank died, how its victims died and which classes killed it.
import { useMemo } from "react";
import type { PageModule, PageProps } from "../page";
import { useCommand } from "../data";
import { Chart } from "../chart";
import { className } from "../labels";
import { Empty, Figure, Show, num } from "../ui";

interface ClassTrade {
  battles_engaged: number;
  class: string;
  dealt: number;
  dealt_per_battle: number | null;
  ratio: number | null;
  received: number;
  received_per_battle: number | null;
}

// [bearing in degrees (0 from the front), distance in m, damage, penetrated, attacker's class]
type HitTaken = [number | null, number | null, number, boolean, string];

interface Combat {
  battles: number;
  bin: number;
  by_class: ClassTrade[];
  classes: string[];
  dealt_by_distance: (number | null)[];
  dealt_by_distance_class: (number | null)[][];
  deaths: { deaths: number; kills: number; reason: string }[];
  detail_battles: number;
  distance_battles: number;
  hits_received: HitTaken[];
  killed_by: { class: string; n: number }[];
  median_distance_dealt: number | null;
  median_distance_received: number | null;
  reason_battles: boolean;
  received_by_distance: (number | null)[];
  received_by_distance_class: (number | null)[][];
}

const CLASS_COLOURS = ["#7fc35a", "#f0a430", "#5b8def", "#b07cd8", "#e5534b"];
const UNKNOWN_COLOUR = "#8a8f98";

// The reasons as the player reads them.
const REASONS: Record<string, string> = {
  shot: "Shot",
  fire: "Fire",
  ramming: "Ramming",
  fall: "Fall",
  drowning: "Drowning",
  overturn: "Overturned",
  "death zone": "Outside the battle area",
  "artillery strike": "Artillery strike",
  "air strike": "Air strike",
  other: "Other",
};

// Each bin by its range ("0–25 m"); the axis shows where each starts.
function binRanges(c: Combat): string[] {
  const w = c.bin || 25;
  const n = c.dealt_by_distance.length;
  return Array.from({ length: n }, (_, i) =>
    i === n - 1 ? `${num(i * w)} m and more` : `${num(i * w)}–${num((i + 1) * w)} m`,
  );
}

// Damage by range, one bar per 25 m, stacked by the other tank's class (what no class takes in
// goes to "Class not known").
function rangeOption(c: Combat, totals: (number | null)[], byClass: (number | null)[][], what: string) {
  const known = totals.map((t, i) => (t ?? 0) - (byClass[i] ?? []).reduce<number>((s, v) => s + (v ?? 0), 0));
  const series = c.classes.map((cls, k) => ({
    name: className(cls),
    type: "bar",
    stack: "damage",
    color: CLASS_COLOURS[k],
    data: byClass.map((row) => Math.round(row[k] ?? 0)),
  }));
  if (known.some((v) => v > 0.5)) {
    series.push({
      name: "Class not known",
      type: "bar",
      stack: "damage",
      color: UNKNOWN_COLOUR,
      data: known.map((v) => Math.round(Math.max(v, 0))),
    });
  }
  return {
    tooltip: { trigger: "axis", valueFormatter: (v: unknown) => num(v) },
    legend: { top: 0 },
    grid: { left: 60, right: 20, top: 64, bottom: 50 },
    xAxis: {
      type: "category",
      data: binRanges(c),
      name: "Range (m)",
      nameLocation: "middle",
      nameGap: 32,
      // Where each bin starts; the last one holds every longer range.
      axisLabel: {
        interval: 1,
        formatter: (_: string, i: number) => `${num(i * (c.bin || 25))}${i === totals.length - 1 ? "+" : ""}`,
      },
    },
    yAxis: { type: "value", name: what, minInterval: 1 },
    series,
  };
}

function metres(v: number | null): string {
  return v === null ? "—" : `${num(v)} m`;
}

function RangeCharts({ c }: { c: Combat }) {
  const dealt = useMemo(() => rangeOption(c, c.dealt_by_distance, c.dealt_by_distance_class, "Damage dealt"), [c]);
  const taken = useMemo(
    () => rangeOption(c, c.received_by_distance, c.received_by_distance_class, "Damage taken"),
    [c],
  );
  if (c.distance_battles === 0) {
    return (
      <Empty>
        No ranges for these battles: a hit's range is read from the shots and positions recorded in a replay's battle
        data, and none of these battles carries shot reports.
      </Empty>
    );
  }
  return (
    <>
      <div className="figures">
        <Figure id="median-dealt" label="Median range of your damaging hits" value={metres(c.median_distance_dealt)} />
        <Figure id="median-received" label="Median range of the hits you took" value={metres(c.median_distance_received)} />
        <Figure id="distance-battles" label="Battles with ranges" value={num(c.distance_battles)} />
      </div>
      <div className="grid2">
        <div>
          <h3>Damage you dealt by range</h3>
          <Chart id="combat-dealt-range" option={dealt} height={300} />
        </div>
        <div>
          <h3>Damage you took by range</h3>
          <Chart id="combat-taken-range" option={taken} height={300} />
        </div>
      </div>
    </>
  );
}

// Where the hits came from: the tank at the centre facing up, every hit at its direction and
// range; penetrating hits apart from the others.
function HitsTaken({ hits }: { hits: HitTaken[] }) {
  const option = useMemo(() => {
    const place = (h: HitTaken) => {
      const rad = ((h[0] ?? 0) * Math.PI) / 180;
      const d = h[1] ?? 0;
      return [Math.round(d * Math.sin(rad) * 10) / 10, Math.round(d * Math.cos(rad) * 10) / 10, h[2], h[0], d, h[4]];
    };
    const far = hits.reduce((m, h) => Math.max(m, h[1] ?? 0), 0);
    const reach = Math.max(50, Math.ceil(far / 50) * 50);
    const axis = (name: string) => ({
      type: "value",
      name,
      nameLocation: "middle",
      nameGap: 30,
      min: -reach,
      max: reach,
      splitLine: { lineStyle: { opacity: 0.3 } },
    });
    const series = (name: string, pen: boolean, colour: string) => ({
      name,
      type: "scatter",
      color: colour,
      symbolSize: (v: number[]) => Math.min(18, 5 + Math.sqrt(Math.max(v[2], 0)) / 3),
      data: hits.filter((h) => h[3] === pen).map(place),
    });
    return {
      tooltip: {
        trigger: "item",
        formatter: (p: { value?: unknown[] }) => {
          const v = p.value ?? [];
          const cls = typeof v[5] === "string" && v[5] ? className(v[5]) : "class not known";
          return `${num(v[2])} damage from ${num(v[3], 1)}° at ${num(v[4])} m (${cls})`;
        },
      },
      legend: { top: 0 },
      grid: { left: 60, right: 20, top: 40, bottom: 50 },
      xAxis: axis("Metres to your right"),
      yAxis: axis("Metres ahead of you"),
      series: [
        series("Penetrating hits", true, "#e5534b"),
        series("Hits that did not penetrate", false, "#5b8def"),
        {
          name: "Your tank",
          type: "scatter",
          symbol: "triangle",
          symbolSize: 14,
          color: "#f0c040",
          data: [[0, 0]],
          tooltip: { show: false },
        },
      ],
    };
  }, [hits]);
  // The hits by the side they came from: the front and rear quarters are the 90° around 0° and
  // around 180°.
  const sides = useMemo(() => {
    const rows = [
      { side: "Front", hits: 0, pens: 0, damage: 0 },
      { side: "Sides", hits: 0, pens: 0, damage: 0 },
      { side: "Rear", hits: 0, pens: 0, damage: 0 },
    ];
    for (const h of hits) {
      const b = Math.abs(h[0] ?? 0);
      const row = rows[b <= 45 ? 0 : b >= 135 ? 2 : 1];
      row.hits++;
      if (h[3]) row.pens++;
      row.damage += Math.max(h[2], 0);
    }
    return rows;
  }, [hits]);
  if (!hits.length) return <Empty>No hits taken with a recorded direction in these battles.</Empty>;
  return (
    <div className="grid2">
      {/* Square, so that a metre to the side is as long as a metre ahead. */}
      <div style={{ maxWidth: 600 }}>
        <Chart id="combat-hits-taken" option={option} height={520} />
      </div>
      <div>
        <table className="data" id="combat-hit-sides">
          <thead>
            <tr>
              <th>From</th>
              <th className="num">Hits</th>
              <th className="num">Penetrating</th>
              <th className="num">Damage taken</th>
            </tr>
          </thead>
          <tbody>
            {sides.map((r) => (
              <tr key={r.side}>
                <td>{r.side}</td>
                <td className="num">{num(r.hits)}</td>
                <td className="num">{num(r.pens)}</td>
                <td className="num">{num(r.damage)}</td>
              </tr>
            ))}
          </tbody>
        </table>
        <p className="muted">
          {num(hits.length)} {hits.length === 1 ? "hit" : "hits"} with a recorded direction. In the chart your tank
          faces up; each hit lies at the direction it came from and the range it was fired at, larger for more damage.
        </p>
      </div>
    </div>
  );
}

function ratioText(r: number | null): string {
  return r === null ? "—" : num(r, 2);
}

function Trades({ c }: { c: Combat }) {
  if (c.detail_battles === 0) {
    return (
      <Empty>
        No trades to show: they come from the damage per enemy in the battle results, counted for the enemy tanks whose
        class is known (run "Read from game" in Settings for the game's tank list).
      </Empty>
    );
  }
  const dealt = c.by_class.reduce((s, r) => s + r.dealt, 0);
  const received = c.by_class.reduce((s, r) => s + r.received, 0);
  return (
    <div className="table-wrap">
      <table className="data" id="combat-trades">
        <thead>
          <tr>
            <th>Class</th>
            <th className="num">Battles met</th>
            <th className="num">Damage dealt</th>
            <th className="num">Damage taken</th>
            <th className="num">Dealt per battle</th>
            <th className="num">Taken per battle</th>
            <th className="num">Dealt to taken</th>
          </tr>
        </thead>
        <tbody>
          {c.by_class.map((r) => (
            <tr key={r.class} data-class={r.class}>
              <td>{className(r.class)}</td>
              <td className="num">{num(r.battles_engaged)}</td>
              <td className="num">{num(r.dealt)}</td>
              <td className="num">{num(r.received)}</td>
              <td className="num">{num(r.dealt_per_battle)}</td>
              <td className="num">{num(r.received_per_battle)}</td>
              <td className="num">{ratioText(r.ratio)}</td>
            </tr>
          ))}
        </tbody>
        <tfoot>
          <tr>
            <th>All classes</th>
            <td className="num">{num(c.detail_battles)}</td>
            <td className="num" data-total="dealt">
              {num(dealt)}
            </td>
            <td className="num" data-total="received">
              {num(received)}
            </td>
            <td className="num">{num(dealt / Math.max(c.detail_battles, 1))}</td>
            <td className="num">{num(received / Math.max(c.detail_battles, 1))}</td>
            <td className="num">{ratioText(received > 0 ? dealt / received : null)}</td>
          </tr>
        </tfoot>
      </table>
      <p className="muted">
        Per battle: over the {num(c.detail_battles)} {c.detail_battles === 1 ? "battle" : "battles"} whose results give
        the damage per enemy.
      </p>
    </div>
  );
}

function Deaths({ c }: { c: Combat }) {
  if (!c.reason_battles) {
    return <Empty>These battles' results do not record how vehicles were destroyed.</Empty>;
  }
  const unclassed = c.deaths.reduce((s, d) => s + d.deaths, 0) - c.killed_by.reduce((s, k) => s + k.n, 0);
  return (
    <div className="grid2">
      <div>
        <h3>How tanks were destroyed</h3>
        <table className="data" id="combat-deaths">
          <thead>
            <tr>
              <th>Cause</th>
              <th className="num">Your tank</th>
              <th className="num">Tanks you destroyed</th>
            </tr>
          </thead>
          <tbody>
            {c.deaths.map((d) => (
              <tr key={d.reason} data-reason={d.reason}>
                <td>{REASONS[d.reason] ?? d.reason}</td>
                <td className="num">{num(d.deaths)}</td>
                <td className="num">{num(d.kills)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <div>
        <h3>Destroyed by</h3>
        <table className="data" id="combat-killed-by">
          <thead>
            <tr>
              <th>Class</th>
              <th className="num">Times</th>
            </tr>
          </thead>
          <tbody>
            {c.killed_by.map((k) => (
              <tr key={k.class} data-class={k.class}>
                <td>{className(k.class)}</td>
                <td className="num">{num(k.n)}</td>
              </tr>
            ))}
          </tbody>
        </table>
        {unclassed > 0 && (
          <p className="muted" id="combat-unclassed-deaths">
            {num(unclassed)} of your {unclassed === 1 ? "deaths has" : "deaths have"} no class here: no one destroyed
            your tank, or the class of the tank that did is not known.
          </p>
        )}
      </div>
    </div>
  );
}

function CombatView({ c }: { c: Combat }) {
  return (
    <>
      <p className="muted" id="combat-counts">
        {num(c.battles)} {c.battles === 1 ? "battle" : "battles"} · {num(c.detail_battles)} with damage per enemy ·{" "}
        {num(c.distance_battles)} with hit ranges
      </p>
      <section className="card" id="combat-ranges">
        <h2>Damage by range and class</h2>
        <RangeCharts c={c} />
      </section>
      {c.distance_battles > 0 && (
        <section className="card" id="combat-hits">
          <h2>Hits you took, by direction</h2>
          <HitsTaken hits={c.hits_received} />
        </section>
      )}
      <section className="card" id="combat-trades-card">
        <h2>Trades with each class</h2>
        <Trades c={c} />
      </section>
      <section className="card" id="combat-deaths-card">
        <h2>Causes of death</h2>
        <Deaths c={c} />
      </section>
    </>
  );
}

function CombatPage({ filter }: PageProps) {
  const combat = useCommand<Combat>("combat", { filter });
  return (
    <Show answer={combat} isEmpty={(c) => c.battles === 0} empty="No battles for this filter yet.">
      {(c) => <CombatView c={c} />}
    </Show>
  );
}

export const combat: PageModule = { id: "combat", title: "Fights", nav: true, usesFilter: true, Page: CombatPage };
