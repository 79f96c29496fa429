// The battle's playback: places at a moment, trails and deaths, and the scenery blob's reader.
import { test } from "node:test";
import assert from "node:assert/strict";
import { gzipSync } from "node:zlib";
import { deathsOf, groupTracks, positionAt, timeRange, trailAt } from "../src/playback.js";
import { decodeScenery, readVrg1 } from "../src/vrg1.js";

// Stored units: tenths of a second and of a metre.
const TRACKS = [
  [7, 180, 0, 0],
  [7, 100, -100, 0],
  [7, 140, -50, 50],
  [7, 1000, 500, 500], // unseen for 82 s before this point
  [8, 600, 100, 100],
];

test("a vehicle's place at a moment: between two points the line, across a gap or after the last the last seen", () => {
  const v = groupTracks(TRACKS).get(7);
  assert.deepEqual(v.t, [10, 14, 18, 100]);
  assert.deepEqual(positionAt(v, 5), null);
  assert.deepEqual(positionAt(v, 10), [-10, 0]);
  assert.deepEqual(positionAt(v, 12), [-7.5, 2.5]);
  assert.deepEqual(positionAt(v, 60), [0, 0]);
  assert.deepEqual(positionAt(v, 200), [50, 50]);
  assert.deepEqual(timeRange(groupTracks(TRACKS)), [10, 100]);
});

test("the trail holds the last seconds up to the place at the moment, broken where the vehicle was unseen", () => {
  const v = groupTracks(TRACKS).get(7);
  assert.deepEqual(trailAt(v, 16, 30), [[-10, 0], [-5, 5], [-2.5, 2.5]]);
  assert.deepEqual(trailAt(v, 100, 86), [[-5, 5], [0, 0], null, [50, 50]]);
  assert.deepEqual(trailAt(v, 5, 30), []);
});

test("a death is placed where it happened and is final only when the vehicle stays by its wreck", () => {
  const byVehicle = groupTracks(TRACKS);
  const deaths = deathsOf(
    [
      { kind: "hit", t: 11, vehicle_id: 7 },
      { kind: "death", t: 12, vehicle_id: 7 },
      { kind: "death", t: 25, vehicle_id: 7, x: 1, z: 1 },
      { kind: "death", t: 61, vehicle_id: 8, x: 1, z: 1 },
      { kind: "death", t: 1, vehicle_id: 99 },
    ],
    byVehicle,
  );
  assert.deepEqual(deaths.get(7), { t: 12, x: -7.5, z: 2.5, final: false });
  assert.deepEqual(deaths.get(8), { t: 61, x: 1, z: 1, final: true });
  assert.equal(deaths.has(99), false);
});

function vrg1(meshes, instances) {
  const parts = [Buffer.from("VRG1")];
  const u32 = (n) => {
    const b = Buffer.alloc(4);
    b.writeUInt32LE(n);
    parts.push(b);
  };
  const f32 = (n) => {
    const b = Buffer.alloc(4);
    b.writeFloatLE(n);
    parts.push(b);
  };
  u32(meshes.length);
  for (const m of meshes) {
    u32(m.vertices.length / 3);
    u32(m.indices.length);
    m.vertices.forEach(f32);
    m.indices.forEach(u32);
  }
  u32(instances.length);
  for (const i of instances) {
    u32(i.mesh);
    i.floats.forEach(f32);
  }
  return new Uint8Array(Buffer.concat(parts));
}

test("the scenery blob is read into the view's frame: z negated, triangles turned, the z axis row negated", async () => {
  const blob = vrg1(
    [{ vertices: [0, 0, 1, 1, 0, 0, 0, 2, 0], indices: [0, 1, 2] }],
    [{ mesh: 0, floats: [1, 0, -0, 0, 1, -0, 0, 0, -1, 10, 5, -20] }],
  );
  const s = await decodeScenery(new Uint8Array(gzipSync(blob)));
  assert.equal(s.meshes.length, 1);
  assert.deepEqual([...s.meshes[0].positions], [0, 0, -1, 1, 0, -0, 0, 2, -0]);
  assert.deepEqual([...s.meshes[0].indices], [0, 2, 1]);
  assert.equal(s.triangles, 1);
  // Columns: the x, y and z axes and the translation, the fourth row (0, 0, 0, 1).
  assert.deepEqual([...s.instances[0].matrix], [1, 0, -0, 0, 0, 1, -0, 0, -0, -0, 1, 0, 10, 5, -20, 1]);
});

test("a blob that is short, not VRG1, cut short or naming what it lacks is refused with a reason", () => {
  assert.throws(() => readVrg1(new Uint8Array(8)), /too short/);
  assert.throws(() => readVrg1(new Uint8Array(12)), /not a VRG1/);
  const whole = vrg1([{ vertices: [0, 0, 0], indices: [0, 0, 0] }], []);
  assert.throws(() => readVrg1(whole.subarray(0, whole.length - 6)), /cut short/);
  assert.throws(() => readVrg1(vrg1([{ vertices: [0, 0, 0], indices: [0, 0, 1] }], [])), /missing vertex/);
  assert.throws(() => readVrg1(vrg1([], [{ mesh: 0, floats: new Array(12).fill(0) }])), /missing mesh/);
  assert.deepEqual(readVrg1(vrg1([], [])), { meshes: [], instances: [], triangles: 0 });
});
