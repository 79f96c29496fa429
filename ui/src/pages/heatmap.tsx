// The heat map: one layer (presence, win rate, deaths, damage…) of the chosen map over the map's
// square, for the filter's battles.
import { useMemo } from "react";
import type { PageModule, PageProps } from "../page";
import { useCommand } from "../data";
import { Chart } from "../chart";
import { MapPictureUnder, useMapPicture, type PlotInset } from "../mappicture";
import { Empty, Show, num, pct } from "../ui";

export const LAYERS: [string, string][] = [
  ["presence", "Where you drive"],
  ["winrate", "Win rate by place"],
  ["ally", "Allies"],
  ["enemy", "Enemies"],
  ["damage_to", "Where you deal damage"],
  ["damage_from", "Where damage comes from"],
  ["damage_taken", "Where you take damage"],
  ["shots_taken", "Shots taken"],
  ["deaths", "Deaths"],
];

export interface Heat {
  battles: number;
  cells: [number, number, number | null, number | null][];
  grid: number;
  map: string;
  map_display?: string | null;
  layer?: string;
  bounds?: [number, number, number];
  // Driven paths: the user's own, then the Tomato archive's routes (`source` "tomato"), each point
  // [t, x, z] in world metres.
  paths?: { arena_id: string; result?: string; source?: string; pts: [number, number | null, number | null][] }[];
}

// Which paths the map draws: none, the user's own, or the own ones and the Tomato routes.
const PATHS: [string, string][] = [
  ["", "No paths"],
  ["own", "Your paths"],
  ["all", "Your paths and Tomato routes"],
];
const PATH_COUNT = 15;

// A path as a line over the grid: world metres to cell units of the square.
function pathSeries(h: Heat) {
  if (!h.bounds || !h.paths) return [];
  const [x0, z0, size] = h.bounds;
  const scale = size > 0 ? h.grid / size : 0;
  return h.paths.map((p) => {
    const tomato = p.source === "tomato";
    return {
      name: tomato ? "Tomato route" : "Your path",
      type: "line",
      xAxisIndex: 1,
      yAxisIndex: 1,
      showSymbol: false,
      silent: true,
      lineStyle: { width: tomato ? 1 : 2, type: tomato ? "dashed" : "solid", color: tomato ? "#e0e0e0" : "#ffd24a", opacity: 0.8 },
      data: p.pts
        .filter((q) => q[1] !== null && q[2] !== null)
        .map((q) => [((q[1] as number) - x0) * scale, ((q[2] as number) - z0) * scale]),
    };
  });
}

// The plotting area of the heat chart, where the map picture lies.
export const HEAT_INSET: PlotInset = { left: 10, right: 10, top: 10, bottom: 60 };

export function heatOption(h: Heat, overPicture: boolean) {
  const max = h.cells.reduce((m, c) => Math.max(m, c[2] ?? 0), 0);
  const axis = { type: "category", data: Array.from({ length: h.grid }, (_, i) => i), show: false };
  const winrate = h.layer === "winrate";
  const layerName = LAYERS.find(([id]) => id === h.layer)?.[1] ?? "";
  return {
    tooltip: {
      trigger: "item",
      // The cell's figure rounded, with its unit.
      formatter: (p: { seriesIndex?: number; value?: unknown }) => {
        if (p.seriesIndex !== 0 || !Array.isArray(p.value)) return "";
        const v = p.value[2];
        return `${layerName}: ${winrate ? pct(v) : num(v, typeof v === "number" && v < 10 ? 1 : 0)}`;
      },
    },
    grid: { ...HEAT_INSET },
    xAxis: [axis, { type: "value", min: 0, max: h.grid, show: false }],
    yAxis: [{ ...axis, inverse: false }, { type: "value", min: 0, max: h.grid, show: false }],
    visualMap: {
      seriesIndex: 0,
      min: 0,
      max: h.layer === "winrate" ? 100 : max || 1,
      calculable: true,
      orient: "horizontal",
      left: "center",
      bottom: 5,
      // Win rates run from red (lost) through yellow (even) to green (won); the other layers
      // from few to many.
      inRange: {
        color: winrate ? ["#d9534f", "#f0a430", "#e8d44d", "#7fc35a", "#2e9e5b"] : ["#1b2a4a", "#2f6bb0", "#4cc38a", "#f0a430", "#e5534b"],
      },
      formatter: (v: number) => (winrate ? pct(v, 0) : num(v)),
    },
    series: [
      {
        name: h.layer ?? "",
        type: "heatmap",
        data: h.cells.map((c) => [c[0], c[1], c[2]]),
        // Over the map picture the ground shows through the layer.
        itemStyle: { opacity: overPicture ? 0.72 : 1 },
      },
      ...pathSeries(h),
    ],
  };
}

