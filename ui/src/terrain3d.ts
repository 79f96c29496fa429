// The battle's 3D map (three.js), loaded apart from the first bundle when a battle first shows it:
// the height grid of `map_terrain` as a lit, height-coloured surface (flat when the game has no
// terrain for the map), the map's scenery from `map_geometry`, every vehicle's path on the ground
// in its side's colour (the user's own drawn over the others), a marker per vehicle at the chosen
// moment and a cross where each destroyed vehicle died. Orbit controls, a reset view. World x grows
// eastward and z northward; three.js has y up, so north is drawn along -z.
import {
  BufferAttribute,
  BufferGeometry,
  Color,
  ConeGeometry,
  DirectionalLight,
  DoubleSide,
  Float32BufferAttribute,
  HemisphereLight,
  InstancedMesh,
  Line,
  LineBasicMaterial,
  Matrix4,
  Mesh,
  MeshBasicMaterial,
  MeshLambertMaterial,
  PerspectiveCamera,
  Scene,
  TorusGeometry,
  WebGLRenderer,
} from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import type { Scenery } from "./vrg1.js";
import { SIDE_COLOURS, positionAt, type Death, type VehicleTrack } from "./playback.js";

export interface TerrainGrid {
  bounds: [number | null, number | null, number | null];
  chunks: number;
  failed: number;
  heights: (number | null)[];
  map: string;
  max: number | null;
  min: number | null;
  n: number;
}

export interface MapVehicle {
  id: number;
  side: "own" | "ally" | "enemy";
  track: VehicleTrack;
  death: Death | null;
}

export interface BattleMapInput {
  grid: TerrainGrid | null;
  scenery: Scenery | null;
  // The map's square (x0, z0, side in metres), used when there is no terrain grid.
  bounds: [number, number, number] | null;
  vehicles: MapVehicle[];
}

// What the drawing holds, for the page's facts line and the window test.
export interface BattleMapCounts {
  objects: number;
  sceneryMeshes: number;
  sceneryInstances: number;
  paths: number;
  markers: number;
}

export interface BattleMapDrawing {
  counts: BattleMapCounts;
  // Moves every marker to its place at `t` (seconds) and draws; gives the user's marker's place
  // (world x and z, metres) or null.
  setTime(t: number): [number, number] | null;
  resetView(): void;
  dispose(): void;
}

// True when this window can give a canvas a WebGL context.
export function canDraw3d(): boolean {
  try {
    const probe = document.createElement("canvas");
    return !!(probe.getContext("webgl2") || probe.getContext("webgl"));
  } catch {
    return false;
  }
}

const LOW = new Color("#3f6b3a");
const MID = new Color("#8a7b4e");
const HIGH = new Color("#d8d2c4");
// Paths and markers float this far over the ground so that the surface does not hide them.
const LIFT = 1.5;

function shade(t: number, out: Color): Color {
  return t < 0.5 ? out.copy(LOW).lerp(MID, t * 2) : out.copy(MID).lerp(HIGH, (t - 0.5) * 2);
}

interface Area {
  x0: number;
  z0: number;
  side: number;
}

function areaOf(input: BattleMapInput): Area {
  const g = input.grid;
  if (g) return { x0: g.bounds[0] ?? -500, z0: g.bounds[1] ?? -500, side: g.bounds[2] ?? 1000 };
  const b = input.bounds;
  return b ? { x0: b[0], z0: b[1], side: b[2] } : { x0: -500, z0: -500, side: 1000 };
}

// The ground height at world (x, z): bilinear between the grid's samples, 0 without a grid.
export function heightAt(grid: TerrainGrid | null, x: number, z: number): number {
  if (!grid || !(grid.n > 0) || grid.heights.length < grid.n * grid.n) return 0;
  const n = grid.n;
  const x0 = grid.bounds[0] ?? -500;
  const z0 = grid.bounds[1] ?? -500;
  const side = grid.bounds[2] ?? 1000;
  const fallback = grid.min ?? 0;
  const c = Math.min(Math.max(((x - x0) / side) * n - 0.5, 0), n - 1);
  const r = Math.min(Math.max(((z - z0) / side) * n - 0.5, 0), n - 1);
  const c0 = Math.floor(c);
  const r0 = Math.floor(r);
  const c1 = Math.min(c0 + 1, n - 1);
  const r1 = Math.min(r0 + 1, n - 1);
  const tx = c - c0;
  const tz = r - r0;
  const h = (row: number, col: number) => grid.heights[row * n + col] ?? fallback;
  return (1 - tz) * ((1 - tx) * h(r0, c0) + tx * h(r0, c1)) + tz * ((1 - tx) * h(r1, c0) + tx * h(r1, c1));
}

