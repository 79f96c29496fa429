// @ts-check
// Where every vehicle of a battle is at a moment of it: the stored track points grouped per
// vehicle (seconds and metres), the place at a time, the trail of the last seconds and the places
// of the deaths. The 2D map, the 3D map and the timeline all read the battle's time through these.
import { TRACK_GAP, TRACK_UNITS_PER_METRE } from "./tracks.js";
export { SIDE_COLOURS } from "./tracks.js";

/** Seconds of the trail behind each vehicle on the 2D map. */
export const TRAIL_SECONDS = 30;

/**
 * @typedef {{ t: number[], x: number[], z: number[] }} VehicleTrack  seconds and metres, by time
 * @typedef {{ t: number, x: number, z: number, final: boolean }} Death  final: it did not come back
 */

/** A wreck's positions stay this close (metres) to the place of its death. */
export const WRECK_RADIUS = 20;

/**
 * The track of every vehicle, its points in time order.
 * @param {[number, number, number, number][]} tracks [vehicle id, t, x, z] in stored units
 * @returns {Map<number, VehicleTrack>}
 */
export function groupTracks(tracks) {
  /** @type {Map<number, [number, number, number][]>} */
  const points = new Map();
  for (const [v, t, x, z] of tracks) {
    let list = points.get(v);
    if (!list) points.set(v, (list = []));
    list.push([t, x, z]);
  }
  /** @type {Map<number, VehicleTrack>} */
  const out = new Map();
  for (const [v, list] of points) {
    list.sort((a, b) => a[0] - b[0]);
    out.set(v, {
      t: list.map((p) => p[0] / 10),
      x: list.map((p) => p[1] / TRACK_UNITS_PER_METRE),
      z: list.map((p) => p[2] / TRACK_UNITS_PER_METRE),
    });
  }
  return out;
}

/**
 * The first and last moment (seconds) of the tracks; [0, 0] without any.
 * @param {Map<number, VehicleTrack>} byVehicle
 * @returns {[number, number]}
 */
export function timeRange(byVehicle) {
  let lo = Infinity;
  let hi = -Infinity;
  for (const tr of byVehicle.values()) {
    if (!tr.t.length) continue;
    lo = Math.min(lo, tr.t[0]);
    hi = Math.max(hi, tr.t[tr.t.length - 1]);
  }
  return lo <= hi ? [lo, hi] : [0, 0];
}

/**
 * Index of the last point at or before `t` (-1 when the track starts later).
 * @param {number[]} times
 * @param {number} t
 */
function lastAtOrBefore(times, t) {
  let lo = 0;
  let hi = times.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (times[mid] <= t) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

/**
 * The vehicle's place at `t` (seconds): between two points less than the track gap apart the
 * straight line between them, across a longer gap (unseen) and after the last point the last
 * place seen; null before its first point.
 * @param {VehicleTrack} track
 * @param {number} t
 * @returns {[number, number] | null}
 */
export function positionAt(track, t) {
  const i = lastAtOrBefore(track.t, t);
  if (i < 0) return null;
  const j = i + 1;
  if (j >= track.t.length || track.t[j] - track.t[i] > TRACK_GAP / 10 || track.t[j] === track.t[i]) {
    return [track.x[i], track.z[i]];
  }
  const f = (t - track.t[i]) / (track.t[j] - track.t[i]);
  return [track.x[i] + f * (track.x[j] - track.x[i]), track.z[i] + f * (track.z[j] - track.z[i])];
}

/**
 * The points of the last `seconds` before `t`, ending at the place at `t`; a null breaks the
 * line where the vehicle was unseen.
 * @param {VehicleTrack} track
 * @param {number} t
 * @param {number} [seconds]
 * @returns {([number, number] | null)[]}
 */
export function trailAt(track, t, seconds = TRAIL_SECONDS) {
  const end = lastAtOrBefore(track.t, t);
  if (end < 0) return [];
  /** @type {([number, number] | null)[]} */
  const out = [];
  let i = end;
  while (i > 0 && track.t[i - 1] >= t - seconds) i--;
  for (let k = i; k <= end; k++) {
    if (k > i && track.t[k] - track.t[k - 1] > TRACK_GAP / 10) out.push(null);
    out.push([track.x[k], track.z[k]]);
  }
  const now = positionAt(track, t);
  if (now && (now[0] !== track.x[end] || now[1] !== track.z[end])) out.push(now);
  return out;
}

/**
 * The first death of every vehicle (time in seconds, place in metres): the death event's own
 * place, else the vehicle's place at that moment; `final` when its track stays by its wreck (a
 * vehicle of a respawn battle comes back elsewhere).
 * @param {{ kind: string, t: number, vehicle_id: number, x?: number, z?: number }[]} events
 * @param {Map<number, VehicleTrack>} byVehicle
 * @returns {Map<number, Death>}
 */
export function deathsOf(events, byVehicle) {
  /** @type {Map<number, Death>} */
  const out = new Map();
  for (const e of events) {
    if (e.kind !== "death" || typeof e.t !== "number" || out.has(e.vehicle_id)) continue;
    let x = e.x;
    let z = e.z;
    if (typeof x !== "number" || typeof z !== "number") {
      const track = byVehicle.get(e.vehicle_id);
      const at = track ? positionAt(track, e.t) : null;
      if (!at) continue;
      [x, z] = at;
    }
    const track = byVehicle.get(e.vehicle_id);
    let final = true;
    if (track) {
      for (let i = 0; i < track.t.length && final; i++) {
        if (track.t[i] <= e.t) continue;
        final = Math.hypot(track.x[i] - x, track.z[i] - z) <= WRECK_RADIUS;
      }
    }
    out.set(e.vehicle_id, { t: e.t, x, z, final });
  }
  return out;
}


/**
 * @param {number} vehicle
 * @param {number | null} myVehicleId
 * @param {Map<number, number>} teamOf
 * @param {number | undefined} ownTeam
 * @returns {"own" | "ally" | "enemy"}
 */
export function sideOf(vehicle, myVehicleId, teamOf, ownTeam) {
  if (vehicle === myVehicleId) return "own";
  return teamOf.get(vehicle) === ownTeam ? "ally" : "enemy";
}
