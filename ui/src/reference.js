// @ts-check
// The reference figures the statistics pages compare the user's battles with (`reference_stats`):
// the career block (`overall`), the recent form (`recent`) and each tank's career figures
// (`tanks`, keyed by the tank id as decimal text). Which block a page compares with, what it is
// called, and the differences the tables show.

/**
 * @typedef {number | string | null | undefined} Value
 * @typedef {{source: Value, label: string, window: Value, battles: Value, winrate: Value, dpg: Value,
 *   assist?: Value, survival: Value, wn8?: Value}} ReferenceBlock
 * @typedef {{battles: Value, dpg: Value, winrate: Value, wn8: Value}} TankReference
 * @typedef {{overall: ReferenceBlock | null, recent: ReferenceBlock | null,
 *   tanks: Record<string, TankReference>}} ReferenceStats
 * @typedef {"recent" | "overall"} ReferenceMode
 */

/** The modes in the order the selector offers them. @type {ReferenceMode[]} */
export const REFERENCE_MODES = ["recent", "overall"];

/** @param {unknown} v @returns {number | null} */
export function finiteNumber(v) {
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

/**
 * Numbers of four or more digits inside a window text get thousands separators ("last 1,000 battles").
 * @param {unknown} text
 */
export function windowText(text) {
  if (typeof text !== "string") return "";
  return text.replace(/\d{4,}/g, (d) => Number(d).toLocaleString("en-US"));
}

/**
 * A mode is offered when its block has a non-zero win rate.
 * @param {ReferenceBlock | null | undefined} block
 * @returns {block is ReferenceBlock}
 */
export function referenceAvailable(block) {
  return !!block && typeof block.winrate === "number" && block.winrate !== 0;
}

/**
 * The modes of an answer that can be chosen.
 * @param {ReferenceStats | null | undefined} stats
 * @returns {ReferenceMode[]}
 */
export function availableModes(stats) {
  if (!stats) return [];
  return REFERENCE_MODES.filter((m) => referenceAvailable(stats[m]));
}

/**
 * The block compared with: the chosen mode when it is available, else the other one (recent form
 * first when nothing is chosen).
 * @param {ReferenceStats | null | undefined} stats
 * @param {string | undefined} mode
 * @returns {ReferenceBlock | null}
 */
export function chosenReference(stats, mode) {
  if (!stats) return null;
  const first = mode === "overall" ? stats.overall : stats.recent;
  const second = mode === "overall" ? stats.recent : stats.overall;
  if (referenceAvailable(first)) return first;
  if (referenceAvailable(second)) return second;
  return null;
}

/**
 * The mode of the block `chosenReference` gives, or null.
 * @param {ReferenceStats | null | undefined} stats
 * @param {string | undefined} mode
 * @returns {ReferenceMode | null}
 */
export function chosenMode(stats, mode) {
  const block = chosenReference(stats, mode);
  if (!block || !stats) return null;
  return block === stats.overall ? "overall" : "recent";
}

/**
 * A count with thousands separators, as the pages write numbers; "—" for nothing.
 * @param {Value} v
 */
function countText(v) {
  if (v === null || v === undefined || v === "") return "—";
  const n = typeof v === "number" ? v : Number(v);
  if (!Number.isFinite(n)) return String(v);
  return n.toLocaleString("en-US", { minimumFractionDigits: 0, maximumFractionDigits: 0 });
}

/**
 * The name of a block: the career by its battles, the recent form by its window and source.
 * @param {ReferenceBlock} block
 */
export function referenceName(block) {
  if (block.label === "career") return `career · ${countText(block.battles)} battles`;
  return `${windowText(block.window)} · ${String(block.source ?? "")}`;
}

/**
 * A tank's career figures, looked up under its id written in decimal digits; null for an id that
 * is not a whole number, a tank without an entry, or an entry without battles.
 * @param {ReferenceStats | null | undefined} stats
 * @param {unknown} tankId
 * @returns {TankReference | null}
 */
export function tankReference(stats, tankId) {
  if (!stats || !stats.tanks || typeof stats.tanks !== "object") return null;
  if (typeof tankId !== "number" || !Number.isSafeInteger(tankId)) return null;
  const key = String(tankId);
  if (!Object.prototype.hasOwnProperty.call(stats.tanks, key)) return null;
  const entry = stats.tanks[key];
  if (!entry || typeof entry !== "object") return null;
  const battles = finiteNumber(entry.battles);
  if (battles === null || battles <= 0) return null;
  return entry;
}

/**
 * The user's win rate less the reference one, in points; null when either is not a number.
 * @param {unknown} own
 * @param {unknown} reference
 * @returns {number | null}
 */
export function winrateDelta(own, reference) {
  const a = finiteNumber(own);
  const b = finiteNumber(reference);
  if (a === null || b === null) return null;
  return a - b;
}

/**
 * A difference in points as the tables write it: a sign, two decimals.
 * @param {number | null} delta
 */
export function deltaText(delta) {
  if (delta === null) return "—";
  const text = Math.abs(delta).toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  return (delta < 0 && text !== "0.00" ? "-" : "+") + text;
}