function surface(grid: TerrainGrid | null, area: Area): BufferGeometry {
  const n = grid && grid.n > 1 && grid.heights.length >= grid.n * grid.n ? grid.n : 2;
  const lo = grid?.min ?? 0;
  const span = Math.max((grid?.max ?? 0) - lo, 1e-3);
  const positions = new Float32Array(n * n * 3);
  const colours = new Float32Array(n * n * 3);
  const c = new Color();
  for (let r = 0; r < n; r++) {
    for (let col = 0; col < n; col++) {
      const i = r * n + col;
      const h = grid && n === grid.n ? (grid.heights[i] ?? lo) : 0;
      positions[i * 3] = area.x0 + ((col + 0.5) / n) * area.side;
      positions[i * 3 + 1] = h;
      positions[i * 3 + 2] = -(area.z0 + ((r + 0.5) / n) * area.side);
      shade(grid ? Math.min(Math.max((h - lo) / span, 0), 1) : 0.3, c);
      colours[i * 3] = c.r;
      colours[i * 3 + 1] = c.g;
      colours[i * 3 + 2] = c.b;
    }
  }
  const quads = n - 1;
  const index = new Uint32Array(quads * quads * 6);
  let k = 0;
  for (let r = 0; r < quads; r++) {
    for (let col = 0; col < quads; col++) {
      const a = r * n + col;
      const b = a + 1;
      const d = a + n;
      const e = d + 1;
      index.set([a, b, d, b, e, d], k);
      k += 6;
    }
  }
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new BufferAttribute(positions, 3));
  geometry.setAttribute("color", new BufferAttribute(colours, 3));
  geometry.setIndex(new BufferAttribute(index, 1));
  geometry.computeVertexNormals();
  return geometry;
}

