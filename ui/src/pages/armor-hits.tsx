// Armour hits: where shells hit the player's tank and where the player's own shells land, counted
// by hit part, by the face they came through, by shell type and by tank, with the hit points drawn
// on the hit part's box from above and from the side.
import { useMemo } from "react";
import type { PageModule, PageProps } from "../page";
import { useCommand } from "../data";
import { Chart } from "../chart";
import { Empty, Figure, Show, Table, num, pct, type Column } from "../ui";

interface Tally {
  hits: number;
  pens: number;
  bounces: number;
  damage: number;
  pen_rate: number | null;
}
type Row = Tally & Record<string, unknown>;
// [part, x, y, z, effect, face, damage, shell, seconds]
type HitPoint = [number, number, number, number, number, string, number, number, number];

interface ArmorSide {
  battles: number;
  total: Tally;
  components: Row[];
  faces: Row[];
  shells: Row[];
  tanks: Row[];
  points: HitPoint[];
}
interface Armor {
  dealt: ArmorSide;
  received: ArmorSide;
  replay_battles: number;
}

const SIDES: [keyof Omit<Armor, "replay_battles">, string][] = [
  ["received", "Hits on your tank"],
  ["dealt", "Your hits"],
];

// What each effect code counts as, and its words.
const EFFECTS: Record<number, string> = {
  0: "Penetrated (no damage)",
  1: "Ricochet",
  2: "Ricochet",
  3: "Not penetrated",
  4: "Penetrated",
  5: "Critical hit",
  6: "Module damaged",
};
const PENETRATED = new Set([0, 4, 5, 6]);
const BOUNCED = new Set([1, 2, 3]);

const FACE_WORDS: Record<string, string> = {
  front: "Front",
  rear: "Rear",
  side: "Side",
  top: "Top",
  bottom: "Bottom",
};

function tallyColumns(lead: Column<Row>[]): Column<Row>[] {
  return [
    ...lead,
    { key: "hits", label: "Hits", numeric: true, render: (r) => num(r.hits) },
    { key: "pens", label: "Penetrated", numeric: true, render: (r) => num(r.pens) },
    { key: "bounces", label: "Bounced", numeric: true, render: (r) => num(r.bounces) },
    { key: "pen_rate", label: "Penetration rate", numeric: true, render: (r) => pct(r.pen_rate) },
    { key: "damage", label: "Damage", numeric: true, render: (r) => num(r.damage) },
  ];
}

const PART_COLUMNS = tallyColumns([{ key: "component", label: "Part" }]);
const FACE_COLUMNS = tallyColumns([
  { key: "component", label: "Part" },
  { key: "face", label: "Face", render: (r) => FACE_WORDS[String(r.face)] ?? String(r.face) },
]);
const SHELL_COLUMNS = tallyColumns([{ key: "shell", label: "Shell" }]);
const TANK_COLUMNS = tallyColumns([{ key: "tank", label: "Tank" }]);

// The hit points of one view of the box: penetrations, bounces and the other hits as three series.
function pointsOption(points: HitPoint[], view: "above" | "side") {
  const across = view === "above";
  const pick = (p: HitPoint) => (across ? [p[1], p[3]] : [p[3], p[2]]);
  const group = (name: string, color: string, keep: (effect: number) => boolean) => ({
    name,
    type: "scatter",
    symbolSize: 6,
    itemStyle: { color, opacity: 0.75 },
    data: points.filter((p) => keep(p[4])).map((p) => [...pick(p), EFFECTS[p[4]] ?? "Other hit", p[6]]),
  });
  // The box's ends named in words at the axis' two ends.
  const axis = (name: string, low: string, high: string, gap = 28) => ({
    type: "value",
    min: 0,
    max: 255,
    interval: 255,
    name,
    nameLocation: "middle",
    nameGap: gap,
    axisLabel: { formatter: (v: number) => (v === 0 ? low : v === 255 ? high : "") },
    splitLine: { show: false },
  });
  return {
    tooltip: {
      trigger: "item",
      formatter: (p: { value?: unknown[] }) =>
        Array.isArray(p.value) ? `${String(p.value[2])}: ${num(p.value[3])} damage` : "",
    },
    legend: { top: 0 },
    grid: { left: 72, right: 24, top: 36, bottom: 46 },
    xAxis: across ? axis("Across the tank", "Left", "Right") : axis("Along the tank", "Rear", "Front"),
    yAxis: across ? axis("Along the tank", "Rear", "Front", 50) : axis("Height", "Bottom", "Top", 50),
    series: [
      group("Penetrated", "#e5534b", (e) => PENETRATED.has(e)),
      group("Bounced", "#4c9be8", (e) => BOUNCED.has(e)),
      group("Other hits", "#b0b0b0", (e) => !PENETRATED.has(e) && !BOUNCED.has(e)),
    ],
  };
}

