// The battle detail's track lines.
import { test } from "node:test";
import assert from "node:assert/strict";
import { trackSeries } from "../src/tracks.js";

test("tracks are drawn in metres, broken where a vehicle was unseen, coloured by side, the user's own last", () => {
  const players = [
    { vehicle_id: 7, team: 1, name: "me" },
    { vehicle_id: 8, team: 1, name: "ally" },
    { vehicle_id: 9, team: 2, name: "enemy" },
  ];
  // Stored units: tenths of a metre; a 1000 m map spans -5000..5000.
  const tracks = [
    [7, -373, -3621, 100],
    [8, 0, 4999, -5000],
    [7, -353, -3600, 120],
    [7, -292, -3000, 100],
    [9, 0, 0, 0],
    [42, 0, 10, 10],
  ];
  const series = trackSeries(tracks, players, 7, 1);
  assert.deepEqual(
    series.map((s) => s.name),
    ["ally", "enemy", "42", "me"],
  );
  const me = series[series.length - 1];
  // Unseen for over 6 s: a gap in the line instead of a straight jump.
  assert.deepEqual(me.data, [[-362.1, 10], [-360, 12], null, [-300, 10]]);
  assert.equal(me.lineStyle.width, 3);
  assert.equal(me.color, "#f0a430");
  assert.deepEqual(series[0].data, [[499.9, -500]]);
  assert.equal(series[0].color, "#4cc38a");
  assert.equal(series[1].color, "#e5534b");
  // Without a known own vehicle nobody is drawn as the user.
  assert.ok(trackSeries(tracks, players, null, 1).every((s) => s.lineStyle.width !== 3));
});
