// The intro film: the story of the user's random battles told scene by scene from the `film_data`
// bundle (totals, days, favourite tanks and maps, the most flown-over map with its heat layers and
// the strong players' squares, the montage of further maps, damage, survival, armour, fatigue and
// the best platoon crew), with a play and pause control and a step through the scenes.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import type { PageModule } from "../page";
import { useCommand } from "../data";
import { Chart } from "../chart";
import { MapPictureUnder, useMapPicture } from "../mappicture";
import { Empty, Figure, Show, num, pct, text } from "../ui";
import { HEAT_INSET, heatOption, type Heat } from "./heatmap";
import { VideoSection } from "../videos";
import { figuresScene, linesScene, titleScene, type VideoScene } from "../video";

type Route = [number | null, number | null][];

interface HeatGrid {
  grid: number | null;
  bounds: [number, number, number] | null;
  cells: Heat["cells"] | null;
}

interface MapEntry {
  key: string;
  name: string | null;
  battles: number | null;
  winrate: number | null;
  tracked: number | null;
  presence: HeatGrid;
  damage: HeatGrid;
}

interface TopMap extends MapEntry {
  classes: Record<string, HeatGrid & { paths: Route[] }>;
  class_battles: Record<string, number>;
  main_class: string | null;
  strong: { square: string; strong: number | null; mine: number | null }[];
  paths: Route[];
}

interface Reference {
  battles?: number | null;
  winrate?: number | null;
  dpg?: number | null;
  survival?: number | null;
  window?: string | null;
  source?: string | null;
}

interface Tally {
  hits?: number;
  pens?: number;
  pen_rate?: number | null;
}

export interface FilmData {
  name: string | null;
  battles: number;
  stats: { winrate?: number | null; damage?: number | null; survival?: number | null; wn8?: number | null } | null;
  career: Reference | null;
  recent: Reference | null;
  hours: number | null;
  damage: number | null;
  shots: number | null;
  hits: number | null;
  pens: number | null;
  days: [string, number][];
  last_day: string;
  tanks: {
    id: number | null;
    name: string | null;
    tier: number | null;
    type: string | null;
    nation: string | null;
    battles: number | null;
    winrate: number | null;
    dve: number | null;
    marks: number | null;
  }[];
  dve: { name: string | null; dve: number | null }[];
  armor: { battles?: number; total?: Tally; components?: ({ component: string } & Tally)[] } | null;
  maps: TopMap[];
  montage: MapEntry[];
  map_count: number;
  map_wr: { name: string | null; winrate: number | null; battles: number | null }[];
  damage_bins: number[];
  bands: { from: number; n: number; winrate: number | null }[];
  survival: (number | null)[];
  fatigue: { bucket: string; battles: number; winrate: number | null }[] | null;
  crew: { names: string[] | null; battles: number | null; winrate: number | null; delta: number | null } | null;
}

// How long a scene stays while the film plays.
export const SCENE_MS = 4000;

const CLASS_NAMES: Record<string, string> = {
  heavyTank: "Heavy tanks",
  mediumTank: "Medium tanks",
  lightTank: "Light tanks",
  "AT-SPG": "Tank destroyers",
  SPG: "Artillery",
};
const className = (type: string) => CLASS_NAMES[type] ?? (type || "Unknown class");

const battlesText = (n: number | null | undefined) => `${num(n)} ${n === 1 ? "battle" : "battles"}`;

const axisLabel = (name: string) => ({ name, nameLocation: "middle" as const, nameGap: 34 });

// Bars of one figure per name; a figure without a unit is a count (whole ticks).
function barOption(names: string[], values: (number | null)[], xName: string, yName: string, unit = "") {
  return {
    tooltip: { trigger: "axis", valueFormatter: (v: unknown) => (unit ? num(v, 1) + unit : num(v)) },
    grid: { left: 64, right: 20, top: 20, bottom: 58 },
    xAxis: { type: "category", data: names, ...axisLabel(xName), axisLabel: { interval: 0, hideOverlap: true } },
    yAxis: { type: "value", ...axisLabel(yName), nameGap: 46, ...(unit ? {} : { minInterval: 1 }) },
    series: [{ name: yName, type: "bar", data: values, itemStyle: { color: "#4a90d9" } }],
  };
}

