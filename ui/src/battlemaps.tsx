// The battle detail's playback: every vehicle's track, side and death read once from the
// battle's answer, the shared moment of the 2D map, the 3D map and the timeline, and the 2D map at
// that moment (each vehicle's whole path faint, its last 30 s drawn, its place marked, the places
// of deaths crossed).
import { useMemo, useSyncExternalStore } from "react";
import "./battlemaps.css";
import { Chart } from "./chart";
import { Map3D } from "./map3d";
import { MapPictureUnder, type PlotInset } from "./mappicture";
import {
  SIDE_COLOURS,
  TRAIL_SECONDS,
  deathsOf,
  groupTracks,
  positionAt,
  sideOf,
  timeRange,
  trailAt,
} from "./playback.js";
import type { MapVehicle } from "./terrain3d";
import { trackSeries } from "./tracks.js";
import { TimeSlider, battleClock, type Playback } from "./timeslider";

export interface PlaybackSource {
  players: { vehicle_id: number; team: number; name: string }[];
  events: { kind: string; t: number; vehicle_id: number; x?: number; z?: number }[];
  tracks: [number, number, number, number][];
  bounds: [number, number, number] | null;
  my_vehicle_id: number | null;
  team: number | undefined;
}

// The moment shown, kept outside the page's state so that a move of the slider draws only the
// maps, the timeline and the sliders again.
class PlaybackStore {
  private value: Playback;
  private listeners = new Set<() => void>();
  constructor(value: Playback) {
    this.value = value;
  }
  get = (): Playback => this.value;
  set = (p: Playback): void => {
    this.value = p;
    for (const l of this.listeners) l();
  };
  subscribe = (l: () => void): (() => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };
}

export interface BattlePlayback {
  source: PlaybackSource;
  vehicles: (MapVehicle & { name: string })[];
  range: [number, number];
  store: PlaybackStore;
}

function usePlayback(p: BattlePlayback): Playback {
  return useSyncExternalStore(p.store.subscribe, p.store.get);
}

export function useBattlePlayback(d: PlaybackSource): BattlePlayback {
  return useMemo(() => {
    const byVehicle = groupTracks(d.tracks);
    const deaths = deathsOf(d.events, byVehicle);
    const teamOf = new Map<number, number>();
    const names = new Map<number, string>();
    for (const p of d.players) {
      teamOf.set(p.vehicle_id, p.team);
      names.set(p.vehicle_id, p.name);
    }
    const vehicles = [...byVehicle.entries()].map(([id, track]) => ({
      id,
      name: names.get(id) ?? String(id),
      side: sideOf(id, d.my_vehicle_id, teamOf, d.team),
      track,
      death: deaths.get(id) ?? null,
    }));
    const range = timeRange(byVehicle);
    return { source: d, vehicles, range, store: new PlaybackStore({ time: range[1], playing: false, speed: 5 }) };
  }, [d]);
}

export function BattleTimeSlider({ p, id }: { p: BattlePlayback; id: string }) {
  const value = usePlayback(p);
  if (p.range[1] <= p.range[0]) return null;
  return <TimeSlider id={id} range={p.range} value={value} onChange={p.store.set} />;
}

// The plotting area of the tracks chart, where the map picture lies.
const TRACKS_INSET: PlotInset = { left: 40, right: 20, top: 20, bottom: 30 };

