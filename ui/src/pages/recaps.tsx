// Recaps: the days, weeks, months and years that hold battles, and the recap of one of them: its
// figures against the period before, the tanks and maps played with the routes driven, the best
// map and battle, the highlights and the damage record that stood before.
import { useMemo } from "react";
import type { PageModule, PageProps } from "../page";
import { useCommand } from "../data";
import { Chart } from "../chart";
import { MapPictureUnder, type PlotInset } from "../mappicture";
import { className } from "../labels";
import { Empty, Figure, Show, Table, date, duration, num, pct } from "../ui";
import { VideoSection } from "../videos";
import { figuresScene, linesScene, titleScene, type VideoScene } from "../video";
import type { Filter } from "../route.js";

interface Period {
  key: string;
  label: string;
  battles: number;
}
type Kind = "day" | "week" | "month" | "year";
type Periods = Record<Kind, Period[]>;

const KINDS: [Kind, string][] = [
  ["day", "Days"],
  ["week", "Weeks"],
  ["month", "Months"],
  ["year", "Years"],
];

interface Stats {
  battles: number;
  wins: number;
  winrate: number | null;
  damage: number | null;
  assist: number | null;
  kills: number | null;
  wn8: number | null;
  survival: number | null;
  accuracy: number | null;
  xp: number | null;
  credits_net: number | null;
  avg_tier: number | null;
  total_damage: number;
  total_kills: number;
  total_credits: number;
  seconds: number;
  spotted: number | null;
  blocked: number | null;
}
interface TankRow {
  id: number;
  name: string;
  tier: number;
  type: string;
  nation: string;
  battles: number;
  winrate: number | null;
  damage: number | null;
  wn8: number | null;
  kills: number;
}
interface MapRow {
  key: string;
  name: string;
  battles: number;
  winrate: number | null;
  damage: number | null;
  wn8: number | null;
  meta?: { bounds?: [number, number, number] | null };
  routes: { win: boolean; path: [number | null, number | null][] }[];
}
interface Highlight {
  kind: string;
  title: string;
  arena_id: string;
  t: number | null;
  target_name: string;
  damage: number;
  map_name: string;
  tank: string;
  ts: number;
}
interface Best {
  arena_id: string;
  map_name: string;
  tank: string;
  tier: number;
  damage: number;
  assist: number;
  kills: number;
  xp: number;
  wn8: number | null;
  result: string;
  ts: number;
  duration: number;
}
interface Recap {
  kind: Kind;
  key: string;
  label: string;
  player_name: string;
  stats: Stats;
  prev: Stats | null;
  tanks: TankRow[];
  map_count: number;
  best_map: string | null;
  maps: MapRow[];
  best: Best;
  highlights: Highlight[];
  series: { key: string; battles: number; wins: number; damage: number }[];
  records: { damage_before: number };
}

const PREVIOUS: Record<Kind, string> = {
  day: "the day played before",
  week: "the week before",
  month: "the month before",
  year: "the year before",
};

// "+12" or "−3.5" against the period before, with the unit of the figure.
function change(now: number | null | undefined, before: number | null | undefined, digits: number, unit = "") {
  if (typeof now !== "number" || typeof before !== "number") return null;
  const d = now - before;
  const text = (d > 0 ? "+" : d < 0 ? "−" : "±") + num(Math.abs(d), digits) + unit;
  return { text, trend: d > 0 ? ("up" as const) : d < 0 ? ("down" as const) : null };
}

function hours(seconds: number): string {
  const m = Math.round(seconds / 60);
  return m < 60 ? `${m} min` : `${Math.floor(m / 60)} h ${String(m % 60).padStart(2, "0")} min`;
}

