// The armour view's 3D drawing with three.js, loaded apart from the first bundle: the parts of an
// armour model placed on the hull, each material group coloured by its thickness (parts without
// thickness values by their front, side and rear armour).
import {
  AmbientLight,
  Box3,
  BufferAttribute,
  BufferGeometry,
  Color,
  DirectionalLight,
  Group,
  Mesh,
  MeshLambertMaterial,
  PerspectiveCamera,
  Scene,
  Vector3,
  WebGLRenderer,
} from "three";
import { OrbitControls } from "three/addons/controls/OrbitControls.js";

export interface ArmourGroup {
  armor: number | null;
  count: number;
  kind: number | null;
  name: string;
  spaced: boolean;
  start: number;
}
export interface ArmourPart {
  bbox: (number | null)[] | null;
  groups: ArmourGroup[];
  indices: number[];
  offset: (number | null)[];
  part: string;
  positions: (number | null)[];
  primary: (number | null)[];
}
export interface ArmourModel {
  errors: string[];
  gun: string | null;
  parts: ArmourPart[];
  tag: string | null;
  tank_id: number;
  turret: string | null;
  warnings: string[];
}

// The thickness scale: thin armour green, then yellow, thick armour red; none grey.
export const SCALE_MAX = 250;
export function thicknessColor(mm: number | null | undefined, spaced = false): Color {
  if (mm === null || mm === undefined || !(mm > 0)) return new Color(0x6b7280);
  const t = Math.min(1, mm / SCALE_MAX);
  const c = new Color().setHSL((1 - t) * 0.33, 0.85, spaced ? 0.62 : 0.45);
  return c;
}

function n(v: number | null | undefined): number {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

// One part as a flat-shaded mesh: every triangle its own three vertices with its group's colour.
function partMesh(part: ArmourPart): Mesh {
  const [ox, oy, oz] = [n(part.offset[0]), n(part.offset[1]), n(part.offset[2])];
  const byPrimary = part.part !== "chassis" && !part.groups.some((g) => (g.armor ?? 0) > 0);
  const count = part.groups.reduce((s, g) => s + g.count, 0);
  const pos = new Float32Array(count * 3);
  const col = new Float32Array(count * 3);
  const vertexCount = Math.floor(part.positions.length / 3);
  let at = 0;
  const a = new Vector3(), b = new Vector3(), c = new Vector3(), normal = new Vector3();
  const vertex = (i: number, out: Vector3) =>
    out.set(n(part.positions[3 * i]) + ox, n(part.positions[3 * i + 1]) + oy, n(part.positions[3 * i + 2]) + oz);
  for (const g of part.groups) {
    const groupColor = thicknessColor(g.armor, g.spaced);
    const end = Math.min(g.start + g.count, part.indices.length);
    for (let k = g.start; k + 2 < end; k += 3) {
      const ia = part.indices[k], ib = part.indices[k + 1], ic = part.indices[k + 2];
      if (ia >= vertexCount || ib >= vertexCount || ic >= vertexCount) continue;
      vertex(ia, a);
      vertex(ib, b);
      vertex(ic, c);
      let color = groupColor;
      if (byPrimary) {
        normal.subVectors(b, a).cross(c.clone().sub(a)).normalize();
        // Front is +z, rear -z in the tank's frame; everything else counts as side.
        const which = Math.abs(normal.z) > 0.7 ? (normal.z > 0 ? 0 : 2) : 1;
        color = thicknessColor(part.primary[which]);
      }
      for (const v of [a, b, c]) {
        pos[at] = v.x;
        pos[at + 1] = v.y;
        pos[at + 2] = v.z;
        col[at] = color.r;
        col[at + 1] = color.g;
        col[at + 2] = color.b;
        at += 3;
      }
    }
  }
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new BufferAttribute(pos.subarray(0, at), 3));
  geometry.setAttribute("color", new BufferAttribute(col.subarray(0, at), 3));
  geometry.computeVertexNormals();
  const mesh = new Mesh(geometry, new MeshLambertMaterial({ vertexColors: true, flatShading: true, side: 2 }));
  mesh.name = part.part;
  return mesh;
}

export interface ArmourView {
  dispose(): void;
}

// Draws the model into the box; throws when the window cannot make a WebGL context.
export function drawArmour(box: HTMLElement, model: ArmourModel): ArmourView {
  const renderer = new WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  const scene = new Scene();
  scene.background = new Color(document.documentElement.dataset.theme === "light" ? 0xf3f4f6 : 0x111318);
  const tank = new Group();
  for (const part of model.parts) tank.add(partMesh(part));
  scene.add(tank);
  scene.add(new AmbientLight(0xffffff, 0.9));
  const sun = new DirectionalLight(0xffffff, 1.6);
  sun.position.set(3, 6, 4);
  scene.add(sun);

  const bounds = new Box3().setFromObject(tank);
  const centre = bounds.isEmpty() ? new Vector3() : bounds.getCenter(new Vector3());
  const size = bounds.isEmpty() ? 5 : Math.max(1, bounds.getSize(new Vector3()).length());
  const camera = new PerspectiveCamera(40, 1, size / 100, size * 20);
  camera.position.set(centre.x + size * 0.8, centre.y + size * 0.5, centre.z + size * 0.9);
  const controls = new OrbitControls(camera, renderer.domElement);
  controls.target.copy(centre);
  controls.update();

  const render = () => renderer.render(scene, camera);
  const resize = () => {
    const w = Math.max(1, box.clientWidth), h = Math.max(1, box.clientHeight);
    renderer.setSize(w, h, false);
    camera.aspect = w / h;
    camera.updateProjectionMatrix();
    render();
  };
  renderer.domElement.style.width = "100%";
  renderer.domElement.style.height = "100%";
  box.appendChild(renderer.domElement);
  controls.addEventListener("change", render);
  const observer = new ResizeObserver(resize);
  observer.observe(box);
  resize();
  return {
    dispose() {
      observer.disconnect();
      controls.dispose();
      tank.traverse((o) => {
        if (o instanceof Mesh) {
          o.geometry.dispose();
          (o.material as MeshLambertMaterial).dispose();
        }
      });
      renderer.dispose();
      // Gives the context back at once: a window keeps only a few alive.
      renderer.forceContextLoss();
      renderer.domElement.remove();
    },
  };
}
