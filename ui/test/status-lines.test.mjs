import { test } from "node:test";
import assert from "node:assert/strict";
import { statusLine } from "../src/status-lines.js";

const date = (s) => `<${s}>`;
const outcome = (o, message = "", at = 200) => JSON.stringify({ at, message, outcome: o });

test("each stored status reads as what happened, a failure marked as one", () => {
  const cases = [
    ["sync", "100", outcome("ok"), "Last synced: <100>.", false],
    ["sync", "100", undefined, "Last synced: <100>.", false],
    ["sync", undefined, undefined, "Not synced yet.", false],
    ["sync", "100", outcome("skipped", "no Wargaming application ID"),
      "The last sync was skipped on <200>: no Wargaming application ID. Last synced: <100>.", true],
    ["sync", undefined, outcome("failed", "Wargaming: request failed"),
      "The last sync failed on <200>: Wargaming: request failed. Not synced yet.", true],
    ["refresh", "100", outcome("ok"), "Last refreshed: <100>.", false],
    ["refresh", "100", outcome("failed", "WN8 values: no answer"),
      "The last refresh failed on <200>: WN8 values: no answer. Last refreshed: <100>.", true],
    ["refresh", "150", outcome("partial", "Tankopedia: REQUEST_LIMIT_EXCEEDED"),
      "The last refresh partly failed on <200>: Tankopedia: REQUEST_LIMIT_EXCEEDED. Last refreshed: <150>.", true],
    ["refresh", undefined, outcome("failed", "", 0), "The last refresh failed. Not refreshed yet.", true],
    // Damaged stored texts read as no outcome and no time.
    ["refresh", "soon", "{not json", "Not refreshed yet.", false],
  ];
  for (const [kind, last, stored, text, failed] of cases) {
    assert.deepEqual(statusLine(kind, last, stored, date), { text, failed }, `${kind} ${stored}`);
  }
});