function Figures({ r }: { r: Recap }) {
  const s = r.stats;
  const p = r.prev;
  const figures: { id: string; label: string; value: string; now: number | null; before: number | null | undefined; digits: number; unit?: string; lowerBetter?: boolean }[] = [
    { id: "battles", label: "Battles", value: num(s.battles), now: s.battles, before: p?.battles, digits: 0 },
    { id: "winrate", label: "Win rate", value: pct(s.winrate), now: s.winrate, before: p?.winrate, digits: 1, unit: " points" },
    { id: "damage", label: "Damage per battle", value: num(s.damage), now: s.damage, before: p?.damage, digits: 0 },
    { id: "wn8", label: "WN8", value: num(s.wn8), now: s.wn8, before: p?.wn8, digits: 0 },
    { id: "total_damage", label: "Damage in total", value: num(s.total_damage), now: s.total_damage, before: p?.total_damage, digits: 0 },
    { id: "total_kills", label: "Tanks destroyed", value: num(s.total_kills), now: s.total_kills, before: p?.total_kills, digits: 0 },
    { id: "survival", label: "Survived", value: pct(s.survival), now: s.survival, before: p?.survival, digits: 1, unit: " points" },
    { id: "assist", label: "Assisted damage per battle", value: num(s.assist), now: s.assist, before: p?.assist, digits: 0 },
    { id: "xp", label: "Experience per battle", value: num(s.xp), now: s.xp, before: p?.xp, digits: 0 },
    { id: "total_credits", label: "Net credits in total", value: num(s.total_credits), now: s.total_credits, before: p?.total_credits, digits: 0 },
  ];
  return (
    <>
      <div className="figures" id="recap-figures">
        {figures.map((f) => {
          const c = change(f.now, f.before, f.digits, f.unit);
          return (
            <Figure
              key={f.id}
              id={f.id}
              label={f.label}
              value={f.value}
              trend={c?.trend}
              sub={<span className="muted">{c ? `${c.text} against ${PREVIOUS[r.kind]}` : p ? "" : "nothing to compare with"}</span>}
            />
          );
        })}
        <Figure id="time" label="Time in battle" value={hours(s.seconds)} sub={<span className="muted">{s.avg_tier ? `average tier ${num(s.avg_tier, 1)}` : ""}</span>} />
      </div>
    </>
  );
}

function seriesOption(r: Recap) {
  const label = (k: string) => (r.kind === "day" ? new Date(Number(k) * 1000).toLocaleTimeString("en-GB", { hour: "2-digit", minute: "2-digit" }) : k);
  return {
    tooltip: { trigger: "axis" },
    legend: { top: 0, data: ["Battles", "Wins", "Damage"] },
    grid: { left: 60, right: 70, top: 40, bottom: 30 },
    xAxis: { type: "category", data: r.series.map((p) => label(p.key)), name: r.kind === "day" ? "Start" : r.kind === "year" ? "Month" : "Play day" },
    yAxis: [
      { type: "value", name: "Battles", minInterval: 1 },
      { type: "value", name: "Damage", alignTicks: true },
    ],
    series: [
      { name: "Battles", type: "bar", barMaxWidth: 24, data: r.series.map((p) => p.battles) },
      { name: "Wins", type: "bar", barMaxWidth: 24, data: r.series.map((p) => p.wins) },
      { name: "Damage", type: "line", yAxisIndex: 1, showSymbol: r.series.length < 3, data: r.series.map((p) => p.damage) },
    ],
  };
}

const ROUTE_INSET: PlotInset = { left: 10, right: 10, top: 10, bottom: 10 };

function routesOption(m: MapRow) {
  const [x0, z0, size] = m.meta?.bounds ?? [0, 0, 0];
  const axis = (min: number) => ({ type: "value", min, max: min + size, show: false });
  return {
    tooltip: { show: false },
    // The map's square framed, so that the routes read against its edges without a picture.
    grid: { ...ROUTE_INSET, show: true, borderColor: "rgba(128, 128, 128, 0.5)" },
    xAxis: axis(x0),
    yAxis: axis(z0),
    series: m.routes.map((r) => ({
      name: r.win ? "Won" : "Not won",
      type: "line",
      showSymbol: false,
      silent: true,
      lineStyle: { width: 2, color: r.win ? "#4cc38a" : "#e5534b", opacity: 0.8 },
      data: r.path.filter((q) => q[0] !== null && q[1] !== null),
    })),
  };
}

