// The battle's 3D map: the ground of the map from `map_terrain`, drawn with three.js (its own
// bundle, loaded on first use). Loading, empty and error states as every answer has them.
import { useEffect, useRef, useState } from "react";
import { useCommand } from "./data";
import { Empty, ErrorBox, Loading, Show, num } from "./ui";
import type { TerrainDrawing, TerrainGrid } from "./terrain3d";

type Lib = typeof import("./terrain3d");
let loading: Promise<Lib> | null = null;
function loadTerrain3d(): Promise<Lib> {
  if (!loading) loading = import("./terrain3d.js");
  return loading;
}

function Ground({ grid }: { grid: TerrainGrid }) {
  const box = useRef<HTMLDivElement>(null);
  const [state, setState] = useState<"loading" | "drawn" | "no-webgl" | { error: string }>("loading");

  useEffect(() => {
    let live = true;
    let drawing: TerrainDrawing | null = null;
    loadTerrain3d().then(
      (lib) => {
        if (!live || !box.current) return;
        if (!lib.canDraw3d()) {
          setState("no-webgl");
          return;
        }
        try {
          drawing = lib.drawTerrain(box.current, grid);
          setState("drawn");
        } catch (err) {
          setState({ error: String(err) });
        }
      },
      (err) => live && setState({ error: String(err) }),
    );
    return () => {
      live = false;
      drawing?.dispose();
    };
  }, [grid]);

  return (
    <>
      {state === "loading" && <Loading what="Drawing the ground…" />}
      {state === "no-webgl" && <Empty>This window cannot draw in 3D (no WebGL).</Empty>}
      {typeof state === "object" && <ErrorBox message={state.error} />}
      <div
        className="map3d"
        id="map3d"
        ref={box}
        data-drawn={state === "drawn" ? "1" : "0"}
        data-n={grid.n}
        hidden={state === "no-webgl" || typeof state === "object"}
      />
      <p className="muted" id="map3d-facts">
        {grid.n} × {grid.n} heights from {num(grid.chunks)} chunks
        {grid.failed ? `, ${num(grid.failed)} unreadable` : ""} · {num(grid.min, 1)} to {num(grid.max, 1)} m · drag
        to turn, scroll to zoom
      </p>
    </>
  );
}

export function Map3D({ map }: { map: string }) {
  const answer = useCommand<TerrainGrid>("map_terrain", { map });
  return (
    <Show
      answer={answer}
      isEmpty={(g) => !Array.isArray(g.heights) || g.heights.length === 0 || !(g.n > 0)}
      empty="The game has no terrain for this map."
    >
      {(g) => <Ground grid={g} />}
    </Show>
  );
}