function HeatView({ h }: { h: Heat }) {
  const picture = useMapPicture(h.bounds ? h.map : null);
  const overPicture = picture.state === "ok" && typeof picture.data === "string";
  const option = useMemo(() => heatOption(h, overPicture), [h, overPicture]);
  if (!h.bounds) return <Empty>This map's square is not known yet: run "Read from game" in Settings.</Empty>;
  if (!h.cells.length && !h.paths?.length) {
    const shots = ["damage_to", "damage_from", "damage_taken", "shots_taken"].includes(h.layer ?? "");
    return (
      <Empty>
        {shots
          ? "No shots on this map for the filter: this layer is drawn from the shots read out of the replays' recorded battles, and none of these battles has them."
          : "No data of this layer on this map for the filter: it is drawn from the positions recorded in your replays."}
      </Empty>
    );
  }
  const routes = h.paths?.filter((p) => p.source === "tomato").length ?? 0;
  const own = (h.paths?.length ?? 0) - routes;
  return (
    <>
      <p className="muted">
        {h.map_display ?? h.map} · {num(h.battles)} {h.battles === 1 ? "battle" : "battles"}
        {h.paths !== undefined && h.paths.length > 0 && (
          <span id="heat-paths">
            {" "}
            · {num(own)} of your paths{routes > 0 ? ` · ${num(routes)} Tomato routes` : ""}
          </span>
        )}
      </p>
      <div className="heat-square">
        <MapPictureUnder map={h.map} inset={HEAT_INSET} id="heatmap-picture">
          <Chart id="heatmap" option={option} height={640} />
        </MapPictureUnder>
      </div>
    </>
  );
}

function HeatmapPage({ route, filter, setParams }: PageProps) {
  const maps = useCommand<{ maps?: { map_name: string; map_display?: string }[] }>("maps", { filter });
  const list = maps.state === "ok" ? maps.data?.maps ?? [] : [];
  // The page's own parameter: "map" is the filter's key, which the route keeps apart.
  const map = route.params.heat_map ?? filter.map ?? list[0]?.map_name ?? "";
  const layer = route.params.layer ?? "presence";
  const paths = route.params.paths ?? "";
  const opts = paths ? { paths: PATH_COUNT, ext: paths === "all" } : undefined;
  const heat = useCommand<Heat>("heatmap", map ? { filter, map, layer, grid: 64, ...(opts ? { opts } : {}) } : null);
  return (
    <>
      <div className="row">
        <label>
          Map{" "}
          <select name="heat-map" value={map} onChange={(e) => setParams({ heat_map: e.target.value })}>
            {!list.some((m) => m.map_name === map) && map && <option value={map}>{map}</option>}
            {list.map((m) => (
              <option key={m.map_name} value={m.map_name}>
                {m.map_display ?? m.map_name}
              </option>
            ))}
          </select>
        </label>
        <label>
          Layer{" "}
          <select name="heat-layer" value={layer} onChange={(e) => setParams({ layer: e.target.value })}>
            {LAYERS.map(([id, name]) => (
              <option key={id} value={id}>
                {name}
              </option>
            ))}
          </select>
        </label>
        <label>
          Paths{" "}
          <select name="heat-paths" value={paths} onChange={(e) => setParams({ paths: e.target.value || undefined })}>
            {PATHS.map(([id, name]) => (
              <option key={id} value={id}>
                {name}
              </option>
            ))}
          </select>
        </label>
      </div>
      {maps.state !== "ok" ? (
        <Show answer={maps}>{() => null}</Show>
      ) : !map ? (
        <Empty>No battles for this filter yet.</Empty>
      ) : (
        <Show answer={heat}>{(h) => <HeatView h={h} />}</Show>
      )}
    </>
  );
}

export const heatmap: PageModule = { id: "heatmap", title: "Heat map", nav: true, usesFilter: true, Page: HeatmapPage };