function MapRoutes({ m }: { m: MapRow }) {
  const option = useMemo(() => routesOption(m), [m]);
  if (!m.meta?.bounds) return <Empty>This map's square is not known yet: run "Read from game" in Settings.</Empty>;
  if (!m.routes.length) return <Empty>No routes on this map in this period: they are drawn from the positions recorded in your replays.</Empty>;
  const won = m.routes.filter((r) => r.win).length;
  return (
    <>
      <p className="muted" id="recap-routes-count">
        {num(m.routes.length)} {m.routes.length === 1 ? "route" : "routes"} · <span style={{ color: "#4cc38a" }}>{num(won)} won</span> ·{" "}
        <span style={{ color: "#e5534b" }}>{num(m.routes.length - won)} not won</span>
      </p>
      <div className="heat-square">
        <MapPictureUnder map={m.key} inset={ROUTE_INSET} id="recap-routes-picture">
          <Chart id="recap-routes" option={option} height={590} />
        </MapPictureUnder>
      </div>
    </>
  );
}

function moment(t: number | null): string {
  return typeof t === "number" && t > 0 ? ` at ${duration(t)}` : "";
}

const SHORT_PREVIOUS: Record<Kind, string> = {
  day: "previous play day",
  week: "week before",
  month: "month before",
  year: "year before",
};

const KIND_WORDS: Record<Kind, string> = { day: "day", week: "week", month: "month", year: "year" };

const battlesText = (n: number) => `${num(n)} ${n === 1 ? "battle" : "battles"}`;

// The recap told in five scenes: the period, its figures, the best battle, the highlights and the
// tanks played.
export function recapScenes(r: Recap): VideoScene[] {
  const s = r.stats;
  const p = r.prev;
  const against = (now: number | null, before: number | null | undefined, digits: number, unit = "") => {
    const c = change(now, before, digits, unit);
    return c ? `${c.text} vs ${SHORT_PREVIOUS[r.kind]}` : undefined;
  };
  const best = r.best;
  const kicker = `${r.player_name ? r.player_name + " · " : ""}${r.label}`;
  return [
    titleScene(3, r.player_name ? `${r.player_name}'s recap` : "Your recap", r.label, `${battlesText(s.battles)} · ${pct(s.winrate)} won · ${hours(s.seconds)} in battle`),
    figuresScene(
      4,
      "The figures",
      [
        { label: "Battles", value: num(s.battles), sub: against(s.battles, p?.battles, 0) },
        { label: "Win rate", value: pct(s.winrate), sub: against(s.winrate, p?.winrate, 1, " points") },
        { label: "Damage per battle", value: num(s.damage), sub: against(s.damage, p?.damage, 0) },
        { label: "WN8", value: num(s.wn8), sub: against(s.wn8, p?.wn8, 0) },
        { label: "Tanks destroyed", value: num(s.total_kills), sub: against(s.total_kills, p?.total_kills, 0) },
        { label: "Time in battle", value: hours(s.seconds), sub: s.avg_tier ? `average tier ${num(s.avg_tier, 1)}` : undefined },
      ],
      kicker,
    ),
    figuresScene(
      3,
      `Best battle: ${best.tank} on ${best.map_name}`,
      [
        { label: "Damage", value: num(best.damage) },
        { label: "Assisted", value: num(best.assist) },
        { label: "Destroyed", value: num(best.kills) },
        { label: "Experience", value: num(best.xp) },
        { label: "Result", value: best.result === "win" ? "Won" : best.result === "unknown" ? "Left early" : "Not won" },
        { label: "WN8", value: num(best.wn8), sub: `${date(best.ts)} · ${duration(best.duration)} long` },
      ],
      kicker,
    ),
    linesScene(
      3,
      "Highlights",
      r.highlights.map((h) => [h.title, `${h.tank} on ${h.map_name}${moment(h.t)}`]),
      "No highlights in this period.",
      kicker,
    ),
    linesScene(
      3,
      "Tanks played",
      r.tanks.slice(0, 6).map((t) => [t.name, `${battlesText(t.battles)} · ${pct(t.winrate)} won · ${num(t.damage)} damage per battle`]),
      "No tanks in this period.",
      kicker,
    ),
  ];
}

// The filter conditions that change which battles a recap holds; a stored video is named without
// them, so it is made and shown only for a recap without them.
const CONDITIONS: (keyof Filter)[] = ["bonus_types", "tank_id", "map", "platoon", "tier", "mate", "difficulties", "clan", "family"];