function HitPoints({ side, id }: { side: ArmorSide; id: string }) {
  const above = useMemo(() => pointsOption(side.points, "above"), [side.points]);
  const beside = useMemo(() => pointsOption(side.points, "side"), [side.points]);
  if (!side.points.length) return null;
  return (
    <section className="card">
      <h2>Where the shells ended</h2>
      <p className="muted">
        Each point is where a shell stopped inside the part it hit, drawn on that part's box
        {side.points.length < side.total.hits ? ` (the first ${num(side.points.length)} of ${num(side.total.hits)} hits)` : ""}.
      </p>
      <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: 14 }}>
        <div>
          <h3>From above</h3>
          <Chart id={`${id}-above`} option={above} height={340} />
        </div>
        <div>
          <h3>From the side</h3>
          <Chart id={`${id}-side`} option={beside} height={340} />
        </div>
      </div>
    </section>
  );
}

function SideView({ side, id, replays }: { side: ArmorSide; id: string; replays: number }) {
  if (!side.total.hits) {
    return (
      <Empty>
        {`No hits for this filter. Hits come from the shot reports in your replays' recorded battles (${num(replays)} ${
          replays === 1 ? "battle has" : "battles have"
        } recorded packets here), and none of them holds one.`}
      </Empty>
    );
  }
  return (
    <>
      <div className="figures">
        <Figure id={`${id}-hits`} label="Hits" value={num(side.total.hits)} />
        <Figure id={`${id}-pen-rate`} label="Penetration rate" value={pct(side.total.pen_rate)} />
        <Figure id={`${id}-bounces`} label="Bounced" value={num(side.total.bounces)} />
        <Figure id={`${id}-damage`} label="Damage" value={num(side.total.damage)} />
        <Figure id={`${id}-battles`} label="Battles with hits" value={num(side.battles)} />
      </div>
      <HitPoints side={side} id={id} />
      <section className="card">
        <h2>By part</h2>
        <Table rows={side.components} columns={PART_COLUMNS} />
      </section>
      <section className="card">
        <h2>By face</h2>
        <Table rows={side.faces} columns={FACE_COLUMNS} />
      </section>
      <section className="card">
        <h2>By shell</h2>
        <Table rows={side.shells} columns={SHELL_COLUMNS} />
      </section>
      {side.tanks.length > 0 && (
        <section className="card">
          <h2>By your tank</h2>
          <Table rows={side.tanks} columns={TANK_COLUMNS} />
        </section>
      )}
    </>
  );
}

// The tank shown is the filter bar's.
function ArmorHitsPage({ route, filter, setParams }: PageProps) {
  const side = route.params.side === "dealt" ? "dealt" : "received";
  const answer = useCommand<Armor>("armor", { filter });
  return (
    <>
      <div className="tabs armor-side">
        {SIDES.map(([key, title]) => (
          <button
            key={key}
            className={side === key ? "active" : ""}
            data-side={key}
            onClick={() => setParams({ side: key === "received" ? undefined : key })}
          >
            {title}
          </button>
        ))}
      </div>
      <Show answer={answer}>{(a) => <SideView side={a[side]} id={`armor-${side}`} replays={a.replay_battles} />}</Show>
    </>
  );
}

export const armorHits: PageModule = {
  id: "armor_hits",
  title: "Armour hits",
  nav: true,
  usesFilter: true,
  Page: ArmorHitsPage,
};
