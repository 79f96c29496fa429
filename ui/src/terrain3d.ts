// The 3D map's ground (three.js), loaded apart from the first bundle when a battle first shows it:
// the height grid of `map_terrain` as a lit, height-coloured surface with orbit controls. World x
// grows eastward and z northward; three.js has y up, so north is drawn along -z.
import {
  BufferAttribute,
  BufferGeometry,
  Color,
  DirectionalLight,
  DoubleSide,
  HemisphereLight,
  Mesh,
  MeshLambertMaterial,
  PerspectiveCamera,
  Scene,
  WebGLRenderer,
} from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";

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

export interface TerrainDrawing {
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

function shade(t: number, out: Color): Color {
  return t < 0.5 ? out.copy(LOW).lerp(MID, t * 2) : out.copy(MID).lerp(HIGH, (t - 0.5) * 2);
}

function surface(grid: TerrainGrid): BufferGeometry {
  const n = grid.n;
  const x0 = grid.bounds[0] ?? -500;
  const z0 = grid.bounds[1] ?? -500;
  const side = grid.bounds[2] ?? 1000;
  const lo = grid.min ?? 0;
  const span = Math.max((grid.max ?? 0) - lo, 1e-3);
  const positions = new Float32Array(n * n * 3);
  const colours = new Float32Array(n * n * 3);
  const c = new Color();
  for (let r = 0; r < n; r++) {
    for (let col = 0; col < n; col++) {
      const i = r * n + col;
      const h = grid.heights[i] ?? lo;
      positions[i * 3] = x0 + ((col + 0.5) / n) * side;
      positions[i * 3 + 1] = h;
      positions[i * 3 + 2] = -(z0 + ((r + 0.5) / n) * side);
      shade(Math.min(Math.max((h - lo) / span, 0), 1), c);
      colours[i * 3] = c.r;
      colours[i * 3 + 1] = c.g;
      colours[i * 3 + 2] = c.b;
    }
  }
  const quads = Math.max(n - 1, 0);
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

// Draws the grid into `host` (which gets the canvas) and redraws on every camera move and resize.
export function drawTerrain(host: HTMLElement, grid: TerrainGrid): TerrainDrawing {
  const side = grid.bounds[2] ?? 1000;
  const cx = (grid.bounds[0] ?? -500) + side / 2;
  const cz = -((grid.bounds[1] ?? -500) + side / 2);
  const cy = ((grid.min ?? 0) + (grid.max ?? 0)) / 2;

  const renderer = new WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  renderer.setClearColor(0x0e1116);
  const width = () => Math.max(host.clientWidth, 1);
  const height = () => Math.max(host.clientHeight, 1);
  renderer.setSize(width(), height());
  host.appendChild(renderer.domElement);

  const scene = new Scene();
  const geometry = surface(grid);
  const material = new MeshLambertMaterial({ vertexColors: true, side: DoubleSide });
  scene.add(new Mesh(geometry, material));
  scene.add(new HemisphereLight(0xdfe8ff, 0x2a2418, 1.1));
  const sun = new DirectionalLight(0xffffff, 1.6);
  sun.position.set(cx - side, cy + side, cz + side * 0.5);
  scene.add(sun);

  const camera = new PerspectiveCamera(45, width() / height(), Math.max(side / 1000, 0.5), side * 10);
  camera.position.set(cx, cy + side * 0.55, cz + side * 0.75);
  const controls = new OrbitControls(camera, renderer.domElement);
  controls.target.set(cx, cy, cz);
  controls.maxPolarAngle = Math.PI * 0.48;
  controls.update();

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
  render();

  return {
    dispose() {
      observer.disconnect();
      controls.removeEventListener("change", render);
      controls.dispose();
      geometry.dispose();
      material.dispose();
      renderer.dispose();
      renderer.domElement.remove();
    },
  };
}