function RecapVideo({ r, filter }: { r: Recap; filter: Filter }) {
  const conditioned = CONDITIONS.some((k) => {
    const v = filter[k];
    return v !== undefined && v !== null && v !== false && !(Array.isArray(v) && v.length === 0);
  });
  const prefix = `${r.kind}-${r.key}-`;
  const what = `this ${KIND_WORDS[r.kind]}`;
  if (conditioned) {
    return (
      <section className="card" id="recap-video">
        <h2>Video</h2>
        <Empty>Videos are made of recaps without filter conditions: clear the filter's game modes, platoon, tank, map and tier to render or play the video of {what}.</Empty>
      </section>
    );
  }
  const label = (name: string) => {
    const n = Number(name.slice(prefix.length).split(/[-.]/)[0]);
    return Number.isFinite(n) ? `Render of ${battlesText(n)}` : name;
  };
  return <VideoSection id="recap-video" prefix={prefix} name={`${prefix}${r.stats.battles}.mp4`} what={what} label={label} scenes={() => recapScenes(r)} />;
}

function RecapView({ r, go, mapKey, setMap, filter }: { r: Recap; go: PageProps["go"]; mapKey: string | undefined; setMap: (m: string) => void; filter: Filter }) {
  const series = useMemo(() => seriesOption(r), [r]);
  const shown = r.maps.find((m) => m.key === mapKey) ?? r.maps.find((m) => m.key === r.best_map) ?? r.maps[0];
  const best = r.best;
  const bestMap = r.maps.find((m) => m.key === r.best_map);
  return (
    <>
      <h2 id="recap-label">{r.label}</h2>
      <Figures r={r} />
      <div className="grid2">
        <section className="card" id="recap-best">
          <h2>Best battle</h2>
          <p>
            <strong>{best.tank}</strong>
            {best.tier > 0 ? ` (tier ${num(best.tier)})` : ""} on <strong>{best.map_name}</strong> · {best.result === "win" ? "won" : best.result === "unknown" ? "left early" : "not won"} · {date(best.ts)}
          </p>
          <p>
            {num(best.damage)} damage · {num(best.assist)} assisted · {num(best.kills)} destroyed · {num(best.xp)} experience
            {best.wn8 !== null && ` · WN8 ${num(best.wn8)}`} · {duration(best.duration)} long
          </p>
          <button type="button" onClick={() => go("battle", { arena: best.arena_id })}>
            Open the battle
          </button>
          {bestMap && (
            <p className="muted" id="recap-best-map">
              Best map: {bestMap.name} ({num(bestMap.battles)} {bestMap.battles === 1 ? "battle" : "battles"}, {pct(bestMap.winrate)} won, {num(bestMap.damage)} damage per battle)
            </p>
          )}
        </section>
        <section className="card" id="recap-highlights">
          <h2>Highlights</h2>
          {r.highlights.length === 0 ? (
            <Empty>No highlights in this period: ammo-rack kills, new damage records, games of 5,000 damage or shots of 1,000 show here.</Empty>
          ) : (
            <ol className="recap-highlights">
              {r.highlights.map((h, i) => (
                <li key={i} data-kind={h.kind}>
                  <strong>{h.title}</strong>
                  <span className="muted">
                    {" "}
                    · {h.tank} on {h.map_name}
                    {moment(h.t)}
                    {h.target_name ? ` · ${h.target_name}` : ""} · {date(h.ts)}
                  </span>
                </li>
              ))}
            </ol>
          )}
          <p className="muted" id="recap-records">
            Damage record before this period: {r.records.damage_before > 0 ? num(r.records.damage_before) : "none yet"}
          </p>
        </section>
      </div>
      <RecapVideo r={r} filter={filter} />
      {r.series.length > 0 && (
        <section className="card" id="recap-series">
          <h2>{r.kind === "day" ? "Battle by battle" : r.kind === "year" ? "Month by month" : "Day by day"}</h2>
          <Chart id="recap-series-chart" option={series} height={240} />
        </section>
      )}
      <section className="card" id="recap-tanks">
        <h2>Tanks</h2>
        <Table
          rows={r.tanks}
          rowKey={(t) => t.id}
          columns={[
            { key: "name", label: "Tank" },
            { key: "tier", label: "Tier", numeric: true, render: (t) => (t.tier > 0 ? num(t.tier) : "—") },
            { key: "type", label: "Class", render: (t) => (t.type ? className(t.type) : "—") },
            { key: "battles", label: "Battles", numeric: true, render: (t) => num(t.battles) },
            { key: "winrate", label: "Win rate", numeric: true, render: (t) => pct(t.winrate) },
            { key: "damage", label: "Damage per battle", numeric: true, render: (t) => num(t.damage) },
            { key: "wn8", label: "WN8", numeric: true, render: (t) => num(t.wn8) },
            { key: "kills", label: "Destroyed", numeric: true, render: (t) => num(t.kills) },
          ]}
        />
      </section>
      <section className="card" id="recap-maps">
        <h2>
          Maps <span className="muted">({num(r.map_count)} played{r.map_count > r.maps.length ? `, the ${r.maps.length} most played shown` : ""})</span>
        </h2>
        <Table
          rows={r.maps}
          rowKey={(m) => m.key}
          onRow={(m) => setMap(m.key)}
          columns={[
            { key: "name", label: "Map", render: (m) => (m.key === r.best_map ? `${m.name} ★` : m.name) },
            { key: "battles", label: "Battles", numeric: true, render: (m) => num(m.battles) },
            { key: "winrate", label: "Win rate", numeric: true, render: (m) => pct(m.winrate) },
            { key: "damage", label: "Damage per battle", numeric: true, render: (m) => num(m.damage) },
            { key: "wn8", label: "WN8", numeric: true, render: (m) => num(m.wn8) },
            { key: "routes", label: "Routes", numeric: true, value: (m) => m.routes.length, render: (m) => num(m.routes.length) },
          ]}
        />
        {shown && (
          <>
            <h3>Your routes on {shown.name}</h3>
            <MapRoutes m={shown} />
          </>
        )}
      </section>
    </>
  );
}

