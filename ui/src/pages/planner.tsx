// The battle planner: a map and mode with recorded positions, its bases, spawns and control point
// over the map picture, the tanks seen with their hit points and damage per minute, the clan's
// members as name suggestions, and the strength of each named player of the plan.
import { useMemo, useState } from "react";
import { invoke } from "../../api.js";
import type { PageModule, PageProps } from "../page";
import { errorText, useCommand } from "../data";
import { Chart } from "../chart";
import { MapPictureUnder, type PlotInset } from "../mappicture";
import { className } from "../labels";
import { Empty, ErrorBox, Loading, Show, Table, num, pct, type Column } from "../ui";
import { MarksPanel } from "../feedback";

interface PlannerMap {
  battles: number;
  gameplay: string;
  map: string;
  name: string;
}
interface PlannerTank {
  dpm: number | null;
  hp: number | null;
  name: string;
  nation: string;
  tank_id: number;
  tier: number;
  type: string;
}
interface PlannerData {
  clan: { members: unknown[] | null; tag: unknown } | null;
  maps: PlannerMap[];
  tanks: PlannerTank[];
}
type Point = [number | null, number | null];
interface MapMeta {
  bases: Record<string, Point[]> | null;
  bounds: [number | null, number | null, number | null] | null;
  control_point: Point | null;
  geometry: string;
  name: string | null;
  spawns: Record<string, Point[]> | null;
}
interface Strength {
  battles: number;
  damage_vs_expected: number | null;
}

// The game's mode identifiers in words.
const MODES: Record<string, string> = {
  ctf: "Standard battle",
  domination: "Encounter battle",
  assault: "Assault",
  assault2: "Assault",
  nations: "Nations battle",
};
function modeName(id: string): string {
  return MODES[id] ?? id;
}

const NATIONS: Record<string, string> = {
  ussr: "USSR",
  germany: "Germany",
  usa: "USA",
  china: "China",
  france: "France",
  uk: "UK",
  japan: "Japan",
  czech: "Czechoslovakia",
  sweden: "Sweden",
  poland: "Poland",
  italy: "Italy",
  intunion: "International Union",
};