// A heat grid of the bundle, with routes of [x, z] points, as the heat map page draws a layer.
function asHeat(grid: HeatGrid, map: string, routes: Route[] = []): Heat {
  return {
    battles: 0,
    cells: grid.cells ?? [],
    grid: grid.grid ?? 0,
    map,
    layer: "presence",
    bounds: grid.bounds ?? undefined,
    paths: routes.map((r, i) => ({ arena_id: String(i), pts: r.map((p) => [0, p[0], p[1]]) })),
  };
}

function FilmHeat({ grid, map, routes, id, height }: { grid: HeatGrid; map: string; routes?: Route[]; id: string; height: number }) {
  const picture = useMapPicture(grid.bounds ? map : null);
  const over = picture.state === "ok" && typeof picture.data === "string";
  const option = useMemo(() => heatOption(asHeat(grid, map, routes), over), [grid, map, routes, over]);
  if (!grid.bounds) return <Empty>This map's square is not known yet: run "Read from game" in Settings.</Empty>;
  return (
    <div className="heat-square film-heat">
      <MapPictureUnder map={map} inset={HEAT_INSET} id={id + "-picture"}>
        <Chart id={id} option={option} height={height} />
      </MapPictureUnder>
    </div>
  );
}

interface Scene {
  id: string;
  title: string;
  body: () => ReactNode;
}

function TitleScene({ f }: { f: FilmData }) {
  return (
    <div className="film-title">
      <h2 id="film-name">{f.name ?? "Your battles"}</h2>
      <p className="muted">
        {num(f.battles)} random {f.battles === 1 ? "battle" : "battles"} on {num(f.map_count)}{" "}
        {f.map_count === 1 ? "map" : "maps"}, up to {f.last_day || "today"}
      </p>
    </div>
  );
}

function TotalsScene({ f }: { f: FilmData }) {
  const accuracy = f.shots ? ((f.hits ?? 0) / f.shots) * 100 : null;
  const penRate = f.hits ? ((f.pens ?? 0) / f.hits) * 100 : null;
  return (
    <div className="figures">
      <Figure id="film-battles" label="Random battles" value={num(f.battles)} />
      <Figure id="film-hours" label="Hours in battle" value={num(f.hours, 1)} />
      <Figure id="film-days" label="Days played" value={num(f.days.length)} sub={f.last_day ? `last on ${f.last_day}` : undefined} />
      <Figure id="film-damage" label="Damage dealt" value={num(f.damage)} sub={f.battles ? `${num((f.damage ?? 0) / f.battles)} a battle` : undefined} />
      <Figure id="film-shots" label="Shots fired" value={num(f.shots)} sub={accuracy !== null ? `${pct(accuracy)} hit` : undefined} />
      <Figure id="film-pens" label="Penetrations" value={num(f.pens)} sub={penRate !== null ? `${pct(penRate)} of hits` : undefined} />
      <Figure id="film-winrate" label="Win rate" value={pct(f.stats?.winrate)} />
      <Figure id="film-wn8" label="WN8" value={num(f.stats?.wn8)} />
    </div>
  );
}

function DaysScene({ f }: { f: FilmData }) {
  const option = useMemo(() => barOption(f.days.map((d) => d[0]), f.days.map((d) => d[1]), "Play day", "Battles"), [f]);
  return <Chart id="film-days" option={option} height={360} />;
}

