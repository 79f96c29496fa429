// The battle detail's playback: every vehicle's track, side and death read once from the
// battle's answer, the shared moment of the 2D map, the 3D map and the timeline, and the 2D map at
// that moment (each vehicle's whole path faint, its last 30 s drawn, its place marked, the places
// of deaths crossed). A move of the slider draws only the moment: the charts stay as drawn.
import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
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

// The square the 2D map spans (x0, z0, side in metres): the map's bounds, else the tracks' own
// extent.
function extentOf(p: BattlePlayback, bounds: [number, number, number] | null): [number, number, number] {
  if (bounds) return bounds;
  let lo = [Infinity, Infinity];
  let hi = [-Infinity, -Infinity];
  for (const v of p.vehicles) {
    for (let i = 0; i < v.track.t.length; i++) {
      lo = [Math.min(lo[0], v.track.x[i]), Math.min(lo[1], v.track.z[i])];
      hi = [Math.max(hi[0], v.track.x[i]), Math.max(hi[1], v.track.z[i])];
    }
  }
  if (!(lo[0] <= hi[0])) return [-500, -500, 1000];
  const side = Math.max(hi[0] - lo[0], hi[1] - lo[1], 10) * 1.05;
  return [(lo[0] + hi[0]) / 2 - side / 2, (lo[1] + hi[1]) / 2 - side / 2, side];
}

// The chart under the moving layer: every vehicle's whole path, faint (with its name on hover),
// the user's own last; it is drawn once per battle.
function pathsOption(p: BattlePlayback, extent: [number, number, number]) {
  const axis = (i: 0 | 1) => ({ type: "value", min: extent[i], max: extent[i] + extent[2], splitLine: { show: false } });
  const src = p.source;
  const series = trackSeries(src.tracks, src.players, src.my_vehicle_id, src.team).map((line) => ({
    ...line,
    lineStyle: { ...line.lineStyle, opacity: 0.3 },
  }));
  return {
    tooltip: { trigger: "item" },
    grid: { ...TRACKS_INSET },
    xAxis: { ...axis(0), axisLine: { onZero: false } },
    yAxis: { ...axis(1), axisLine: { onZero: false } },
    series,
  };
}

// Sizes a canvas to its box (device pixels) and gives its 2D context in CSS pixels, or null.
function preparedCanvas(canvas: HTMLCanvasElement): CanvasRenderingContext2D | null {
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  if (!w || !h) return null;
  const ratio = window.devicePixelRatio || 1;
  if (canvas.width !== Math.round(w * ratio) || canvas.height !== Math.round(h * ratio)) {
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
  }
  const g = canvas.getContext("2d");
  if (!g) return null;
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, w, h);
  return g;
}

// The moving layer at `t`: each side's last seconds (the user's own last, over the others), every
// place, and a cross where a vehicle died.
function drawMoment(canvas: HTMLCanvasElement, p: BattlePlayback, extent: [number, number, number], t: number) {
  const g = preparedCanvas(canvas);
  if (!g) return;
  const w = canvas.clientWidth - TRACKS_INSET.left - TRACKS_INSET.right;
  const h = canvas.clientHeight - TRACKS_INSET.top - TRACKS_INSET.bottom;
  const px = (x: number) => TRACKS_INSET.left + ((x - extent[0]) / extent[2]) * w;
  const pz = (z: number) => TRACKS_INSET.top + (1 - (z - extent[1]) / extent[2]) * h;
  g.save();
  g.beginPath();
  g.rect(TRACKS_INSET.left, TRACKS_INSET.top, w, h);
  g.clip();
  const ordered = [...p.vehicles].sort((a, b) => (a.side === "own" ? 1 : 0) - (b.side === "own" ? 1 : 0));
  const cross = (x: number, z: number) => {
    const cx = px(x);
    const cz = pz(z);
    g.strokeStyle = "#0e1116";
    g.lineWidth = 4;
    g.beginPath();
    g.moveTo(cx - 5, cz - 5);
    g.lineTo(cx + 5, cz + 5);
    g.moveTo(cx + 5, cz - 5);
    g.lineTo(cx - 5, cz + 5);
    g.stroke();
    g.strokeStyle = "#a4a9b1";
    g.lineWidth = 2;
    g.stroke();
  };
  for (const v of ordered) {
    const own = v.side === "own";
    const colour = SIDE_COLOURS[v.side];
    const died = !!v.death && t >= v.death.t;
    const dead = died && v.death!.final;
    if (died) cross(v.death!.x, v.death!.z);
    if (dead) continue;
    g.strokeStyle = colour;
    g.lineWidth = own ? 3 : 1.8;
    g.globalAlpha = own ? 1 : 0.9;
    g.beginPath();
    let pen = false;
    for (const pt of trailAt(v.track, t, TRAIL_SECONDS)) {
      if (!pt) {
        pen = false;
        continue;
      }
      if (pen) g.lineTo(px(pt[0]), pz(pt[1]));
      else g.moveTo(px(pt[0]), pz(pt[1]));
      pen = true;
    }
    g.stroke();
    g.globalAlpha = 1;
    const at = positionAt(v.track, t);
    if (!at) continue;
    const x = px(at[0]);
    const z = pz(at[1]);
    g.fillStyle = colour;
    g.strokeStyle = "#0e1116";
    g.lineWidth = 1.5;
    g.beginPath();
    if (own) {
      g.moveTo(x, z - 8);
      g.lineTo(x + 7, z);
      g.lineTo(x, z + 8);
      g.lineTo(x - 7, z);
      g.closePath();
    } else g.arc(x, z, 4.5, 0, Math.PI * 2);
    g.fill();
    g.stroke();
  }
  g.restore();
}

