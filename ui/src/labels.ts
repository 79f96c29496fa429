// The one table of what the pages call the figures of the answers and how they write them: a
// label in words, the unit and the rounding (percentages with one decimal and "%", WN8 and damage
// whole), dates and lengths of time as such. Ids and internal parameters are never shown.

export type Format =
  | "count" // a whole number of things
  | "whole" // a mean rounded to a whole number (damage, WN8, experience)
  | "decimal1"
  | "decimal2"
  | "percent" // 0 to 100, one decimal and "%"
  | "points" // a difference of two percentages, signed, in percentage points
  | "signed" // a signed whole difference
  | "date" // seconds since 1970
  | "duration" // seconds
  | "hour" // an hour of the day, 0 to 23
  | "tier"
  | "flag"
  | "text";

export interface Label {
  label: string;
  format: Format;
  // Left out of every page: ids and the program's internal parameters.
  hidden?: boolean;
}

const L = (label: string, format: Format): Label => ({ label, format });
const HIDDEN: Label = { label: "", format: "text", hidden: true };

export const LABELS: Record<string, Label> = {
  battles: L("Battles", "count"),
  with_results: L("Battles with results", "count"),
  wins: L("Wins", "count"),
  losses: L("Losses", "count"),
  draws: L("Draws", "count"),
  winrate: L("Win rate", "percent"),
  winrate_lo: L("Win rate, lower bound (95 %)", "percent"),
  winrate_hi: L("Win rate, upper bound (95 %)", "percent"),
  winrate_adj: L("Win rate, weighed for few battles", "percent"),
  wn8: L("WN8", "whole"),
  wn8_coverage: L("Battles with a WN8", "percent"),
  damage: L("Damage", "whole"),
  assist: L("Assisted damage", "whole"),
  combined: L("Damage and assist", "whole"),
  blocked: L("Blocked damage", "whole"),
  spotted: L("Spotted", "decimal2"),
  kills: L("Frags", "decimal2"),
  dropped_cap: L("Defence points", "decimal2"),
  xp: L("Experience", "whole"),
  base_xp: L("Base experience", "whole"),
  credits_net: L("Credits (net)", "whole"),
  survival: L("Survival", "percent"),
  accuracy: L("Hit rate", "percent"),
  pen_rate: L("Penetration rate", "percent"),
  damage_ratio: L("Damage dealt to received", "decimal2"),
  damage_received: L("Damage received", "whole"),
  damage_vs_expected: L("Damage against the expected", "percent"),
  avg_tier: L("Average tier", "decimal1"),
  life_time: L("Time alive", "duration"),
  team_rank: L("Place in the team by damage", "decimal1"),
  team_share: L("Share of the team's damage", "percent"),
  top3_rate: L("In the team's top 3 by damage", "percent"),
  carry_rate: L("First in the team by damage", "percent"),
  dpm: L("Damage per minute", "whole"),
  shots_per_min: L("Shots per minute", "decimal1"),
  wr_delta: L("Win rate against your average", "points"),
  dmg_delta: L("Damage against your average", "signed"),
  sniper_share: L("Damage from far away", "percent"),
  sniper_per_battle: L("Damage from far away per battle", "whole"),
  unseen_share: L("Damage while unseen", "percent"),
  unseen_per_battle: L("Damage while unseen per battle", "whole"),
  first_blood_rate: L("First blood", "percent"),
  bounces_per_battle: L("Bounced hits per battle", "decimal2"),
  stuns_per_spg_battle: L("Stuns per artillery battle", "decimal2"),
  free_xp_per_battle: L("Free experience per battle", "whole"),
  bonds: L("Bonds", "count"),
  total_battles_in_db: L("Battles in the database", "count"),
  completion_rate: L("Completed", "percent"),
  completions: L("Completions", "count"),
  attempts: L("Attempts", "count"),
  marks_on_gun: L("Marks of excellence", "count"),
  moe_avg: L("Marks damage", "whole"),
  moving_avg_damage: L("Marks damage", "whole"),
  exp_damage: L("Expected damage", "whole"),
  gun_use: L("Gun potential used", "percent"),
  wr_delta_vs_solo: L("Win rate against solo play", "points"),
  wn8_delta_vs_solo: L("WN8 against solo play", "signed"),
  their_damage: L("Their damage", "whole"),
  their_assist: L("Their assisted damage", "whole"),
  their_kills: L("Their frags", "decimal2"),
  their_spots: L("Their spots", "decimal2"),
  their_survival: L("Their survival", "percent"),
  highest_phase: L("Highest phase", "count"),
  phases_total: L("Phases", "count"),
  reached: L("Reached", "count"),
  size: L("Size", "count"),
  dealt: L("Dealt", "whole"),
  received: L("Received", "whole"),
  after_losses: L("After losses in a row", "count"),
  bucket: L("Battle of the session", "text"),
  hour: L("Hour of the day", "hour"),
  ts: L("Date", "date"),
  start: L("Start", "date"),
  end: L("End", "date"),
  last_played: L("Last played", "date"),
  last_battle: L("Last battle", "date"),
  duration: L("Length", "duration"),
  seconds: L("Length", "duration"),
  date: L("Day", "text"),
  name: L("Tank", "text"),
  tank: L("Tank", "text"),
  my_tank: L("Your tank", "text"),
  their_tank: L("Their tank", "text"),
  map: L("Map", "text"),
  map_display: L("Map", "text"),
  tier: L("Tier", "tier"),
  type: L("Class", "text"),
  class: L("Class", "text"),
  premium: L("Premium", "flag"),
  player_name: L("Player", "text"),
  label: L("Name", "text"),
  phase: L("Phase", "text"),
  event: L("Event", "text"),
  difficulty: L("Difficulty", "text"),
  platoon: L("Platoon", "text"),
  has_telemetry: L("Track recorded", "flag"),
  stats: L("Figures", "text"),
  overall: L("All battles", "text"),
  win: L("Won", "flag"),
  marks: L("Marks of excellence", "count"),
  nation: L("Nation", "text"),
  // Never shown.
  tank_id: HIDDEN,
  account_id: HIDDEN,
  arena_id: HIDDEN,
  arena_ids: HIDDEN,
  ids: HIDDEN,
  map_name: HIDDEN,
  image: HIDDEN,
  shrinkage_k: HIDDEN,
  k: HIDDEN,
  tank_adjusted_effect: HIDDEN,
};

