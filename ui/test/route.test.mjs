// The route in the location's hash and the filter it carries.
import { test } from "node:test";
import assert from "node:assert/strict";
import { commandFilter, filterFromQuery, filterToQuery, parseRoute, routeHash } from "../src/route.js";

test("a filter survives the round trip through the route", () => {
  const cases = [
    {},
    { days: 30 },
    { bonus_types: [1, 22], platoon: "solo", tier: 10 },
    { tank_id: 62737, map: "05_prohorovka" },
    { since: 1700000000, until: 1700086399 },
    { mate: 5000123, difficulties: ["hard", "normal"], clan: true, family: "comp7" },
    { map: "a&b=c?d#e/f %", platoon: "platoon" },
  ];
  for (const filter of cases) {
    for (const page of ["overview", "battles", "tank_history"]) {
      const hash = routeHash(page, filter, { offset: 50 });
      const back = parseRoute(hash);
      assert.deepEqual(back.filter, filter, hash);
      assert.equal(back.page, page, hash);
      assert.deepEqual(back.params, { offset: "50" }, hash);
    }
  }
});

test("the route writes the filter's keys in the back end's order and leaves empty values out", () => {
  const q = filterToQuery({ until: 9, tier: 8, days: 7, bonus_types: [], map: "", clan: false, tank_id: 3 });
  assert.equal(q.toString(), "days=7&tank_id=3&tier=8&until=9");
});

test("values that do not read as their type are left out of the filter", () => {
  const table = [
    ["days=abc", {}],
    ["days=30.5", {}],
    ["days=-3", { days: -3 }],
    ["tier=99999999999999999999", {}],
    ["bonus_types=1,x", {}],
    ["bonus_types=1,,2", {}],
    ["bonus_types=1,22", { bonus_types: [1, 22] }],
    ["clan=0", {}],
    ["clan=1", { clan: true }],
    ["days=", {}],
    ["map=%3Cimg%20src%3Dx%3E", { map: "<img src=x>" }],
    ["unknown=1&days=7", { days: 7 }],
  ];
  for (const [query, filter] of table) {
    assert.deepEqual(filterFromQuery(new URLSearchParams(query)), filter, query);
  }
});

test("hashes read as a page, its parameters and the filter", () => {
  const table = [
    ["", "overview", {}, {}],
    ["#", "overview", {}, {}],
    ["#/", "overview", {}, {}],
    ["#/battles", "battles", {}, {}],
    ["#battles?days=7", "battles", {}, { days: 7 }],
    ["#/battle?arena=88846021570415095&days=30", "battle", { arena: "88846021570415095" }, { days: 30 }],
    ["#/%E0%A4%A?x=1", "overview", { x: "1" }, {}],
  ];
  for (const [hash, page, params, filter] of table) {
    const r = parseRoute(hash);
    assert.equal(r.page, page, hash);
    assert.deepEqual(r.params, params, hash);
    assert.deepEqual(r.filter, filter, hash);
  }
});

test("the page's own parameters never shadow the filter", () => {
  const hash = routeHash("battles", { days: 7 }, { days: "99", offset: 0, empty: "", gone: undefined });
  assert.equal(hash, "#/battles?offset=0&days=7");
});

test("the command filter carries the data version and leaves the route's filter alone", () => {
  const filter = { days: 7 };
  const a = commandFilter(filter, 0);
  const b = commandFilter(filter, 1);
  assert.deepEqual(a, { days: 7, _v: 0 });
  assert.notEqual(JSON.stringify(a), JSON.stringify(b));
  assert.deepEqual(filter, { days: 7 });
});