const TIERS = ["", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI"];

const TANK_COLUMNS: Column<PlannerTank>[] = [
  { key: "tier", label: "Tier", numeric: true, render: (t) => TIERS[t.tier] ?? String(t.tier) },
  { key: "name", label: "Tank", render: (t) => t.name || "—" },
  { key: "type", label: "Class", render: (t) => className(t.type) },
  { key: "nation", label: "Nation", render: (t) => NATIONS[t.nation] ?? (t.nation || "—") },
  { key: "hp", label: "Hit points", numeric: true, render: (t) => num(t.hp) },
  { key: "dpm", label: "Damage per minute", numeric: true, render: (t) => num(t.dpm) },
];

const MAP_INSET: PlotInset = { left: 10, right: 10, top: 36, bottom: 10 };

// The numbered points of one side ("team1", "team2"), finite ones only.
function sidePoints(groups: Record<string, Point[]> | null, side: string): [number, number][] {
  const points = groups && Array.isArray(groups[side]) ? groups[side] : [];
  return points.filter((p): p is [number, number] => Array.isArray(p) && typeof p[0] === "number" && typeof p[1] === "number");
}

function mapOption(meta: MapMeta, x0: number, z0: number, side: number) {
  const axis = (min: number) => ({ type: "value", min, max: min + side, show: false });
  const point = (name: string, data: [number, number][], color: string, symbol: string, size: number) => ({
    name,
    type: "scatter",
    symbol,
    symbolSize: size,
    itemStyle: { color, borderColor: "#101418", borderWidth: 1.5 },
    data,
  });
  const control = meta.control_point;
  const controlData: [number, number][] =
    control && typeof control[0] === "number" && typeof control[1] === "number" ? [[control[0], control[1]]] : [];
  return {
    tooltip: {
      trigger: "item",
      formatter: (p: { seriesName: string; value: [number, number] }) =>
        `${p.seriesName}: ${num(p.value[0])} m east, ${num(p.value[1])} m north`,
    },
    legend: { top: 0 },
    grid: { ...MAP_INSET },
    xAxis: axis(x0),
    yAxis: axis(z0),
    series: [
      point("Team 1 base", sidePoints(meta.bases, "team1"), "#4cc38a", "rect", 22),
      point("Team 2 base", sidePoints(meta.bases, "team2"), "#e5534b", "rect", 22),
      point("Team 1 spawns", sidePoints(meta.spawns, "team1"), "#4cc38a", "circle", 12),
      point("Team 2 spawns", sidePoints(meta.spawns, "team2"), "#e5534b", "circle", 12),
      point("Control point", controlData, "#f0a430", "diamond", 22),
    ].filter((series) => series.data.length > 0),
  };
}

function MapView({ map, meta }: { map: PlannerMap; meta: MapMeta }) {
  const b = meta.bounds;
  const square = b && typeof b[0] === "number" && typeof b[1] === "number" && typeof b[2] === "number" && b[2] > 0;
  const option = useMemo(
    () => (square ? mapOption(meta, b[0] as number, b[1] as number, b[2] as number) : null),
    [meta, square, b],
  );
  const bases = sidePoints(meta.bases, "team1").length + sidePoints(meta.bases, "team2").length;
  const spawns = sidePoints(meta.spawns, "team1").length + sidePoints(meta.spawns, "team2").length;
  return (
    <>
      <p className="muted" id="planner-map-line">
        {meta.name ?? map.name} · {modeName(map.gameplay)} · {num(map.battles)} {map.battles === 1 ? "battle" : "battles"}{" "}
        with recorded positions
        {square ? ` · ${num(b[2])} m square` : ""}
        {bases + spawns > 0 ? ` · ${num(bases)} bases, ${num(spawns)} spawn points` : ""}
      </p>
      {!option ? (
        <Empty>This map's square is not known yet: run "Read from game" in Settings.</Empty>
      ) : bases + spawns + (meta.control_point ? 1 : 0) === 0 ? (
        <Empty>No bases or spawn points are known for this map and mode yet: run "Read from game" in Settings.</Empty>
      ) : (
        <div className="heat-square">
          <MapPictureUnder map={map.map} inset={MAP_INSET} id="planner-picture">
            <Chart id="planner-map" option={option} height={520} />
          </MapPictureUnder>
        </div>
      )}
    </>
  );
}

const STRENGTH_COLUMNS: Column<{ name: string; s: Strength | null }>[] = [
  { key: "name", label: "Player" },
  { key: "battles", label: "Battles stored", numeric: true, value: (r) => r.s?.battles, render: (r) => num(r.s?.battles) },
  {
    key: "damage_vs_expected",
    label: "Damage against expected",
    numeric: true,
    value: (r) => r.s?.damage_vs_expected,
    render: (r) => pct(r.s?.damage_vs_expected, 0),
  },
];

function Players({ members }: { members: string[] }) {
  const [names, setNames] = useState<string[]>([]);
  const [typed, setTyped] = useState("");
  const strength = useCommand<Record<string, Strength>>("planner_strength", names.length ? { names } : null);
  const add = () => {
    const name = typed.trim();
    if (name && !names.includes(name)) setNames([...names, name]);
    setTyped("");
  };
  return (
    <section className="card" id="planner-players">
      <h2>Players of the plan</h2>
      <form
        className="row"
        onSubmit={(e) => {
          e.preventDefault();
          add();
        }}
      >
        <label>
          Name{" "}
          <input name="planner-name" list="planner-members" value={typed} onChange={(e) => setTyped(e.target.value)} />
        </label>
        <datalist id="planner-members">
          {members.map((m) => (
            <option key={m} value={m} />
          ))}
        </datalist>
        <button type="submit" id="planner-add" disabled={!typed.trim()}>
          Add
        </button>
        {names.length > 0 && (
          <button type="button" onClick={() => setNames([])}>
            Clear
          </button>
        )}
      </form>
      {!names.length ? (
        <Empty>Add the players of the plan by name to see how strong each has been in your stored battles.</Empty>
      ) : (
        <Show answer={strength}>
          {(s) => (
            <>
              <Table
                rows={names.map((name) => ({ name, s: s[name] ?? null }))}
                columns={STRENGTH_COLUMNS}
                rowKey={(r) => r.name}
                className="planner-strength"
              />
              <p className="muted">
                Damage against expected: the player's damage in all stored battles against the expected damage of the tanks
                they drove, in percent (100 % is an average player).
              </p>
            </>
          )}
        </Show>
      )}
    </section>
  );
}

function Generate({ map, gameplay }: { map: string; gameplay: string }) {
  const [run, setRun] = useState<{ state: "idle" | "loading" } | { state: "error"; error: string } | { state: "ok" }>({
    state: "idle",
  });
  const generate = async () => {
    setRun({ state: "loading" });
    try {
      await invoke("planner_generate", { req: { map, gameplay } });
      setRun({ state: "ok" });
    } catch (err) {
      setRun({ state: "error", error: errorText(err) });
    }
  };
  return (
    <div id="planner-generate">
      <div className="row">
        <button type="button" id="planner-generate-button" disabled={run.state === "loading"} onClick={() => void generate()}>
          Generate
        </button>
        <span className="muted">Lets the plan play out on this map.</span>
      </div>
      {run.state === "loading" ? <Loading what="Generating the plan…" /> : run.state === "error" ? <ErrorBox message={run.error} /> : null}
    </div>
  );
}

function Clan({ clan }: { clan: PlannerData["clan"] }) {
  const members = (clan?.members ?? []).filter((m): m is string => typeof m === "string");
  return (
    <section className="card" id="planner-clan">
      <h2>Clan{clan && typeof clan.tag === "string" ? ` [${clan.tag}]` : ""}</h2>
      {!clan ? (
        <Empty>No clan roster stored yet: Sync clan on the Clan page loads it from Wargaming.</Empty>
      ) : !members.length ? (
        <Empty>The clan has no members listed.</Empty>
      ) : (
        <p id="planner-clan-members">
          {num(members.length)} {members.length === 1 ? "member" : "members"}, offered as names: {members.join(", ")}
        </p>
      )}
    </section>
  );
}

// The user's marks on the scenarios of the plan of this map and mode.
function PlanMarks({ map }: { map: PlannerMap }) {
  const plan = `${map.map}/${map.gameplay}`;
  const [scenario, setScenario] = useState("Main plan");
  return (
    <MarksPanel
      id="planner-marks"
      title="Your marks on this plan"
      list={{ plan }}
      subject={{ plan, scenario: scenario.trim() }}
      empty="No marks on this plan yet: mark a scenario good or bad above."
      describe={(m) => m.scenario || "—"}
    >
      <div className="row" id="planner-scenario">
        <label>
          Scenario{" "}
          <input name="planner-scenario" value={scenario} maxLength={100} onChange={(e) => setScenario(e.target.value)} />
        </label>
        <span className="muted">
          {map.name} · {modeName(map.gameplay)}: a new mark is about this scenario.
        </span>
      </div>
    </MarksPanel>
  );
}

function PlannerView({ d, route, setParams }: { d: PlannerData } & Pick<PageProps, "route" | "setParams">) {
  const chosen =
    d.maps.find((m) => m.map === route.params.planner_map && m.gameplay === route.params.planner_mode) ?? d.maps[0];
  const meta = useCommand<MapMeta>("planner_meta", chosen ? { map: chosen.map, gameplay: chosen.gameplay } : null);
  const members = (d.clan?.members ?? []).filter((m): m is string => typeof m === "string");
  return (
    <>
      {!chosen ? (
        <Empty>No battles with recorded positions yet: the planner's maps come from replays with their battle recording.</Empty>
      ) : (
        <section className="card" id="planner-map-card">
          <div className="row">
            <label>
              Map{" "}
              <select
                name="planner-map"
                value={`${chosen.map}\u0000${chosen.gameplay}`}
                onChange={(e) => {
                  const [map, mode] = e.target.value.split("\u0000");
                  setParams({ planner_map: map, planner_mode: mode });
                }}
              >
                {d.maps.map((m) => (
                  <option key={`${m.map}\u0000${m.gameplay}`} value={`${m.map}\u0000${m.gameplay}`}>
                    {m.name} · {modeName(m.gameplay)} ({num(m.battles)})
                  </option>
                ))}
              </select>
            </label>
          </div>
          <Show answer={meta}>{(m) => <MapView map={chosen} meta={m} />}</Show>
          <Generate map={chosen.map} gameplay={chosen.gameplay} />
        </section>
      )}
      {chosen && <PlanMarks map={chosen} />}
      <Players members={members} />
      <section className="card" id="planner-tanks">
        <h2>Tanks</h2>
        {d.tanks.length ? (
          <Table rows={d.tanks} columns={TANK_COLUMNS} rowKey={(t) => t.tank_id} className="planner-tanks" />
        ) : (
          <Empty>No tanks to pick yet: the tanks seen in your battles are listed once "Read from game" in Settings has read the tank list.</Empty>
        )}
      </section>
      <Clan clan={d.clan} />
    </>
  );
}

function PlannerPage({ route, setParams }: PageProps) {
  const data = useCommand<PlannerData>("planner_data", {});
  return <Show answer={data}>{(d) => <PlannerView d={d} route={route} setParams={setParams} />}</Show>;
}

export const planner: PageModule = { id: "planner", title: "Battle planner", nav: true, usesFilter: false, Page: PlannerPage };