function TanksScene({ f }: { f: FilmData }) {
  const option = useMemo(
    () => barOption(f.dve.map((d) => d.name ?? "?"), f.dve.map((d) => d.dve), "Tank", "Damage against expected (%)", " %"),
    [f],
  );
  return (
    <>
      <div className="figures" id="film-tanks">
        {f.tanks.map((t, i) => (
          <Figure
            key={i}
            id={`film-tank-${i + 1}`}
            label={[`${i + 1}.`, t.type ? className(t.type) : null, t.tier ? `tier ${num(t.tier)}` : null].filter(Boolean).join(" ")}
            value={t.name ?? "?"}
            sub={`${battlesText(t.battles)} · ${pct(t.winrate)} won · ${num(t.marks)} ${t.marks === 1 ? "mark" : "marks"}`}
          />
        ))}
      </div>
      {f.dve.length > 0 && <Chart id="film-dve" option={option} height={300} />}
    </>
  );
}

function MapsScene({ f }: { f: FilmData }) {
  const option = useMemo(
    () => barOption(f.map_wr.map((m) => m.name ?? "?"), f.map_wr.map((m) => m.winrate), "Map (most played first)", "Win rate (%)", " %"),
    [f],
  );
  return (
    <>
      <p className="muted">
        {num(f.map_count)} {f.map_count === 1 ? "map" : "maps"} played; your most played:
      </p>
      <Chart id="film-map-wr" option={option} height={340} />
    </>
  );
}