function RecapsPage({ route, filter, go, setParams }: PageProps) {
  const periods = useCommand<Periods>("recap_periods", { filter });
  const kind = (KINDS.some(([k]) => k === route.params.kind) ? route.params.kind : "day") as Kind;
  const list = periods.state === "ok" ? periods.data?.[kind] ?? [] : [];
  // The newest period unless one is chosen.
  const key = route.params.period && list.some((p) => p.key === route.params.period) ? route.params.period : list[0]?.key;
  const recap = useCommand<Recap>("recap", key ? { filter, kind, key } : null);
  return (
    <>
      <div className="row">
        <div className="tabs" role="tablist" id="recap-kinds">
          {KINDS.map(([k, label]) => (
            <button key={k} type="button" data-kind={k} className={k === kind ? "active" : undefined} onClick={() => setParams({ kind: k === "day" ? undefined : k, period: undefined, recap_map: undefined })}>
              {label}
            </button>
          ))}
        </div>
        <label>
          Period{" "}
          <select name="recap-period" value={key ?? ""} onChange={(e) => setParams({ period: e.target.value, recap_map: undefined })} disabled={!list.length}>
            {list.map((p) => (
              <option key={p.key} value={p.key}>
                {p.label} · {num(p.battles)} {p.battles === 1 ? "battle" : "battles"}
              </option>
            ))}
          </select>
        </label>
      </div>
      <p className="muted">Weeks run Monday to Sunday. A session counts for the evening it started, even past midnight. The filter's time range does not apply here.</p>
      {periods.state !== "ok" ? (
        <Show answer={periods}>{() => null}</Show>
      ) : !key ? (
        <Empty>No battles for this filter yet. Scan your replays or widen the filter.</Empty>
      ) : (
        <Show answer={recap}>{(r) => <RecapView r={r} go={go} mapKey={route.params.recap_map} setMap={(m) => setParams({ recap_map: m })} filter={filter} />}</Show>
      )}
    </>
  );
}

export const recaps: PageModule = { id: "recaps", title: "Recaps", nav: true, usesFilter: true, Page: RecapsPage };
