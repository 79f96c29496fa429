// @ts-check
// The line Settings shows under the reference refresh and the career sync: the time of the last
// success, and the last run's failure (skipped, failed, partly failed) marked as one.

/**
 * @typedef {{ text: string, failed: boolean }} StatusLine
 * @typedef {"refresh" | "sync"} StatusKind
 */

const WORDS = {
  refresh: { done: "Last refreshed", never: "Not refreshed yet.", run: "refresh" },
  sync: { done: "Last synced", never: "Not synced yet.", run: "sync" },
};

/** @param {unknown} text */
function seconds(text) {
  return typeof text === "string" && /^\+?\d+$/.test(text.trim()) && Number(text) > 0 ? Number(text) : null;
}

/**
 * @param {unknown} text the stored outcome, JSON {"at", "message", "outcome"}
 * @returns {{ at: number | null, message: string, outcome: string } | null}
 */
function outcomeOf(text) {
  if (typeof text !== "string" || !text) return null;
  try {
    const o = JSON.parse(text);
    if (!o || typeof o !== "object" || typeof o.outcome !== "string") return null;
    return {
      at: typeof o.at === "number" && o.at > 0 ? o.at : null,
      message: typeof o.message === "string" ? o.message : "",
      outcome: o.outcome,
    };
  } catch (_) {
    return null;
  }
}

/**
 * @param {StatusKind} kind
 * @param {unknown} lastSuccess the stored time of the last success (Unix seconds as text)
 * @param {unknown} lastOutcome the stored outcome of the last run
 * @param {(seconds: number) => string} date
 * @returns {StatusLine}
 */
export function statusLine(kind, lastSuccess, lastOutcome, date) {
  const w = WORDS[kind];
  const when = seconds(lastSuccess);
  const success = when !== null ? `${w.done}: ${date(when)}.` : w.never;
  const o = outcomeOf(lastOutcome);
  if (!o || o.outcome === "ok") return { text: success, failed: false };
  const at = o.at !== null ? ` on ${date(o.at)}` : "";
  const why = o.message ? `: ${o.message}` : "";
  const what =
    o.outcome === "skipped"
      ? `The last ${w.run} was skipped${at}${why}.`
      : o.outcome === "partial"
        ? `The last ${w.run} partly failed${at}${why}.`
        : `The last ${w.run} failed${at}${why}.`;
  return { text: `${what} ${success}`, failed: true };
}