function TopMapScene({ m }: { m: TopMap }) {
  const classes = Object.entries(m.class_battles).sort((a, b) => b[1] - a[1]);
  return (
    <div className="grid2">
      <div>
        <p className="muted">
          {m.name ?? m.key} · {battlesText(m.battles)} · {pct(m.winrate)} won · {num(m.tracked)} recorded routes
        </p>
        <FilmHeat grid={m.presence} map={m.key} routes={m.paths} id="film-top-map" height={520} />
      </div>
      <div>
        <h3>Your classes here</h3>
        <table className="data" id="film-classes">
          <thead>
            <tr>
              <th>Class</th>
              <th className="num">Battles</th>
            </tr>
          </thead>
          <tbody>
            {classes.map(([type, n]) => (
              <tr key={type}>
                <td>
                  {className(type)}
                  {type === m.main_class ? " (most played)" : ""}
                </td>
                <td className="num">{num(n)}</td>
              </tr>
            ))}
          </tbody>
        </table>
        <h3>Where strong players stand</h3>
        {m.strong.length === 0 ? (
          <Empty>No benchmark of strong players on this map yet.</Empty>
        ) : (
          <table className="data" id="film-strong">
            <thead>
              <tr>
                <th>Square</th>
                <th className="num">Strong players (%)</th>
                <th className="num">You (%)</th>
              </tr>
            </thead>
            <tbody>
              {m.strong.map((s) => (
                <tr key={s.square}>
                  <td>{s.square}</td>
                  <td className="num">{num(s.strong, 1)}</td>
                  <td className="num">{num(s.mine, 1)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
    </div>
  );
}

function ClassesScene({ m }: { m: TopMap }) {
  return (
    <div className="grid2">
      {Object.entries(m.classes).map(([type, layer]) => (
        <div key={type}>
          <h3>
            {className(type)} · {battlesText(m.class_battles[type])}
          </h3>
          <FilmHeat grid={layer} map={m.key} routes={layer.paths} id={`film-class-${type}`} height={420} />
        </div>
      ))}
    </div>
  );
}

function MontageScene({ f }: { f: FilmData }) {
  return (
    <div className="grid2" id="film-montage">
      {f.montage.map((m) => (
        <div key={m.key}>
          <h3>
            {m.name ?? m.key} · {battlesText(m.battles)} · {pct(m.winrate)} won
          </h3>
          <FilmHeat grid={m.presence} map={m.key} id={`film-montage-${m.key}`} height={360} />
        </div>
      ))}
    </div>
  );
}

function DamageScene({ f }: { f: FilmData }) {
  const bins = useMemo(
    () =>
      barOption(
        f.damage_bins.map((_, i) => (i === f.damage_bins.length - 1 ? `${num(i * 500)}+` : `${num(i * 500)}`)),
        f.damage_bins,
        "Damage dealt in the battle (from)",
        "Battles",
      ),
    [f],
  );
  const bands = useMemo(
    () =>
      barOption(
        f.bands.map((b, i) => (i === f.bands.length - 1 ? `${num(b.from)}+` : num(b.from))),
        f.bands.map((b) => (b.n > 0 ? b.winrate : null)),
        "Damage dealt in the battle (from)",
        "Win rate (%)",
        " %",
      ),
    [f],
  );
  return (
    <div className="grid2">
      <div>
        <h3>Battles by the damage you dealt</h3>
        <Chart id="film-damage-bins" option={bins} height={320} />
      </div>
      <div>
        <h3>Win rate by the damage you dealt</h3>
        <Chart id="film-bands" option={bands} height={320} />
      </div>
    </div>
  );
}

function SurvivalScene({ f }: { f: FilmData }) {
  const option = useMemo(
    () => ({
      tooltip: { trigger: "axis", valueFormatter: (v: unknown) => pct(v) },
      grid: { left: 64, right: 20, top: 20, bottom: 58 },
      xAxis: { type: "category", data: f.survival.map((_, k) => `${(k * 30) / 60}`), ...axisLabel("Minutes into the battle") },
      yAxis: { type: "value", min: 0, max: 100, ...axisLabel("Still alive (% of battles)"), nameGap: 46 },
      series: [{ name: "Still alive", type: "line", data: f.survival.map((s) => (s === null ? null : s * 100)), areaStyle: { opacity: 0.2 } }],
    }),
    [f],
  );
  return <Chart id="film-survival" option={option} height={360} />;
}

function ArmourScene({ f }: { f: FilmData }) {
  const parts = f.armor?.components ?? [];
  const option = useMemo(
    () => barOption(parts.map((c) => c.component), parts.map((c) => c.hits ?? 0), "Part of your tank", "Hits taken"),
    [parts],
  );
  return (
    <>
      <div className="figures">
        <Figure id="film-hits-taken" label="Hits taken" value={num(f.armor?.total?.hits)} />
        <Figure id="film-pens-taken" label="Of them penetrating" value={pct(f.armor?.total?.pen_rate)} />
      </div>
      <Chart id="film-armour" option={option} height={300} />
    </>
  );
}

function FatigueScene({ f }: { f: FilmData }) {
  const rows = f.fatigue ?? [];
  const option = useMemo(
    () => barOption(rows.map((r) => r.bucket), rows.map((r) => r.winrate), "Battle number in the session", "Win rate (%)", " %"),
    [rows],
  );
  return <Chart id="film-fatigue" option={option} height={340} />;
}

function CrewScene({ f }: { f: FilmData }) {
  const c = f.crew;
  if (!c) return null;
  const delta = typeof c.delta === "number" ? `${c.delta >= 0 ? "+" : ""}${num(c.delta, 1)} points against solo` : undefined;
  return (
    <div className="figures">
      <Figure id="film-crew" label="Your best platoon" value={(c.names ?? []).map(text).join(", ")} />
      <Figure id="film-crew-battles" label="Battles together" value={num(c.battles)} />
      <Figure id="film-crew-winrate" label="Win rate together" value={pct(c.winrate)} sub={delta} />
    </div>
  );
}

function CareerScene({ f }: { f: FilmData }) {
  const cols: [string, Reference | null][] = [
    ["These battles", { battles: f.battles, winrate: f.stats?.winrate, dpg: f.stats?.damage, survival: f.stats?.survival }],
    ["Career", f.career],
    ["Recent form", f.recent],
  ];
  const shown = cols.filter(([, r]) => r);
  const rows: [string, (r: Reference) => string][] = [
    ["Battles", (r) => num(r.battles)],
    ["Win rate", (r) => pct(r.winrate)],
    ["Damage a battle", (r) => num(r.dpg)],
    ["Survival", (r) => pct(r.survival)],
  ];
  return (
    <table className="data" id="film-career">
      <thead>
        <tr>
          <th />
          {shown.map(([name, r]) => (
            <th key={name} className="num" title={r?.window ?? undefined}>
              {name}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {rows.map(([label, value]) => (
          <tr key={label}>
            <td>{label}</td>
            {shown.map(([name, r]) => (
              <td key={name} className="num">
                {r ? value(r) : "—"}
              </td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// The scenes this bundle has something for, in the film's order.
export function filmScenes(f: FilmData): Scene[] {
  const top = f.maps[0];
  const scenes: (Scene | false)[] = [
    { id: "title", title: "Your random battles", body: () => <TitleScene f={f} /> },
    { id: "totals", title: "All in all", body: () => <TotalsScene f={f} /> },
    f.days.length > 1 && { id: "days", title: "Battles per day", body: () => <DaysScene f={f} /> },
    f.tanks.length > 0 && { id: "tanks", title: "Your favourite tanks", body: () => <TanksScene f={f} /> },
    f.map_wr.length > 0 && { id: "maps", title: "Your maps", body: () => <MapsScene f={f} /> },
    !!top && { id: "top-map", title: `Where you drive on ${top.name ?? top.key}`, body: () => <TopMapScene m={top} /> },
    !!top && Object.keys(top.classes).length > 0 && { id: "classes", title: `${top.name ?? top.key} by class`, body: () => <ClassesScene m={top} /> },
    f.montage.length > 0 && { id: "montage", title: "More of your maps", body: () => <MontageScene f={f} /> },
    { id: "damage", title: "Damage per battle", body: () => <DamageScene f={f} /> },
    { id: "survival", title: "How long you stay alive", body: () => <SurvivalScene f={f} /> },
    !!f.armor?.total?.hits && { id: "armour", title: "Where you are hit", body: () => <ArmourScene f={f} /> },
    !!f.fatigue?.length && { id: "fatigue", title: "Early and late in a session", body: () => <FatigueScene f={f} /> },
    !!f.crew && { id: "crew", title: "Your best crew", body: () => <CrewScene f={f} /> },
    (!!f.career || !!f.recent) && { id: "career", title: "Against your career", body: () => <CareerScene f={f} /> },
  ];
  return scenes.filter((s): s is Scene => !!s);
}

function Film({ f }: { f: FilmData }) {
  const scenes = useMemo(() => filmScenes(f), [f]);
  const [at, setAt] = useState(0);
  const [playing, setPlaying] = useState(false);
  const last = scenes.length - 1;
  const index = Math.min(at, last);
  useEffect(() => {
    if (!playing) return;
    if (index >= last) {
      setPlaying(false);
      return;
    }
    const timer = setTimeout(() => setAt(index + 1), SCENE_MS);
    return () => clearTimeout(timer);
  }, [playing, index, last]);
  const scene = scenes[index];
  const play = () => {
    // Played to its end, the film starts again from the first scene.
    if (index >= last) setAt(0);
    setPlaying(!playing);
  };
  return (
    <section className="card film" id="film" data-scene={scene.id} data-playing={playing ? "1" : "0"}>
      <div className="row film-controls">
        <button type="button" id="film-play" onClick={play}>
          {playing ? "Pause" : index >= last ? "Play again" : "Play"}
        </button>
        <button type="button" id="film-prev" disabled={index === 0} onClick={() => setAt(index - 1)}>
          Previous
        </button>
        <button type="button" id="film-next" disabled={index >= last} onClick={() => setAt(index + 1)}>
          Next
        </button>
        <span className="muted" id="film-position">
          Scene {index + 1} of {scenes.length}
        </span>
        <span className="film-dots" role="tablist">
          {scenes.map((s, i) => (
            <button
              key={s.id}
              type="button"
              role="tab"
              aria-selected={i === index}
              title={s.title}
              data-scene={s.id}
              className={i === index ? "film-dot active" : "film-dot"}
              onClick={() => setAt(i)}
            />
          ))}
        </span>
      </div>
      <h2 className="film-scene-title">{scene.title}</h2>
      <div className="film-scene" key={scene.id}>
        {scene.body()}
      </div>
    </section>
  );
}

// The film as a video: the title, the totals, the favourite tanks and maps and, when known, the
// best crew and the career beside these battles.
export function filmVideoScenes(f: FilmData): VideoScene[] {
  const accuracy = f.shots ? ((f.hits ?? 0) / f.shots) * 100 : null;
  const kicker = f.name ?? "Your battles";
  const scenes: VideoScene[] = [
    titleScene(
      3,
      "Your random battles",
      f.name ?? "Your battles",
      `${battlesText(f.battles)} on ${num(f.map_count)} ${f.map_count === 1 ? "map" : "maps"}, up to ${f.last_day || "today"}`,
    ),
    figuresScene(
      4,
      "All in all",
      [
        { label: "Random battles", value: num(f.battles) },
        { label: "Hours in battle", value: num(f.hours, 1) },
        { label: "Days played", value: num(f.days.length), sub: f.last_day ? `last on ${f.last_day}` : undefined },
        { label: "Damage dealt", value: num(f.damage), sub: f.battles ? `${num((f.damage ?? 0) / f.battles)} a battle` : undefined },
        { label: "Win rate", value: pct(f.stats?.winrate) },
        { label: "Shots fired", value: num(f.shots), sub: accuracy !== null ? `${pct(accuracy)} hit` : undefined },
      ],
      kicker,
    ),
    linesScene(
      3,
      "Your favourite tanks",
      f.tanks.slice(0, 6).map((t) => [t.name ?? "?", `${battlesText(t.battles ?? 0)} · ${pct(t.winrate)} won`]),
      "No tanks yet.",
      kicker,
    ),
    linesScene(
      3,
      "Your maps",
      f.map_wr.slice(0, 6).map((m) => [m.name ?? "?", `${battlesText(m.battles ?? 0)} · ${pct(m.winrate)} won`]),
      "No maps yet.",
      kicker,
    ),
  ];
  if (f.crew) {
    scenes.push(
      figuresScene(
        3,
        "Your best crew",
        [
          { label: "Your best platoon", value: (f.crew.names ?? []).map(text).join(", ") },
          { label: "Battles together", value: num(f.crew.battles) },
          { label: "Win rate together", value: pct(f.crew.winrate) },
        ],
        kicker,
      ),
    );
  }
  if (f.career) {
    scenes.push(
      figuresScene(
        3,
        "Against your career",
        [
          { label: "Win rate here", value: pct(f.stats?.winrate) },
          { label: "Career win rate", value: pct(f.career.winrate) },
          { label: "Career battles", value: num(f.career.battles) },
        ],
        kicker,
      ),
    );
  }
  return scenes;
}

function FilmVideo({ f }: { f: FilmData }) {
  // Named after the battles it covers: a film of more battles is a new render.
  const label = (name: string) => {
    const n = Number(name.split("-")[1]);
    return Number.isFinite(n) ? `Film of ${battlesText(n)}` : name;
  };
  return <VideoSection id="film-video" prefix="intro-" name={`intro-${f.battles}-0.mp4`} what="the film" label={label} scenes={() => filmVideoScenes(f)} />;
}

function FilmPage() {
  const film = useCommand<FilmData>("film_data", {});
  return (
    <Show
      answer={film}
      isEmpty={(f) => !f.battles}
      empty="No random battles yet: the film is made from your random battles once their replays are imported."
    >
      {(f) => (
        <>
          <Film f={f} />
          <FilmVideo f={f} />
        </>
      )}
    </Show>
  );
}

export const film: PageModule = { id: "film", title: "Intro film", nav: true, usesFilter: false, Page: FilmPage };