// Draws the battle map into `host` (which gets the canvas); redraws on every camera move, resize
// and time change.
export function drawBattleMap(host: HTMLElement, input: BattleMapInput): BattleMapDrawing {
  const area = areaOf(input);
  const side = area.side;
  const cx = area.x0 + side / 2;
  const cz = -(area.z0 + side / 2);
  const cy = input.grid ? ((input.grid.min ?? 0) + (input.grid.max ?? 0)) / 2 : 0;
  const disposables: { dispose(): void }[] = [];
  const keep = <T extends { dispose(): void }>(d: T): T => {
    disposables.push(d);
    return d;
  };

  const renderer = new WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.setClearColor(0x0e1116);
  const width = () => Math.max(host.clientWidth, 1);
  const height = () => Math.max(host.clientHeight, 1);
  renderer.setSize(width(), height());
  host.appendChild(renderer.domElement);

  const scene = new Scene();
  const ground = new Mesh(
    keep(surface(input.grid, area)),
    keep(new MeshLambertMaterial({ vertexColors: true, side: DoubleSide })),
  );
  scene.add(ground);
  scene.add(new HemisphereLight(0xdfe8ff, 0x2a2418, 1.1));
  const sun = new DirectionalLight(0xffffff, 1.6);
  sun.position.set(cx - side, cy + side, cz + side * 0.5);
  scene.add(sun);

  // The scenery: a mesh placed once is one object, a mesh placed many times one instanced object.
  let sceneryInstances = 0;
  const sceneryMeshes = input.scenery?.meshes.length ?? 0;
  if (input.scenery) {
    const material = keep(new MeshLambertMaterial({ color: 0x9a968c, side: DoubleSide }));
    const placements = new Map<number, Float32Array[]>();
    for (const inst of input.scenery.instances) {
      let list = placements.get(inst.mesh);
      if (!list) placements.set(inst.mesh, (list = []));
      list.push(inst.matrix);
    }
    const m = new Matrix4();
    for (const [index, matrices] of placements) {
      const mesh = input.scenery.meshes[index];
      const geometry = keep(new BufferGeometry());
      geometry.setAttribute("position", new BufferAttribute(mesh.positions, 3));
      geometry.setIndex(new BufferAttribute(mesh.indices, 1));
      geometry.computeVertexNormals();
      if (matrices.length === 1) {
        const one = new Mesh(geometry, material);
        one.applyMatrix4(m.fromArray(matrices[0]));
        scene.add(one);
      } else {
        const many = new InstancedMesh(geometry, material, matrices.length);
        matrices.forEach((a, i) => many.setMatrixAt(i, m.fromArray(a)));
        many.instanceMatrix.needsUpdate = true;
        many.computeBoundingSphere();
        scene.add(many);
      }
      sceneryInstances += matrices.length;
    }
  }

  // The paths, each on the ground; the user's own drawn last and over everything.
  const ordered = [...input.vehicles].sort((a, b) => (a.side === "own" ? 1 : 0) - (b.side === "own" ? 1 : 0));
  const lift = (x: number, z: number) => heightAt(input.grid, x, z) + LIFT;
  const markerSize = Math.max(side / 110, 3);
  const markerGeometry = keep(new ConeGeometry(markerSize * 0.6, markerSize * 1.6, 12));
  markerGeometry.rotateX(Math.PI);
  markerGeometry.translate(0, markerSize * 0.8, 0);
  const deathGeometry = keep(new TorusGeometry(markerSize * 0.8, markerSize * 0.18, 6, 16));
  deathGeometry.rotateX(Math.PI / 2);
  const wreckMaterial = keep(new MeshBasicMaterial({ color: 0x30343a }));
  const materials = new Map<string, { line: LineBasicMaterial; marker: MeshBasicMaterial; death: MeshBasicMaterial }>();
  const materialsOf = (s: MapVehicle["side"]) => {
    let found = materials.get(s);
    if (!found) {
      const colour = SIDE_COLOURS[s];
      const own = s === "own";
      found = {
        line: keep(new LineBasicMaterial({ color: colour, transparent: !own, opacity: own ? 1 : 0.75, depthTest: !own })),
        marker: keep(new MeshBasicMaterial({ color: colour, depthTest: !own })),
        death: keep(new MeshBasicMaterial({ color: colour, depthTest: !own })),
      };
      materials.set(s, found);
    }
    return found;
  };
  interface Moving {
    vehicle: MapVehicle;
    marker: Mesh;
    cross: Mesh | null;
    colour: MeshBasicMaterial;
  }
  const moving: Moving[] = [];
  let paths = 0;
  for (const v of ordered) {
    const mats = materialsOf(v.side);
    const points: number[] = [];
    for (let i = 0; i < v.track.t.length; i++) {
      const x = v.track.x[i];
      const z = v.track.z[i];
      points.push(x, lift(x, z), -z);
    }
    if (points.length >= 6) {
      const geometry = keep(new BufferGeometry());
      geometry.setAttribute("position", new Float32BufferAttribute(points, 3));
      const line = new Line(geometry, mats.line);
      line.renderOrder = v.side === "own" ? 10 : 1;
      scene.add(line);
      paths += 1;
    }
    const marker = new Mesh(markerGeometry, mats.marker);
    marker.renderOrder = v.side === "own" ? 11 : 2;
    marker.visible = false;
    scene.add(marker);
    let cross: Mesh | null = null;
    if (v.death) {
      cross = new Mesh(deathGeometry, mats.death);
      cross.position.set(v.death.x, lift(v.death.x, v.death.z), -v.death.z);
      cross.renderOrder = v.side === "own" ? 11 : 2;
      cross.visible = false;
      scene.add(cross);
    }
    moving.push({ vehicle: v, marker, cross, colour: mats.marker });
  }

  const camera = new PerspectiveCamera(45, width() / height(), Math.max(side / 1000, 0.5), side * 10);
  const controls = new OrbitControls(camera, renderer.domElement);
  controls.maxPolarAngle = Math.PI * 0.48;
  const home = () => {
    camera.position.set(cx, cy + side * 1.25, cz + side * 0.75);
    controls.target.set(cx, cy, cz);
    controls.update();
  };
  home();

  const render = () => renderer.render(scene, camera);
  controls.addEventListener("change", render);
  const observer = new ResizeObserver(() => {
    if (host.clientWidth === 0 || host.clientHeight === 0) return;
    renderer.setSize(width(), height());
    camera.aspect = width() / height();
    camera.updateProjectionMatrix();
    render();
  });
  observer.observe(host);

  let objects = 0;
  scene.traverse(() => {
    objects += 1;
  });

  const setTime = (t: number): [number, number] | null => {
    let own: [number, number] | null = null;
    for (const m of moving) {
      const died = !!m.vehicle.death && t >= m.vehicle.death.t;
      const dead = died && m.vehicle.death!.final;
      const at = dead ? [m.vehicle.death!.x, m.vehicle.death!.z] : positionAt(m.vehicle.track, t);
      if (m.cross) m.cross.visible = died;
      if (!at) {
        m.marker.visible = false;
        continue;
      }
      m.marker.visible = true;
      m.marker.material = dead ? wreckMaterial : m.colour;
      m.marker.position.set(at[0], lift(at[0], at[1]), -at[1]);
      if (m.vehicle.side === "own") own = [at[0], at[1]];
    }
    render();
    return own;
  };

  return {
    counts: { objects, sceneryMeshes, sceneryInstances, paths, markers: moving.length },
    setTime,
    resetView() {
      home();
      render();
    },
    dispose() {
      observer.disconnect();
      controls.removeEventListener("change", render);
      controls.dispose();
      for (const d of disposables) d.dispose();
      renderer.dispose();
      renderer.domElement.remove();
    },
  };
}
