// @ts-check
// The route in the location's hash: "#/PAGE?key=value&..." holding the page, the page's own
// parameters and the shared filter, so that a page can be linked, reloaded and reached with the
// back key.

/**
 * The filter of the page commands, as the back end reads it (keys in its order).
 * @typedef {{
 *   days?: number, bonus_types?: number[], tank_id?: number, map?: string,
 *   platoon?: string, tier?: number, mate?: number, since?: number, until?: number,
 *   difficulties?: string[], clan?: boolean, family?: string
 * }} Filter
 */

/** @typedef {{page: string, filter: Filter, params: Record<string, string>}} Route */

/** The filter's keys in the order the back end writes them. */
export const FILTER_KEYS = [
  "days", "bonus_types", "tank_id", "map", "platoon", "tier", "mate", "since", "until",
  "difficulties", "clan", "family",
];

const INTEGER_KEYS = new Set(["days", "tank_id", "tier", "mate", "since", "until"]);
const INTEGER_LIST_KEYS = new Set(["bonus_types"]);
const TEXT_LIST_KEYS = new Set(["difficulties"]);

/** @param {string} text */
function integer(text) {
  if (!/^-?\d+$/.test(text)) return undefined;
  const n = Number(text);
  return Number.isSafeInteger(n) ? n : undefined;
}

/**
 * The filter held by route parameters; values that do not read as their type are left out.
 * @param {URLSearchParams} query
 * @returns {Filter}
 */
export function filterFromQuery(query) {
  /** @type {Record<string, unknown>} */
  const filter = {};
  for (const key of FILTER_KEYS) {
    const raw = query.get(key);
    if (raw === null || raw === "") continue;
    if (INTEGER_KEYS.has(key)) {
      const n = integer(raw);
      if (n !== undefined) filter[key] = n;
    } else if (INTEGER_LIST_KEYS.has(key)) {
      const list = raw.split(",").map(integer);
      if (list.length && list.every((n) => n !== undefined)) filter[key] = list;
    } else if (TEXT_LIST_KEYS.has(key)) {
      filter[key] = raw.split(",").filter((s) => s !== "");
    } else if (key === "clan") {
      if (raw === "1" || raw === "true") filter[key] = true;
    } else {
      filter[key] = raw;
    }
  }
  return /** @type {Filter} */ (filter);
}

/**
 * Route parameters for a filter, in the filter's key order; empty values are left out.
 * @param {Filter} filter
 * @param {URLSearchParams} [into]
 */
export function filterToQuery(filter, into = new URLSearchParams()) {
  const f = /** @type {Record<string, unknown>} */ (filter);
  for (const key of FILTER_KEYS) {
    const value = f[key];
    if (value === undefined || value === null || value === "" || value === false) continue;
    if (Array.isArray(value)) {
      if (value.length) into.set(key, value.join(","));
    } else if (value === true) {
      into.set(key, "1");
    } else {
      into.set(key, String(value));
    }
  }
  return into;
}

/**
 * Reads a location hash ("#/battles?days=30&offset=50").
 * @param {string} hash
 * @param {string} [fallback] the page of an empty hash
 * @returns {Route}
 */
export function parseRoute(hash, fallback = "overview") {
  let text = hash.startsWith("#") ? hash.slice(1) : hash;
  if (text.startsWith("/")) text = text.slice(1);
  const q = text.indexOf("?");
  const pagePart = q >= 0 ? text.slice(0, q) : text;
  let page = fallback;
  try {
    page = decodeURIComponent(pagePart) || fallback;
  } catch (_) {
    page = fallback;
  }
  const query = new URLSearchParams(q >= 0 ? text.slice(q + 1) : "");
  const filter = filterFromQuery(query);
  /** @type {Record<string, string>} */
  const params = {};
  for (const [key, value] of query) {
    if (!FILTER_KEYS.includes(key)) params[key] = value;
  }
  return { page, filter, params };
}

/**
 * The hash of a route: the page, then its own parameters (sorted), then the filter.
 * @param {string} page
 * @param {Filter} [filter]
 * @param {Record<string, string | number | undefined>} [params]
 */
export function routeHash(page, filter = {}, params = {}) {
  const query = new URLSearchParams();
  for (const key of Object.keys(params).sort()) {
    const value = params[key];
    if (value !== undefined && value !== "" && !FILTER_KEYS.includes(key)) query.set(key, String(value));
  }
  filterToQuery(filter, query);
  const text = query.toString();
  return "#/" + encodeURIComponent(page) + (text ? "?" + text : "");
}

/**
 * The filter a page command is given: the route's filter with the data version `_v`, which only
 * makes the request new after the data changed.
 * @param {Filter} filter
 * @param {number} version
 */
export function commandFilter(filter, version) {
  return { ...filter, _v: version };
}