function mapOption(p: BattlePlayback, bounds: [number, number, number] | null, t: number) {
  const axis = (i: 0 | 1) =>
    bounds
      ? { type: "value", min: bounds[i], max: bounds[i] + bounds[2], splitLine: { show: false } }
      : { type: "value", scale: true, splitLine: { show: false } };
  // Every vehicle's whole path, faint, one line per side; then each side's last seconds, the
  // user's own last so that they lie over the others, and every place.
  const src = p.source;
  const sides = ["ally", "enemy", "own"] as const;
  const colourOf = (side: (typeof sides)[number]) => SIDE_COLOURS[side];
  const paths = trackSeries(src.tracks, src.players, src.my_vehicle_id, src.team);
  const series: object[] = sides.map((side) => ({
    name: side,
    type: "line",
    data: paths.filter((line) => line.color === colourOf(side)).flatMap((line) => [...line.data, null]),
    showSymbol: false,
    silent: true,
    connectNulls: false,
    lineStyle: { width: side === "own" ? 1.5 : 1, opacity: 0.25 },
    color: colourOf(side),
  }));
  const trails: Record<string, ([number, number] | null)[]> = { ally: [], enemy: [], own: [] };
  const places: Record<string, [number, number, string][]> = { ally: [], enemy: [], own: [], dead: [] };
  for (const v of p.vehicles) {
    const died = !!v.death && t >= v.death.t;
    const dead = died && v.death!.final;
    if (!dead) trails[v.side].push(...trailAt(v.track, t, TRAIL_SECONDS), null);
    const at = dead ? ([v.death!.x, v.death!.z] as [number, number]) : positionAt(v.track, t);
    if (died && !dead) places.dead.push([v.death!.x, v.death!.z, v.name]);
    if (at) places[dead ? "dead" : v.side].push([at[0], at[1], v.name]);
  }
  for (const side of sides) {
    series.push({
      name: side,
      type: "line",
      data: trails[side],
      showSymbol: false,
      silent: true,
      connectNulls: false,
      lineStyle: { width: side === "own" ? 3 : 1.8, opacity: side === "own" ? 1 : 0.9 },
      color: colourOf(side),
    });
  }
  const marker = (name: string, data: [number, number, string][], colour: string, symbol: string, size: number) => ({
    name,
    type: "scatter",
    data,
    symbol,
    symbolSize: size,
    itemStyle: { color: colour, borderColor: "#0e1116", borderWidth: 1 },
    z: name === "You" ? 5 : 4,
    tooltip: { formatter: (x: { data: [number, number, string] }) => x.data[2] },
  });
  series.push(marker("Destroyed", places.dead, "#8b8f96", "path://M2 0L5 3L8 0L10 2L7 5L10 8L8 10L5 7L2 10L0 8L3 5L0 2Z", 11));
  series.push(marker("Allies", places.ally, SIDE_COLOURS.ally, "circle", 9));
  series.push(marker("Enemies", places.enemy, SIDE_COLOURS.enemy, "circle", 9));
  series.push(marker("You", places.own, SIDE_COLOURS.own, "diamond", 14));
  return {
    tooltip: { trigger: "item" },
    grid: { ...TRACKS_INSET },
    xAxis: axis(0),
    yAxis: axis(1),
    series,
  };
}

// The 2D map at the playback's moment; `data-own-x`/`data-own-z` give the user's marker's place.
export function BattleMap2D({
  p,
  map,
  bounds,
}: {
  p: BattlePlayback;
  map: string;
  bounds: [number, number, number] | null;
}) {
  const t = usePlayback(p).time;
  const option = useMemo(() => mapOption(p, bounds, t), [p, bounds, t]);
  const own = p.vehicles.find((v) => v.side === "own");
  const dead = !!own?.death && own.death.final && t >= own.death.t;
  const at = own ? (dead ? [own.death!.x, own.death!.z] : positionAt(own.track, t)) : null;
  const chart = <Chart id="tracks" option={option} height={520} />;
  return (
    <div
      id="map2d"
      data-time={t}
      data-own-x={at ? at[0].toFixed(2) : ""}
      data-own-z={at ? at[1].toFixed(2) : ""}
      data-clock={battleClock(t)}
    >
      {bounds ? (
        // The picture covers the map's square, which the axes span exactly.
        <MapPictureUnder map={map} inset={TRACKS_INSET} id="tracks-picture">
          {chart}
        </MapPictureUnder>
      ) : (
        chart
      )}
    </div>
  );
}

export function BattleMap3D({ p, map, bounds }: { p: BattlePlayback; map: string; bounds: [number, number, number] | null }) {
  return <Map3D map={map} bounds={bounds} vehicles={p.vehicles} time={usePlayback(p).time} />;
}

// The timeline of the battle with a line at the moment shown.
export function BattleTimeline<T extends { series: object[] }>({ p, option, id }: { p: BattlePlayback; option: T; id: string }) {
  const t = usePlayback(p).time;
  const marked = useMemo(() => withTimeMark(option, t), [option, t]);
  return <Chart id={id} option={marked} height={240} />;
}

// The timeline's option with a line at the playback's moment.
function withTimeMark<T extends { series: object[] }>(option: T, t: number): T {
  if (!option.series.length) return option;
  const [first, ...rest] = option.series;
  return {
    ...option,
    series: [
      {
        ...first,
        markLine: {
          symbol: "none",
          silent: true,
          label: { formatter: battleClock(t) },
          lineStyle: { color: "#c9d1d9", type: "dashed" },
          data: [{ xAxis: t }],
        },
      },
      ...rest,
    ],
  };
}
