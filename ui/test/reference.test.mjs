// The reference figures the statistics pages compare with: which mode is offered and chosen, how a
// block is named, each tank's career figures and the differences the tables show.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  availableModes,
  chosenMode,
  chosenReference,
  deltaText,
  referenceName,
  tankReference,
  winrateDelta,
  windowText,
} from "../src/reference.js";

const career = {
  source: "Wargaming",
  label: "career",
  window: "all random battles",
  battles: 12345,
  winrate: 52.5,
  dpg: 1500,
  survival: 30,
  wn8: 1800,
};
const recent = {
  source: "Tomato",
  label: "recent",
  window: "last 1000 battles",
  battles: 1000,
  winrate: 55,
  dpg: 1900,
  survival: 35,
  wn8: 2200,
};

test("a mode is offered only when its block has a non-zero win rate, and the other stands in for it", () => {
  const cases = [
    { name: "both", stats: { overall: career, recent, tanks: {} }, modes: ["recent", "overall"], none: "recent", overall: "overall" },
    { name: "career only", stats: { overall: career, recent: null, tanks: {} }, modes: ["overall"], none: "overall", overall: "overall" },
    {
      name: "recent with a zero win rate",
      stats: { overall: career, recent: { ...recent, winrate: 0 }, tanks: {} },
      modes: ["overall"],
      none: "overall",
      overall: "overall",
    },
    {
      name: "career with a text win rate",
      stats: { overall: { ...career, winrate: "52%" }, recent, tanks: {} },
      modes: ["recent"],
      none: "recent",
      overall: "recent",
    },
    { name: "neither", stats: { overall: null, recent: null, tanks: {} }, modes: [], none: null, overall: null },
    { name: "no answer", stats: null, modes: [], none: null, overall: null },
  ];
  for (const c of cases) {
    assert.deepEqual(availableModes(c.stats), c.modes, c.name);
    assert.equal(chosenMode(c.stats, undefined), c.none, c.name);
    assert.equal(chosenMode(c.stats, "overall"), c.overall, c.name);
    // An unknown mode in the route counts as none chosen.
    assert.equal(chosenMode(c.stats, "bogus"), c.none, c.name);
    const block = chosenReference(c.stats, "overall");
    assert.equal(block === null ? null : block === c.stats?.overall ? "overall" : "recent", c.overall, c.name);
  }
});

test("the career is named by its battles, the recent form by its window and source", () => {
  assert.equal(referenceName(career), "career · 12,345 battles");
  assert.equal(referenceName({ ...career, battles: null }), "career · — battles");
  assert.equal(referenceName(recent), "last 1,000 battles · Tomato");
  assert.equal(referenceName({ ...recent, window: "last 90 days", source: "Vantrel snapshots" }), "last 90 days · Vantrel snapshots");
  assert.equal(referenceName({ ...recent, window: null, source: null }), " · ");
  assert.equal(windowText("last 1234 battles Vantrel has"), "last 1,234 battles Vantrel has");
  assert.equal(windowText("last 500 battles"), "last 500 battles");
});

test("a tank's career figures are looked up under its id as decimal text", () => {
  const stats = {
    overall: career,
    recent: null,
    tanks: {
      12: { battles: 40, dpg: 2000, winrate: 50, wn8: 1700 },
      9: { battles: 0, dpg: null, winrate: 0, wn8: null },
      "-3": { battles: 5, dpg: 100, winrate: 60, wn8: null },
      7: null,
    },
  };
  assert.deepEqual(tankReference(stats, 12), stats.tanks[12]);
  assert.deepEqual(tankReference(stats, -3), stats.tanks["-3"]);
  // Nothing for a tank without battles, a missing or null entry, or an id that is not a whole number.
  for (const id of [9, 7, 8, 12.5, "12", null, undefined, Number.NaN]) assert.equal(tankReference(stats, id), null, String(id));
  assert.equal(tankReference({ overall: null, recent: null, tanks: {} }, 12), null);
  assert.equal(tankReference(null, 12), null);
});

test("differences are the user's win rate less the reference, signed, two decimals", () => {
  assert.equal(winrateDelta(55.25, 52.5), 2.75);
  assert.equal(winrateDelta(null, 52.5), null);
  assert.equal(winrateDelta(50, "52%"), null);
  assert.equal(winrateDelta(50, Number.NaN), null);
  const cases = [
    [2.75, "+2.75"],
    [-1.5, "-1.50"],
    [0, "+0.00"],
    [-0.001, "+0.00"],
    [12345.678, "+12,345.68"],
    [null, "—"],
  ];
  for (const [delta, text] of cases) assert.equal(deltaText(delta), text, String(delta));
});