// The 2D map at the playback's moment: the paths drawn once by the chart, the moment on a layer
// of its own over it, so that moving the slider draws only that layer. `data-own-x`/`data-own-z`
// give the user's marker's place.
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
  const extent = useMemo(() => extentOf(p, bounds), [p, bounds]);
  const option = useMemo(() => pathsOption(p, extent), [p, extent]);
  const layer = useRef<HTMLCanvasElement>(null);
  const latest = useRef(t);
  latest.current = t;
  useEffect(() => {
    const c = layer.current;
    if (c) drawMoment(c, p, extent, t);
  }, [p, extent, t]);
  useEffect(() => {
    const c = layer.current;
    if (!c) return;
    const observer = new ResizeObserver(() => drawMoment(c, p, extent, latest.current));
    observer.observe(c);
    return () => observer.disconnect();
  }, [p, extent]);
  const own = p.vehicles.find((v) => v.side === "own");
  const dead = !!own?.death && own.death.final && t >= own.death.t;
  const at = own ? (dead ? [own.death!.x, own.death!.z] : positionAt(own.track, t)) : null;
  const chart = (
    <div className="map2d-stack">
      <Chart id="tracks" option={option} height={520} />
      <canvas className="map2d-moment" ref={layer} aria-hidden="true" />
    </div>
  );
  return (
    <div
      id="map2d"
      className="map2d"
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
      <p className="map-legend" id="tracks-legend">
        <span>
          <i className="diamond" style={{ background: SIDE_COLOURS.own }} />
          You
        </span>
        <span>
          <i style={{ background: SIDE_COLOURS.ally }} />
          Allies
        </span>
        <span>
          <i style={{ background: SIDE_COLOURS.enemy }} />
          Enemies
        </span>
        <span>
          <b aria-hidden="true">✕</b> destroyed
        </span>
        <span className="muted">bright lines: the last {TRAIL_SECONDS} s · axes in metres</span>
      </p>
    </div>
  );
}

export function BattleMap3D({ p, map, bounds }: { p: BattlePlayback; map: string; bounds: [number, number, number] | null }) {
  return <Map3D map={map} bounds={bounds} vehicles={p.vehicles} time={usePlayback(p).time} />;
}

// The timeline of the battle, drawn once, with a line at the moment shown laid over it.
export function BattleTimeline<T extends { series: object[]; xAxis: object; grid: { left: number; right: number; top: number; bottom: number } }>({
  p,
  option,
  id,
}: {
  p: BattlePlayback;
  option: T;
  id: string;
}) {
  const t = usePlayback(p).time;
  const lo = Math.min(0, Math.floor(p.range[0]));
  const hi = Math.max(Math.ceil(p.range[1]), 1);
  const fixed = useMemo(
    () => ({ ...option, xAxis: { ...option.xAxis, min: lo, max: hi, axisLabel: { showMinLabel: false, showMaxLabel: false } } }),
    [option, lo, hi],
  );
  const share = Math.min(Math.max((t - lo) / (hi - lo), 0), 1);
  const { left, right, top, bottom } = option.grid;
  return (
    <div className="timeline-stack">
      <Chart id={id} option={fixed} height={240} />
      <div
        className="time-mark"
        id={`${id}-time`}
        style={{ left: `calc(${left}px + (100% - ${left + right}px) * ${share.toFixed(5)})`, top, bottom }}
      >
        <span className="mono">{battleClock(t)}</span>
      </div>
    </div>
  );
}
