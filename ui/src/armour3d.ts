// The armour view's 3D drawing with three.js, loaded apart from the first bundle: the parts of an
// armour model placed on the hull, each material group coloured by its thickness (parts without
// thickness values by their front, side and rear armour), or the tank's look: its parts with the
// game's textures.
import {
  AmbientLight,
  Box3,
  BufferAttribute,
  BufferGeometry,
  Color,
  DirectionalLight,
  Group,
  Material,
  Mesh,
  MeshLambertMaterial,
  SRGBColorSpace,
  Texture,
  TextureLoader,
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

export interface LookGroup {
  count: number;
  path: string | null;
  start: number;
  tex: number | null;
}
export interface LookPart {
  groups: LookGroup[];
  indices: number[];
  offset: (number | null)[];
  part: string;
  positions: (number | null)[];
  turn: number | null;
  uvs: (number | null)[];
}
export interface TankLook {
  errors: string[];
  parts: LookPart[];
  tank_id: number;
  textures: string[];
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

// One part of the look: its vertices moved by the part's offset, the texture coordinates used as
// they come (no vertical flip), each group a draw range showing its texture or a flat colour.
function lookMesh(part: LookPart, materials: Material[], plain: number): Mesh {
  const [ox, oy, oz] = [n(part.offset[0]), n(part.offset[1]), n(part.offset[2])];
  const vertexCount = Math.floor(part.positions.length / 3);
  const pos = new Float32Array(vertexCount * 3);
  const uv = new Float32Array(vertexCount * 2);
  for (let i = 0; i < vertexCount; i++) {
    pos[3 * i] = n(part.positions[3 * i]) + ox;
    pos[3 * i + 1] = n(part.positions[3 * i + 1]) + oy;
    pos[3 * i + 2] = n(part.positions[3 * i + 2]) + oz;
    uv[2 * i] = n(part.uvs[2 * i]);
    uv[2 * i + 1] = n(part.uvs[2 * i + 1]);
  }
  const index = new Uint32Array(part.indices.length);
  for (let k = 0; k < part.indices.length; k++) {
    const v = part.indices[k];
    index[k] = v < vertexCount ? v : 0;
  }
  const geometry = new BufferGeometry();
  geometry.setAttribute("position", new BufferAttribute(pos, 3));
  geometry.setAttribute("uv", new BufferAttribute(uv, 2));
  geometry.setIndex(new BufferAttribute(index, 1));
  for (const g of part.groups) {
    const which = g.tex !== null && g.tex >= 0 && g.tex < materials.length - 1 ? g.tex : plain;
    geometry.addGroup(g.start, g.count, which);
  }
  geometry.computeVertexNormals();
  const mesh = new Mesh(geometry, materials);
  mesh.name = part.part;
  return mesh;
}

export interface ArmourView {
  dispose(): void;
}

// The scene around a tank: lights, a camera looking at its middle, the orbit controls and the
// canvas that follows the box's size. Throws when the window cannot make a WebGL context.
function mount(box: HTMLElement, tank: Group, extra: () => void = () => {}): ArmourView & { render(): void } {
  const renderer = new WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(window.devicePixelRatio || 1);
  const scene = new Scene();
  scene.background = new Color(document.documentElement.dataset.theme === "light" ? 0xf3f4f6 : 0x111318);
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

  let gone = false;
  const render = () => {
    if (!gone) renderer.render(scene, camera);
  };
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
    render,
    dispose() {
      gone = true;
      observer.disconnect();
      controls.dispose();
      tank.traverse((o) => {
        if (o instanceof Mesh) {
          o.geometry.dispose();
          for (const m of Array.isArray(o.material) ? o.material : [o.material]) (m as Material).dispose();
        }
      });
      extra();
      renderer.dispose();
      // Gives the context back at once: a window keeps only a few alive.
      renderer.forceContextLoss();
      renderer.domElement.remove();
    },
  };
}

// Draws the model into the box; throws when the window cannot make a WebGL context.
export function drawArmour(box: HTMLElement, model: ArmourModel): ArmourView {
  const tank = new Group();
  for (const part of model.parts) tank.add(partMesh(part));
  return mount(box, tank);
}

// Draws the look into the box. `onTextures` is called once every texture has loaded (or failed)
// and been drawn. Throws when the window cannot make a WebGL context.
export function drawLook(box: HTMLElement, look: TankLook, onTextures: () => void = () => {}): ArmourView {
  const textures: Texture[] = [];
  const materials: Material[] = look.textures.map(() => new MeshLambertMaterial({ color: 0xffffff, side: 2 }));
  const plain = materials.length;
  materials.push(new MeshLambertMaterial({ color: 0x7c8a6e, side: 2 }));
  const tank = new Group();
  for (const part of look.parts) tank.add(lookMesh(part, materials, plain));
  let view: (ArmourView & { render(): void }) | null = null;
  let pending = look.textures.length;
  const settled = () => {
    pending -= 1;
    view?.render();
    if (pending === 0) onTextures();
  };
  const loader = new TextureLoader();
  look.textures.forEach((url, i) => {
    const texture = loader.load(
      url,
      () => settled(),
      undefined,
      () => settled(),
    );
    texture.flipY = false;
    texture.colorSpace = SRGBColorSpace;
    textures.push(texture);
    (materials[i] as MeshLambertMaterial).map = texture;
    materials[i].needsUpdate = true;
  });
  view = mount(box, tank, () => {
    for (const t of textures) t.dispose();
  });
  if (pending === 0) onTextures();
  return view;
}
