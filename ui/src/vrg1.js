// @ts-check
// The map's scenery as `map_geometry` answers it: a gzip-compressed VRG1 blob (meshes of float
// positions and 32-bit indices, then their placements), decompressed in the page and read into
// the 3D view's frame (x east, y up, -z north).

/**
 * @typedef {{ positions: Float32Array, indices: Uint32Array }} SceneryMesh
 * @typedef {{ mesh: number, matrix: Float32Array }} SceneryInstance  matrix: 4 x 4, column-major
 * @typedef {{ meshes: SceneryMesh[], instances: SceneryInstance[], triangles: number }} Scenery
 */

/**
 * Decompresses a gzip stream with the window's own decoder.
 * @param {Uint8Array} bytes
 * @returns {Promise<Uint8Array>}
 */
export async function gunzip(bytes) {
  if (typeof DecompressionStream !== "function") throw new Error("this window cannot decompress gzip");
  const stream = new Blob([/** @type {BlobPart} */ (bytes)]).stream().pipeThrough(new DecompressionStream("gzip"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

/**
 * Reads an uncompressed VRG1 blob. Every vertex z is negated and the second and third index of
 * every triangle swapped; each placement's 12 floats are its rows x, y, z axis and translation,
 * the z axis row negated, completed with (0, 0, 0, 1).
 * @param {Uint8Array} bytes
 * @returns {Scenery}
 */
export function readVrg1(bytes) {
  if (bytes.length < 12) throw new Error("the map's scenery is too short");
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(0, false) !== 0x56524731) throw new Error("the map's scenery is not a VRG1 blob");
  let at = 4;
  const need = (/** @type {number} */ n) => {
    if (n < 0 || at + n > bytes.length) throw new Error("the map's scenery is cut short");
  };
  const u32 = () => {
    need(4);
    const v = view.getUint32(at, true);
    at += 4;
    return v;
  };
  const meshCount = u32();
  /** @type {SceneryMesh[]} */
  const meshes = [];
  let triangles = 0;
  for (let m = 0; m < meshCount; m++) {
    const vertexCount = u32();
    const indexCount = u32();
    need(vertexCount * 12 + indexCount * 4);
    const positions = new Float32Array(vertexCount * 3);
    for (let i = 0; i < vertexCount; i++) {
      positions[i * 3] = view.getFloat32(at, true);
      positions[i * 3 + 1] = view.getFloat32(at + 4, true);
      positions[i * 3 + 2] = -view.getFloat32(at + 8, true);
      at += 12;
    }
    const indices = new Uint32Array(indexCount);
    for (let i = 0; i < indexCount; i++, at += 4) indices[i] = view.getUint32(at, true);
    for (let i = 0; i + 2 < indexCount; i += 3) {
      const b = indices[i + 1];
      indices[i + 1] = indices[i + 2];
      indices[i + 2] = b;
    }
    for (const i of indices) if (i >= vertexCount) throw new Error("the map's scenery names a missing vertex");
    triangles += Math.floor(indexCount / 3);
    meshes.push({ positions, indices });
  }
  const instanceCount = u32();
  need(instanceCount * 52);
  /** @type {SceneryInstance[]} */
  const instances = [];
  for (let k = 0; k < instanceCount; k++) {
    const mesh = u32();
    if (mesh >= meshCount) throw new Error("the map's scenery places a missing mesh");
    const matrix = new Float32Array(16);
    for (let row = 0; row < 4; row++) {
      const sign = row === 2 ? -1 : 1;
      for (let col = 0; col < 3; col++) {
        matrix[row * 4 + col] = sign * view.getFloat32(at, true);
        at += 4;
      }
    }
    matrix[15] = 1;
    instances.push({ mesh, matrix });
  }
  return { meshes, instances, triangles };
}

/**
 * The `map_geometry` answer (gzip bytes) read into the scenery.
 * @param {Uint8Array} gz
 * @returns {Promise<Scenery>}
 */
export async function decodeScenery(gz) {
  return readVrg1(await gunzip(gz));
}