// The figures a player looks for first, in the order they read; the others follow behind "More".
export const CHOSEN = ["battles", "winrate", "wn8", "damage", "assist", "kills", "survival", "accuracy"];

// Keys whose figure is part of another one (the win rate's interval is written under it).
const FOLDED = new Set(["winrate_lo", "winrate_hi", "with_results"]);

export function labelEntry(key: string): Label {
  const known = LABELS[key];
  if (known) return known;
  const words = key.replace(/_/g, " ").replace(/\bwr\b/g, "win rate").replace(/\bdmg\b/g, "damage");
  return { label: words.charAt(0).toUpperCase() + words.slice(1), format: "text" };
}

export function labelFor(key: string): string {
  return labelEntry(key).label;
}

export function isHidden(key: string): boolean {
  return LABELS[key]?.hidden === true;
}

export function isFolded(key: string): boolean {
  return FOLDED.has(key);
}

function fixed(n: number, digits: number): string {
  return n.toLocaleString("en-US", { minimumFractionDigits: digits, maximumFractionDigits: digits });
}

// A length of time: "7:05" under an hour, "1 h 02 min" above.
export function lengthOf(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  if (s >= 3600) return `${Math.floor(s / 3600)} h ${String(Math.floor((s % 3600) / 60)).padStart(2, "0")} min`;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// The replay header's date ("04.06.2016 19:07:00") or seconds since 1970, as a date.
export function replayDate(value: unknown): string {
  if (typeof value === "number") return value > 0 ? dateOf(value) : "—";
  if (typeof value !== "string") return "—";
  const m = /^(\d{1,2})\.(\d{1,2})\.(\d{4})(?:\s+(\d{1,2}):(\d{2}))?/.exec(value.trim());
  if (!m) return value;
  const d = new Date(Number(m[3]), Number(m[2]) - 1, Number(m[1]), Number(m[4] ?? 0), Number(m[5] ?? 0));
  return d.toLocaleString("en-GB", { dateStyle: "medium", timeStyle: m[4] ? "short" : undefined });
}

function dateOf(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString("en-GB", { dateStyle: "medium", timeStyle: "short" });
}

// A value as the table says to write it; unknown (null, missing) is "—", never 0.
export function formatValue(key: string, value: unknown, format: Format = labelEntry(key).format): string {
  if (value === null || value === undefined || value === "") return "—";
  if (typeof value === "boolean") return value ? "yes" : "no";
  if (typeof value !== "number") {
    if (format === "date") return replayDate(value);
    if (Array.isArray(value)) return value.map((v) => formatValue(key, v, format)).join(", ");
    return typeof value === "object" ? "—" : String(value);
  }
  if (!Number.isFinite(value)) return "—";
  switch (format) {
    case "count":
      return fixed(value, 0);
    case "whole":
      return fixed(value, 0);
    case "decimal1":
      return fixed(value, 1);
    case "decimal2":
      return fixed(value, 2);
    case "percent":
      return fixed(value, 1) + " %";
    case "points":
      return (value > 0 ? "+" : "") + fixed(value, 1) + " %";
    case "signed":
      return (value > 0 ? "+" : "") + fixed(value, 0);
    case "date":
      return value > 0 ? dateOf(value) : "—";
    case "duration":
      return lengthOf(value);
    case "hour":
      return `${String(value).padStart(2, "0")}:00`;
    case "tier":
      return value > 0 ? String(value) : "—";
    case "flag":
      return value ? "yes" : "no";
    default:
      return Number.isInteger(value) ? fixed(value, 0) : fixed(value, 2);
  }
}

// The colour band of a WN8 figure (the usual scale of the player community).
export function wn8Band(value: unknown): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return "";
  if (value < 300) return "wn8-verybad";
  if (value < 750) return "wn8-bad";
  if (value < 1200) return "wn8-average";
  if (value < 1800) return "wn8-good";
  if (value < 2450) return "wn8-verygood";
  if (value < 2900) return "wn8-great";
  return "wn8-unicum";
}

const CLASSES: Record<string, string> = {
  lightTank: "Light tanks",
  mediumTank: "Medium tanks",
  heavyTank: "Heavy tanks",
  "AT-SPG": "Tank destroyers",
  SPG: "Artillery",
  unknown: "Class not known yet",
};

// A tank class as the game's list names it ("heavyTank"), in words.
export function className(cls: string): string {
  return CLASSES[cls] ?? cls;
}

// Where tiers come from, for a page that shows a tier not known yet.
export const TIER_SOURCE =
  'Tiers marked "—" are not known yet: they come from "Read from game" in Settings or from the vehicle list (the Wargaming application ID).';

// What a row is (its name, its time, its place in a session) before its figures.
const LEAD = ["name", "tank", "map_display", "map", "ts", "date", "start", "end", "bucket", "hour", "after_losses", "label"];

// Keys in the order a page shows them: what the row is, the chosen figures, then the others as
// they came.
export function ordered(keys: string[]): string[] {
  const lead = LEAD.filter((k) => keys.includes(k));
  const chosen = CHOSEN.filter((k) => keys.includes(k));
  return [...lead, ...chosen, ...keys.filter((k) => !chosen.includes(k) && !lead.includes(k))];
}
