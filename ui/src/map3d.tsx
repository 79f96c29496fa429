// The battle's 3D map: the ground from `map_terrain`, the scenery from `map_geometry` (gzip VRG1,
// read in the page) and every vehicle's path and place at the battle's chosen moment, drawn with
// three.js (its own bundle, loaded on first use). Without terrain the ground is drawn flat,
// without scenery the map is drawn bare; each says so in one line.
import { useEffect, useRef, useState } from "react";
import { useCommand, type Answer } from "./data";
import { Empty, ErrorBox, Loading, num } from "./ui";
import { decodeScenery, type Scenery } from "./vrg1.js";
import type { BattleMapDrawing, MapVehicle, TerrainGrid } from "./terrain3d";

type Lib = typeof import("./terrain3d");
let loading: Promise<Lib> | null = null;
function loadTerrain3d(): Promise<Lib> {
  if (!loading) loading = import("./terrain3d.js");
  return loading;
}

// Each map's scenery, or why it could not be had, kept while the page stays loaded.
type SceneryAnswer = { ok: true; scenery: Scenery } | { ok: false; error: string };
const sceneries = new Map<string, Promise<SceneryAnswer>>();

function errorOf(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

function useScenery(map: string, bytes: Answer<Uint8Array>): SceneryAnswer | null {
  const [answer, setAnswer] = useState<SceneryAnswer | null>(null);
  useEffect(() => {
    if (bytes.state === "loading") return;
    let live = true;
    let p = sceneries.get(map);
    if (!p) {
      p =
        bytes.state === "error"
          ? Promise.resolve<SceneryAnswer>({ ok: false, error: bytes.error })
          : decodeScenery(bytes.data).then(
              (scenery): SceneryAnswer => ({ ok: true, scenery }),
              (err): SceneryAnswer => ({ ok: false, error: errorOf(err) }),
            );
      sceneries.set(map, p);
    }
    p.then((a) => live && setAnswer(a));
    return () => {
      live = false;
    };
  }, [map, bytes]);
  return answer;
}

type DrawState = "loading" | "drawn" | "no-webgl" | { error: string };

export function Map3D({
  map,
  bounds,
  vehicles,
  time,
}: {
  map: string;
  bounds: [number, number, number] | null;
  vehicles: MapVehicle[];
  time: number;
}) {
  const opened = useRef(performance.now());
  const terrain = useCommand<TerrainGrid>("map_terrain", { map });
  const geometry = useCommand<Uint8Array>("map_geometry", { map });
  const scenery = useScenery(map, geometry);
  const box = useRef<HTMLDivElement>(null);
  const drawing = useRef<BattleMapDrawing | null>(null);
  const [state, setState] = useState<DrawState>("loading");

  const grid =
    terrain.state === "ok" && Array.isArray(terrain.data?.heights) && terrain.data.heights.length > 0 && terrain.data.n > 0
      ? terrain.data
      : null;
  const settled = terrain.state !== "loading" && scenery !== null;

  useEffect(() => {
    if (!settled) return;
    let live = true;
    loadTerrain3d().then(
      (lib) => {
        if (!live || !box.current) return;
        if (!lib.canDraw3d()) {
          setState("no-webgl");
          return;
        }
        try {
          drawing.current = lib.drawBattleMap(box.current, {
            grid,
            scenery: scenery.ok ? scenery.scenery : null,
            bounds,
            vehicles,
          });
          const c = drawing.current.counts;
          const el = box.current;
          el.dataset.objects = String(c.objects);
          el.dataset.sceneryMeshes = String(c.sceneryMeshes);
          el.dataset.sceneryInstances = String(c.sceneryInstances);
          el.dataset.paths = String(c.paths);
          el.dataset.markers = String(c.markers);
          el.dataset.readyMs = (performance.now() - opened.current).toFixed(1);
          setState("drawn");
        } catch (err) {
          setState({ error: errorOf(err) });
        }
      },
      (err) => live && setState({ error: errorOf(err) }),
    );
    return () => {
      live = false;
      drawing.current?.dispose();
      drawing.current = null;
    };
    // The drawing is made once per map and answer; the time only moves its markers.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [settled, grid, scenery, vehicles]);

  useEffect(() => {
    const d = drawing.current;
    const el = box.current;
    if (!d || !el || state !== "drawn") return;
    const started = performance.now();
    const own = d.setTime(time);
    el.dataset.drawMs = (performance.now() - started).toFixed(1);
    el.dataset.time = String(time);
    el.dataset.ownX = own ? own[0].toFixed(2) : "";
    el.dataset.ownZ = own ? own[1].toFixed(2) : "";
  }, [time, state]);

  const facts: string[] = [];
  if (grid) {
    facts.push(
      `${grid.n} × ${grid.n} heights from ${num(grid.chunks)} chunks` +
        (grid.failed ? `, ${num(grid.failed)} unreadable` : "") +
        ` · ${num(grid.min, 1)} to ${num(grid.max, 1)} m`,
    );
  }
  if (scenery?.ok) {
    facts.push(`${num(scenery.scenery.instances.length)} buildings, walls and rocks (${num(scenery.scenery.triangles)} triangles)`);
  }
  facts.push(`${num(vehicles.length)} vehicles`);

  return (
    <>
      {!settled && <Loading what="Loading the map's ground and scenery…" />}
      {state === "no-webgl" && <Empty>This window cannot draw in 3D (no WebGL).</Empty>}
      {typeof state === "object" && <ErrorBox message={state.error} />}
      <div
        className="map3d"
        id="map3d"
        ref={box}
        data-drawn={state === "drawn" ? "1" : "0"}
        data-n={grid ? grid.n : 0}
        hidden={state === "no-webgl" || typeof state === "object"}
      />
      {settled && terrain.state === "error" && (
        <p className="muted" id="map3d-terrain">
          Ground drawn flat: {terrain.error}
        </p>
      )}
      {scenery && !scenery.ok && (
        <p className="muted" id="map3d-scenery">
          Drawn without buildings, walls and rocks: {scenery.error}
        </p>
      )}
      <p className="muted map3d-facts" id="map3d-facts">
        {facts.join(" · ")} · drag to turn, scroll to zoom{" "}
        <button
          type="button"
          className="link"
          id="map3d-reset"
          disabled={state !== "drawn"}
          onClick={() => drawing.current?.resetView()}
        >
          Reset view
        </button>
      </p>
    </>
  );
}
