// @ts-check
// The battle detail's map of tracks: one line per vehicle, coloured by side, the user's own last
// so that it is drawn over the others.

/** Track points come in tenths of a metre (and of a second); the map's bounds are in metres. */
export const TRACK_UNITS_PER_METRE = 10;
/** Side colours of the maps: the user, the user's team, the other team. */
export const SIDE_COLOURS = { own: "#f0a430", ally: "#4cc38a", enemy: "#e5534b" };
/** A vehicle unseen for longer than this (tenths of a second) gets a gap, not a straight jump. */
export const TRACK_GAP = 60;

/**
 * @param {[number, number, number, number][]} tracks [vehicle id, t, x, z] in stored units
 * @param {{vehicle_id: number, team: number, name: string}[]} players
 * @param {number | null} myVehicleId
 * @param {number | undefined} ownTeam
 */
export function trackSeries(tracks, players, myVehicleId, ownTeam) {
  /** @type {Map<number, number>} */
  const team = new Map();
  /** @type {Map<number, string>} */
  const names = new Map();
  for (const p of players) {
    team.set(p.vehicle_id, p.team);
    names.set(p.vehicle_id, p.name);
  }
  /** @type {Map<number, ([number, number] | null)[]>} */
  const byVehicle = new Map();
  /** @type {Map<number, number>} */
  const lastSeen = new Map();
  for (const [v, t, x, z] of tracks) {
    let list = byVehicle.get(v);
    if (!list) byVehicle.set(v, (list = []));
    const last = lastSeen.get(v);
    if (last !== undefined && t - last > TRACK_GAP) list.push(null);
    lastSeen.set(v, t);
    list.push([x / TRACK_UNITS_PER_METRE, z / TRACK_UNITS_PER_METRE]);
  }
  const mine = (/** @type {number} */ v) => (v === myVehicleId ? 1 : 0);
  const vehicles = [...byVehicle.entries()].sort(([a], [b]) => mine(a) - mine(b));
  return vehicles.map(([v, pts]) => ({
    name: names.get(v) ?? String(v),
    type: "line",
    data: pts,
    showSymbol: false,
    lineStyle: { width: mine(v) ? 3 : 1.2, opacity: mine(v) ? 1 : 0.7 },
    color: mine(v) ? SIDE_COLOURS.own : team.get(v) === ownTeam ? SIDE_COLOURS.ally : SIDE_COLOURS.enemy,
  }));
}
