// The battle record from a replay's JSON blocks. Map of this file:
//   helpers and the block handles ........ saturating sums, Handles
//   player rows and tank rows ............ build_players, tank_row_from
//   per-vehicle detail rows .............. build_details
//   platoon, outcome, health, credits .... build_side
//   identity and meta block .............. build_identity, parse_meta_date_time
//   event naming ......................... name_event, calendar rows
//   personal totals and phase counters ... build_personal
//   value readings ....................... lenient and exact numbers, texts, tags
//   build_battle ......................... the entry point, in the order above
#include "core/replay/battle.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>
#include <map>
#include <unordered_map>

#include "core/db/bonus_types.h"
#include "core/replay/difficulty.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

namespace vantrel::replay {
namespace {

// One shared null value lets a missing member be read by reference like any other: member() finds
// nothing in it, so numbers read from it are 0 and texts empty. It is static so that the reference
// outlives the call.
const Json& null_json() {
  static const Json n;
  return n;
}

// Sums of values read from files wrap instead of overflowing.
std::int64_t add(std::int64_t a, std::int64_t b) {
  // Unsigned arithmetic is defined modulo 2^64, while signed overflow is undefined: INT64_MAX plus
  // 1 gives INT64_MIN here.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Pointers into the parsed blocks, or into the results build_battle converts for the 2012 layout;
// nothing pointed to is owned, so a Handles must not outlive them. build_battle sets meta,
// results, common and tank_entry before any builder runs. avatar and players may stay null and are
// read through deref.
struct Handles {
  const Json* meta = nullptr;
  const Json* results = nullptr;
  const Json* common = nullptr;
  // Empty when "personal" holds the figures directly, as there is no key per tank then.
  std::string tank_key;
  const Json* tank_entry = nullptr;
  std::vector<const Json*> entries;
  const Json* avatar = nullptr;
  const Json* players = nullptr;
  // Both maps are keyed by the vehicle id of the meta block; keys that are no whole number share
  // id 0, where the last one wins.
  std::unordered_map<std::int64_t, std::string> vehicle_types;
  std::unordered_map<std::int64_t, const Json*> meta_vehicles;
};

const Json& deref(const Json* v) { return v ? *v : null_json(); }

// Hits and penetrations on enemies. Clients before 1.10 or so write no "directEnemyHits" /
// "piercingEnemyHits"; their hits are the direct hits less those on the own team, their
// penetrations the piercings.
std::int64_t enemy_hits(const Json& e) {
  // Presence decides, not value: a written 0 stands and does not fall back to the older keys.
  if (const Json* v = member(e, "directEnemyHits")) return lenient_int(v);
  if (!member(e, "directHits")) {
    if (const Json* v = member(e, "hits")) return lenient_int(v);  // the 2012 and 2013 clients
  }
  // 10 direct hits with 2 of them on the own team count as 8.
  return sub(lenient_int(e, "directHits"), lenient_int(e, "directTeamHits"));
}
std::int64_t enemy_pens(const Json& e) {
  if (const Json* v = member(e, "piercingEnemyHits")) return lenient_int(v);
  if (!member(e, "piercings")) {
    if (const Json* v = member(e, "pierced")) return lenient_int(v);
  }
  return lenient_int(e, "piercings");
}
// Hits received, and the radio assistance: the 2013 clients name them "shotsReceived" and
// "damageAssisted" (one figure for all assistance).
std::int64_t hits_received(const Json& e) {
  if (const Json* v = member(e, "directHitsReceived")) return lenient_int(v);
  return lenient_int(e, "shotsReceived");
}
std::int64_t assist_radio(const Json& e) {
  if (const Json* v = member(e, "damageAssistedRadio")) return lenient_int(v);
  // An entry with a track figure splits its assistance, so the combined figure is not read: the
  // callers add the track part themselves and would count it twice.
  if (member(e, "damageAssistedTrack")) return 0;
  return lenient_int(e, "damageAssisted");
}

// The vehicle's health at the start: "maxHealth" where the results give it; older clients
// write none, and there it is the health left plus the damage received.
std::int64_t start_health(const Json& e) {
  if (const Json* v = member(e, "maxHealth")) return lenient_int(v);
  // Both parts are needed for the sum; with one absent the answer is 0 instead of a partial
  // figure.
  if (!member(e, "health") || !member(e, "damageReceived")) return 0;
  // Health below 0 counts as 0: health -5 with 1200 received gives 1200, not 1195.
  return add(std::max<std::int64_t>(lenient_int(e, "health"), 0), lenient_int(e, "damageReceived"));
}

// ---- player rows and the user's tank rows ----

db::BattleTankRow tank_row_from(const Json& e) {
  db::BattleTankRow t;
  t.tank_id = lenient_int(e, "typeCompDescr");
  t.damage = lenient_int(e, "damageDealt");
  t.assist = add(add(assist_radio(e), lenient_int(e, "damageAssistedTrack")), lenient_int(e, "damageAssistedStun"));
  t.blocked = lenient_int(e, "damageBlockedByArmor");
  t.spotted = lenient_int(e, "spotted");
  t.kills = lenient_int(e, "kills");
  t.damage_received = lenient_int(e, "damageReceived");
  t.shots = lenient_int(e, "shots");
  t.hits = enemy_hits(e);
  t.pens = enemy_pens(e);
  t.xp = lenient_int(e, "xp");
  t.life_time = lenient_int(e, "lifeTime");
  return t;
}

// Adds one player row per vehicle of the results. Figures are summed over the vehicle's entries,
// identity comes from the first entry and the final state from the last. rec.account_id must be
// set before, because it tells which row is the user's.
void build_players(const Handles& h, db::BattleRecord& rec) {
  const Json* vehicles = member(*h.results, "vehicles");
  if (!vehicles || !vehicles->is_object()) return;
  for (auto it = vehicles->begin(); it != vehicles->end(); ++it) {
    std::vector<const Json*> list;
    const Json& value = it.value();
    // The value is either a list of entries or a single entry; both end up in the same list. An
    // empty list gives no row, which also guarantees that front() and back() below exist.
    if (value.is_array() && !value.empty()) {
      for (const auto& e : value) list.push_back(&e);
    } else if (value.is_object()) {
      list.push_back(&value);
    } else {
      continue;
    }
    const Json& first = *list.front();
    const Json& last = *list.back();
    db::BattlePlayerRow row;
    const std::int64_t account = lenient_int(first, "accountDBID");
    row.account_id = account;
    row.vehicle_id = id_from_key(it.key());
    row.team = lenient_int(first, "team");
    row.tank_id = lenient_int(first, "typeCompDescr");
    // Players are keyed by the account written as text. Without a match this is the shared null,
    // and name, clan and prebattle id come out empty or 0.
    const Json& po = deref(member(deref(h.players), std::to_string(row.account_id)));
    row.name = text_or_empty(po, "realName");
    if (row.name.empty()) row.name = text_or_empty(po, "name");
    row.clan = text_or_empty(po, "clanAbbrev");
    row.prebattle_id = lenient_int(po, "prebattleID");
    // A vehicle the results give no account (the bots of some clients' battles) is a player of
    // its own, under the stand-in account of its vehicle and the name the meta block gives it.
    if (account == 0 && rec.account_id != 0 && row.vehicle_id > 0) {
      // Vehicle 1234 becomes account -1234. Below 0 it cannot equal a positive account, and
      // name_event leaves it out of its team counts.
      row.account_id = stand_in_account(row.vehicle_id);
      if (auto mv = h.meta_vehicles.find(row.vehicle_id); mv != h.meta_vehicles.end() && row.name.empty()) {
        row.name = text_or_empty(*mv->second, "name");
        row.clan = text_or_empty(*mv->second, "clanAbbrev");
      }
    }
    if (auto t = h.vehicle_types.find(row.vehicle_id); t != h.vehicle_types.end()) row.tank_tag = t->second;
    // Tells a written count of 0 apart from no count, since the latter is replaced by a guess from
    // the health.
    bool has_death_count = false;
    std::int64_t death_count = 0;
    for (const Json* e : list) {
      row.damage = add(row.damage, lenient_int(*e, "damageDealt"));
      row.kills = add(row.kills, lenient_int(*e, "kills"));
      row.spotted = add(row.spotted, lenient_int(*e, "spotted"));
      row.assist_radio = add(row.assist_radio, assist_radio(*e));
      row.assist_track = add(row.assist_track, lenient_int(*e, "damageAssistedTrack"));
      row.assist_stun = add(row.assist_stun, lenient_int(*e, "damageAssistedStun"));
      row.blocked = add(row.blocked, lenient_int(*e, "damageBlockedByArmor"));
      row.xp = add(row.xp, lenient_int(*e, "xp"));
      row.dropped_cap = add(row.dropped_cap, lenient_int(*e, "droppedCapturePoints"));
      row.shots = add(row.shots, lenient_int(*e, "shots"));
      row.hits = add(row.hits, enemy_hits(*e));
      row.pens = add(row.pens, enemy_pens(*e));
      row.damage_received = add(row.damage_received, lenient_int(*e, "damageReceived"));
      row.life_time = add(row.life_time, lenient_int(*e, "lifeTime"));
      if (const Json* dc = member(*e, "deathCount")) {
        has_death_count = true;
        death_count = add(death_count, lenient_int(dc));
      }
    }
    // A missing health reads as 0, so such a vehicle counts as destroyed.
    const std::int64_t health = lenient_int(last, "health");
    row.max_health = start_health(last);
    // -1 marks a reason that is missing or no integer, because 0 is kept as a value of its own.
    row.death_reason = exact_int(last, "deathReason").value_or(-1);
    row.killer_id = lenient_int(last, "killerID");
    // With counts 1 and 0 in two entries the sum 1 is used. Without any count the last health
    // decides: 0 gives one death, 350 gives none.
    row.deaths = has_death_count ? death_count : (health < 1 ? 1 : 0);
    row.survived = health >= 1;
    row.tanks_used = static_cast<std::int64_t>(list.size());

    if (account == rec.account_id && list.size() >= 2) {
      rec.tanks.clear();
      for (const Json* e : list) {
        db::BattleTankRow t = tank_row_from(*e);
        // A count written as a fraction or a boolean is not accepted here and the health rule
        // applies.
        if (auto dc = exact_int(*e, "deathCount")) {
          t.deaths = *dc;
        } else {
          t.deaths = lenient_int(*e, "health") < 1 ? 1 : 0;
        }
        rec.tanks.push_back(t);
      }
    }
    rec.players.push_back(std::move(row));
  }
}

// ---- per-vehicle detail rows ----

void build_details(const Handles& h, db::BattleRecord& rec) {
  const Json* details = member(*h.tank_entry, "details");
  if (!details || !details->is_object()) return;
  for (auto it = details->begin(); it != details->end(); ++it) {
    std::string_view key = it.key();
    while (!key.empty() && (key.front() == '(' || key.front() == ')')) key.remove_prefix(1);
    while (!key.empty() && (key.back() == '(' || key.back() == ')')) key.remove_suffix(1);
    // The part before the first comma is the vehicle id: "(1234, 0)" has lost its brackets by now
    // and is cut to 1234.
    if (auto comma = key.find(','); comma != std::string_view::npos) key = key.substr(0, comma);
    key = trim_unicode_space(key);
    auto id = parse_whole_number(key);
    // Keys without a usable vehicle id are skipped, so no detail row carries id 0.
    if (!id || *id == 0) continue;
    const Json& v = it.value();
    db::BattleDetailRow row;
    row.vehicle_id = *id;
    row.dealt = lenient_int(v, "damageDealt");
    row.received = lenient_int(v, "damageReceived");
    row.ramming = lenient_int(v, "damageRamming");
    row.fire = lenient_int(v, "fire");
    row.crits = lenient_int(v, "crits");
    row.spotted = lenient_int(v, "spotted");
    rec.details.push_back(row);
  }
}

// ---- platoon, outcome, team health, credits ----

std::int64_t first_of_array_cost(const Json& entry, std::string_view key) {
  const Json* v = member(entry, key);
  if (!v || !v->is_array() || v->empty()) return 0;
  return exact_int(&(*v)[0]).value_or(0);
}

constexpr std::int64_t kMaxPlatoonSize = 3;

// Returns the platoon count and the costs for the later steps.
std::pair<std::int64_t, std::int64_t> build_side(const Handles& h, db::BattleRecord& rec) {
  const db::BattlePlayerRow* user = nullptr;
  for (const auto& row : rec.players) {
    if (row.account_id == rec.account_id) {
      user = &row;
      break;
    }
  }
  rec.platoon_id = user ? user->prebattle_id : 0;
  std::int64_t platoon_count = 1;
  // An id of 1 or more can only come from the user's row, so user is not null where its team is
  // read below.
  if (rec.platoon_id >= 1) {
    platoon_count = 0;
    for (const auto& row : rec.players) {
      // The user's own row matches too, so the count is at least 1. The team is compared as well,
      // which keeps players of the other side out.
      if (row.prebattle_id == rec.platoon_id && row.team == user->team) ++platoon_count;
    }
    // A prebattle group larger than a platoon (a whole team of a special mode) is no platoon.
    if (platoon_count > kMaxPlatoonSize) {
      rec.platoon_id = 0;
      platoon_count = 1;
    }
  }
  rec.team = lenient_int(*h.tank_entry, "team");
  rec.winner_team = lenient_int(*h.common, "winnerTeam");
  // 0 is tested first, so it stays a draw even when the user's team also reads as 0.
  rec.result = rec.winner_team == 0 ? "draw" : (rec.winner_team == rec.team ? "win" : "loss");
  const Json& th = deref(member(*h.common, "teamHealth"));
  rec.team_health = lenient_int(member(th, std::to_string(rec.team)));
  // Teams are numbered 1 and 2, so 3 minus the own team is the other one: 3 - 1 = 2.
  rec.enemy_health = lenient_int(member(th, std::to_string(sub(3, rec.team))));

  std::int64_t credits = 0, factual = 0, costs = 0;
  for (const Json* e : h.entries) {
    credits = add(credits, lenient_int(*e, "credits"));
    factual = add(factual, lenient_int(*e, "factualCredits"));
    costs = add(costs, lenient_int(*e, "autoRepairCost"));
    // These three are lists, unlike the plain number of the repair cost above.
    for (std::string_view key : {"autoLoadCost", "autoEquipCost", "autoEquipBoostersCost"}) {
      costs = add(costs, first_of_array_cost(*e, key));
    }
  }
  // The second figure steps in when the summed credits are 0 or less: sums of 0 and 15000 give
  // 15000.
  rec.credits_gross = credits < 1 ? factual : credits;
  // The costs go back to build_battle, which takes them off the gross credits at the end.
  return {platoon_count, costs};
}

// ---- identity and meta block ----

}  // namespace

// Reads text such as "01.01.1970 00:01:00" as UTC, which gives 60. The answer is 0 for empty text,
// another format, text after the seconds or a day that does not exist.
std::int64_t parse_meta_date_time(const std::string& text) {
  if (text.empty()) return 0;
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%d.%m.%Y %H:%M:%S", &tm);
  if (!end || *end != '\0') return 0;
  // timegm rewrites its argument to a real date, so it gets a copy: 31.02.2024 turns into 2 March,
  // the day and month no longer match the parsed ones, and the text is refused.
  std::tm check = tm;
  const time_t t = timegm(&check);
  if (check.tm_mday != tm.tm_mday || check.tm_mon != tm.tm_mon || check.tm_year != tm.tm_year) return 0;
  return static_cast<std::int64_t>(t);
}

namespace {

// A creation time of 1 or more wins; a missing, zero or negative one falls back to the date text
// of the meta block, and to 0 when that cannot be read either.
std::int64_t start_time(const Handles& h) {
  if (const Json* created = member(*h.common, "arenaCreateTime")) {
    const std::int64_t v = lenient_int(created);
    if (v >= 1) return v;
  }
  return parse_meta_date_time(text_or_empty(*h.meta, "dateTime"));
}

std::string arena_id_text(const Json* v) {
  if (!v) return {};
  // Unsigned comes before the signed test, which is true for unsigned numbers as well: an id above
  // INT64_MAX would turn negative there and be lost as empty text.
  if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
  if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    return i >= 0 ? std::to_string(i) : std::string();
  }
  if (v->is_string()) return v->get<std::string>();
  return {};
}

// A missing value is not "non-finite"; the answer is true just for a number that is present but
// infinite or NaN.
bool is_non_finite(const Json* v) { return v && v->is_number_float() && !std::isfinite(v->get<double>()); }

// A number of seconds that older clients write with a fraction: rounded to the nearest whole.
std::int64_t rounded_int(const Json* v) {
  if (v && v->is_number_float()) {
    // 599.6 becomes 600, where lenient_int would cut it to 599.
    const double d = std::round(v->get<double>());
    // The bound lies just below the int64 range, so the cast is defined. Larger values go on to
    // lenient_int, which clamps them, and non-finite ones become 0 there.
    if (std::isfinite(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(d);
  }
  return lenient_int(v);
}

void build_identity(const Handles& h, db::BattleRecord& rec) {
  rec.arena_id = arena_id_text(member(*h.results, "arenaUniqueID"));
  rec.map_name = text_or_empty(*h.meta, "mapName");
  rec.map_display = text_or_empty(*h.meta, "mapDisplayName");
  rec.gameplay = text_or_empty(*h.meta, "gameplayID");
  if (rec.gameplay.empty()) rec.gameplay = text_or_empty(*h.meta, "gameplayType");  // the 2012 clients
  rec.bonus_type = lenient_int(*h.common, "bonusType");
  rec.duration = rounded_int(member(*h.common, "duration"));
  // A non-finite length or winning team (bare Infinity or NaN in the file) is no figure: NULL.
  rec.duration_known = !is_non_finite(member(*h.common, "duration"));
  rec.winner_known = !is_non_finite(member(*h.common, "winnerTeam"));
  rec.finish_reason = lenient_int(*h.common, "finishReason");
  rec.client_version = text_or_empty(*h.meta, "clientVersionFromExe");
  rec.player_name = text_or_empty(*h.meta, "playerName");
  // Results keyed by tank carry the tank id in the key itself; otherwise the id is taken from the
  // entry.
  if (auto id = parse_whole_number(h.tank_key)) {
    rec.tank_id = *id;
  } else {
    rec.tank_id = lenient_int(*h.tank_entry, "typeCompDescr");
  }
  rec.tank_tag = text_or_empty(*h.meta, "playerVehicle");
  // Only the first dash separates nation and vehicle; later ones belong to the name:
  // "ussr-R04_T-34" becomes "ussr:R04_T-34".
  if (auto dash = rec.tank_tag.find('-'); dash != std::string::npos) rec.tank_tag[dash] = ':';
}

// ---- event naming ----

constexpr CalendarRow kCalendar[] = {
    {"halloween", "2024-10-01", "2024-11-30", "Babylon Project"},
    {"halloween", "2025-10-01", "2025-11-30", "Babylon: Forbidden Zone"},
    {"halloween", "2026-10-01", "2026-11-30", "Babylon: Dark Tower"},
    {"last_stand", "2026-05-01", "2026-06-15", "Last Stand: Invasion"},
    {"last_stand", "2026-07-25", "2026-08-15", "Last Stand: Nordskar"},
    {"waffentrager", "2024-09-01", "2024-10-10", "Waffentr\xC3\xA4ger: Reckoning"},
    {"frontline", "2026-11-01", "2026-11-30", "Frontline 2026: Autumn Launch"},
    {"maneuvers", "2025-03-09", "2025-03-24", "Maneuvers March 2025"},
    {"maneuvers", "2025-11-09", "2025-11-25", "Maneuvers November 2025"},
    {"maneuvers", "2026-03-08", "2026-04-07", "Maneuvers Spring 2026"},
    {"maneuvers", "2026-11-08", "2026-11-24", "Maneuvers November 2026"},
};

// Used when the calendar has no row for the date. The escape ends at "g" because that is no hex
// digit; a letter from a to f after it would be read as part of the escape.
constexpr std::string_view kWaffentrager = "Waffentr\xC3\xA4ger";

// The year-month-day form matters: calendar_event_name compares dates as plain text. A time that
// cannot be converted gives empty text, which matches no calendar row.
std::string utc_date(std::int64_t seconds) {
  const auto t = static_cast<time_t>(seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return {};
  char buf[32];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm) == 0) return {};
  return buf;
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

// Names a special event, or returns empty text when no test applies. The first match wins, in this
// order: Halloween, Last Stand, fun event, vehicle tags, team sizes. It reads rec.players, so
// build_players must have run; the bonus type comes from the handles because build_identity fills
// the record later.
std::string name_event(const Handles& h, const db::BattleRecord& rec) {
  const Json& meta = *h.meta;
  const std::string map_lc = to_lower_ascii(text_or_empty(meta, "mapName"));
  const std::string display_lc = to_lower_ascii(text_or_empty(meta, "mapDisplayName"));
  const std::string vehicle_lc = to_lower_ascii(text_or_empty(meta, "playerVehicle"));
  std::vector<std::string> keys_lc;
  if (h.tank_entry->is_object()) {
    for (auto it = h.tank_entry->begin(); it != h.tank_entry->end(); ++it) keys_lc.push_back(to_lower_ascii(it.key()));
  }
  // Without a creation time this is 1970-01-01, before every calendar row, so the undated names
  // are used.
  const std::string date = utc_date(lenient_int(*h.common, "arenaCreateTime"));

  bool halloween = contains(map_lc, "_hw");
  bool last_stand = contains(map_lc, "_ls");
  // A key of the user's tank entry is enough to recognise the event, even if the map name gives no
  // sign. With both flags set, Halloween is named because it is tested first.
  for (const auto& k : keys_lc) {
    if (starts_with(k, "halloween_")) halloween = true;
    if (starts_with(k, "ls_")) last_stand = true;
  }
  if (halloween) {
    if (auto name = calendar_event_name("halloween", date)) return *name;
    if (contains(map_lc, "_br_") || contains(map_lc, "babylon") || contains(display_lc, "babylon")) return "Babylon";
    return "Halloween event";
  }
  if (last_stand) return calendar_event_name("last_stand", date).value_or("Last Stand");

  // A missing avatar or an id that is no integer skips the whole step.
  if (auto fun_id = exact_int(deref(h.avatar), "funEventID")) {
    const std::string id_text = std::to_string(*fun_id);
    const Json* events = member(deref(member(deref(member(meta, "serverSettings")), "fun_random_config")), "events");
    const Json& entry = deref(member(deref(events), id_text));
    std::string url = to_lower_ascii(text_or_empty(entry, "infoPageUrl"));
    while (!url.empty() && url.back() == '/') url.pop_back();
    // The last path segment is the event's slug: "events/steel-hunt-2025/" has lost its final
    // slash above, gives "steel-hunt-2025" here and the words Steel and Hunt from title_words.
    // With the slash still on, the slug would be empty.
    const auto slash = url.rfind('/');
    const std::string slug = slash == std::string::npos ? url : url.substr(slash + 1);
    const auto words = title_words(slug);
    // title_words drops "arcade", so the word does not appear again after the prefix.
    if (contains(vehicle_lc, "arcade") || contains(slug, "arcade")) {
      return words.empty() ? std::string("Arcade Cabinet") : "Arcade Cabinet: " + join_words(words);
    }
    if (!words.empty()) return join_words(words);
    std::string name = text_or_empty(entry, "eventName");
    // "development" is not shown as a name; such an event is named by its id.
    if (!name.empty() && name != "development") return name;
    return "Fun event " + id_text;
  }

  const std::int64_t bt = lenient_int(*h.common, "bonusType");
  // Vehicle tags are looked at for these bonus types and for those the table names "Other". In
  // other battles a matching vehicle alone does not name the event.
  if (bt == 9 || bt == 26 || bt == 33 || db::bonus_type_name(bt).name == "Other") {
    bool wt = is_waffentrager_tag(vehicle_lc);
    if (!wt) {
      const Json* vehicles = member(meta, "vehicles");
      if (vehicles && vehicles->is_object()) {
        // The user's own tag did not match, so one matching vehicle of any player in the meta
        // block is enough.
        for (const auto& v : *vehicles) {
          const Json* type = member(v, "vehicleType");
          if (type && type->is_string() && is_waffentrager_tag(type->get_ref<const std::string&>())) {
            wt = true;
            break;
          }
        }
      }
    }
    if (wt) return calendar_event_name("waffentrager", date).value_or(std::string(kWaffentrager));
  }

  std::map<std::int64_t, std::int64_t> team_counts;
  for (const auto& row : rec.players) {
    if (row.account_id > 0) ++team_counts[row.team];
  }
  if (team_counts.size() == 2 && bt != 1 && bt != 24) {
    std::int64_t a = team_counts.begin()->second;
    std::int64_t b = std::next(team_counts.begin())->second;
    // After the swap a is the smaller team. 1 against 5 passes the next test; 1 against 3 and 2
    // against 5 do not.
    if (a > b) std::swap(a, b);
    if (a == 1 && b >= 4) return calendar_event_name("waffentrager", date).value_or(std::string(kWaffentrager));
  }
  return {};
}

// ---- personal totals, tank rows and phase counters ----

void build_personal(const Handles& h, db::BattleRecord& rec, std::int64_t platoon_count) {
  struct Sum {
    std::int64_t db::BattleRecord::*field;
    std::string_view key;
  };
  // Figures that are a plain sum of one key go in this table. Those that depend on fallback keys,
  // such as hits and penetrations, are added by their own functions in the loop below.
  static const Sum kSums[] = {
      {&db::BattleRecord::damage, "damageDealt"},
      {&db::BattleRecord::assist_track, "damageAssistedTrack"},
      {&db::BattleRecord::assist_stun, "damageAssistedStun"},
      {&db::BattleRecord::blocked, "damageBlockedByArmor"},
      {&db::BattleRecord::spotted, "spotted"},
      {&db::BattleRecord::kills, "kills"},
      {&db::BattleRecord::dropped_cap, "droppedCapturePoints"},
      {&db::BattleRecord::capture_points, "capturePoints"},
      {&db::BattleRecord::shots, "shots"},
      {&db::BattleRecord::damage_received, "damageReceived"},
      {&db::BattleRecord::potential_damage_received, "potentialDamageReceived"},
      {&db::BattleRecord::pens_received, "piercingsReceived"},
      {&db::BattleRecord::xp, "xp"},
      {&db::BattleRecord::base_xp, "originalXP"},
      {&db::BattleRecord::life_time, "lifeTime"},
      {&db::BattleRecord::mileage, "mileage"},
      {&db::BattleRecord::sniper_damage, "sniperDamageDealt"},
      {&db::BattleRecord::damage_unseen, "damageReceivedFromInvisibles"},
      {&db::BattleRecord::bounces, "noDamageDirectHitsReceived"},
      {&db::BattleRecord::stuns, "stunNum"},
      {&db::BattleRecord::free_xp, "freeXP"},
      {&db::BattleRecord::bonds, "crystal"},
  };
  for (const Json* e : h.entries) {
    for (const auto& s : kSums) rec.*s.field = add(rec.*s.field, lenient_int(*e, s.key));
    rec.hits = add(rec.hits, enemy_hits(*e));
    rec.pens = add(rec.pens, enemy_pens(*e));
    rec.assist_radio = add(rec.assist_radio, assist_radio(*e));
    rec.hits_received = add(rec.hits_received, hits_received(*e));
  }
  const Json& tank = *h.tank_entry;
  // From here on the values describe a state or a rating, where a sum over several tanks would
  // mean nothing, so just the first tank entry is read.
  rec.survived = lenient_int(tank, "health") >= 1;
  rec.mastery = lenient_int(tank, "markOfMastery");
  rec.marks_on_gun = lenient_int(tank, "marksOnGun");
  rec.moving_avg_damage = lenient_int(tank, "movingAvgDamage");
  rec.max_health = start_health(tank);
  rec.damage_rating = lenient_int(tank, "damageRating");

  for (const Json* e : h.entries) {
    const Json* fb = member(*e, "isFirstBlood");
    // The value must be the boolean true; a number 1 does not count.
    if (fb && fb->is_boolean() && fb->get<bool>()) {
      rec.first_blood = true;
      break;
    }
  }
  const Json* bonus = member(*h.common, "bonusType");
  // The rank is read for bonus type 27 and stays 0 for the others.
  rec.fl_rank = (bonus && bonus->is_number() && lenient_int(bonus) == 27) ? lenient_int(deref(h.avatar), "playerRank") : 0;

  const std::int64_t squad = lenient_int(deref(member(deref(h.avatar), "squadBonusInfo")), "size");
  // The larger of two sources is taken, the squad figure capped at 3: a count of 1 with a squad
  // size of 2 gives 2, with a size of 7 gives 3. The line below turns anything under 2 into 1, for
  // a player alone.
  std::int64_t size = std::max(platoon_count, std::min<std::int64_t>(squad, 3));
  rec.platoon_size = size < 2 ? 1 : size;

  // Applies when build_players found no list of two or more entries for the user. A battle with a
  // single tank entry gets no tank rows here.
  if (rec.tanks.empty() && h.entries.size() >= 2) {
    for (const Json* e : h.entries) {
      db::BattleTankRow t = tank_row_from(*e);
      t.deaths = lenient_int(*e, "deathCount");
      rec.tanks.push_back(t);
    }
  }
  std::tie(rec.phase_reached, rec.phases_total) = phase_counters(tank);
  const Json* bots = member(*h.common, "bots");
  rec.bots = (bots && bots->is_object()) ? static_cast<std::int64_t>(bots->size()) : 0;
}

}  // namespace

// ---- value readings ----

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Gives a number for any input: 12.9 becomes 12, -12.9 becomes -12 and true becomes 1. Missing
// values, texts (even "12"), lists and objects become 0. Use exact_int where 0 and "not there"
// must differ.
std::int64_t lenient_int(const Json* v) {
  if (!v) return 0;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) {
    const double d = std::trunc(v->get<double>());
    if (!std::isfinite(d)) return 0;  // the bare Infinity and NaN of some clients: no figure
    // As a double this literal is rounded to 2^63, the first value past the range, so equality has
    // to clamp too: casting it would be undefined.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(d);
  }
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  return 0;
}

std::int64_t lenient_int(const Json& object, std::string_view key) { return lenient_int(member(object, key)); }

// Nothing is returned for a missing value, a fraction, a boolean, a text or a number above
// INT64_MAX. Even 12.0 is refused, as it is stored as a floating-point number.
std::optional<std::int64_t> exact_int(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> exact_int(const Json& object, std::string_view key) { return exact_int(member(object, key)); }

std::string text_or_empty(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return (v && v->is_string()) ? v->get<std::string>() : std::string();
}

// 0 stands for a key that is no whole number, so callers cannot tell it from the key "0".
std::int64_t id_from_key(std::string_view key) { return parse_whole_number(key).value_or(0); }

std::int64_t stand_in_account(std::int64_t vehicle_id) { return vehicle_id > 0 ? -vehicle_id : 0; }

// Finds the counters by the end of the key, whatever event name stands in front. A key ending in
// "_phases_count" does not end in "_phase", so the two cannot be mixed up. With several matches
// the last one visited stays.
std::pair<std::int64_t, std::int64_t> phase_counters(const Json& entry) {
  std::int64_t reached = 0, total = 0;
  if (!entry.is_object()) return {0, 0};
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    auto v = exact_int(&it.value());
    if (!v) continue;
    const std::string key = to_lower_ascii(it.key());
    if (ends_with(key, "_phase")) reached = *v;
    if (ends_with(key, "_phases_count") || ends_with(key, "_phasescount")) total = *v;
  }
  return {reached, total};
}

std::span<const CalendarRow> event_calendar() { return kCalendar; }

// Returns the first row with this key whose span holds the date, or nothing, which leaves the
// choice of a general name to the caller.
std::optional<std::string> calendar_event_name(std::string_view key, std::string_view date) {
  if (date.empty()) return std::nullopt;
  for (const auto& row : kCalendar) {
    // Both ends are included, and comparing text works because year, month and day have fixed
    // widths: for "maneuvers", 2025-03-24 still matches the March 2025 row and 2025-03-25 does
    // not.
    if (row.key == key && row.first <= date && date <= row.last) return std::string(row.name);
  }
  return std::nullopt;
}

bool is_waffentrager_tag(std::string_view text) {
  const std::string lc = to_lower_ascii(text);
  return contains(lc, "waffentr") || contains(lc, "whitetiger") || contains(lc, "white_tiger") ||
         (lc.size() >= 3 && ends_with(lc, "_wt")) || contains(lc, "_wt_");
}

// Splits a slug at its dashes and leaves out numbers, month names and "arcade". The dropped words
// are compared in lower case, so the slug has to be lowered before, as name_event does.
std::vector<std::string> title_words(std::string_view slug) {
  static constexpr std::string_view kDropped[] = {"arcade", "january", "february", "march", "april",
                                                  "may", "june", "july", "august", "september",
                                                  "october", "november", "december"};
  std::vector<std::string> words;
  std::size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop. A slug ending in a dash makes
  // start equal to size, and substr gives an empty piece that is skipped.
  while (start <= slug.size()) {
    std::size_t dash = slug.find('-', start);
    if (dash == std::string_view::npos) dash = slug.size();
    std::string_view piece = slug.substr(start, dash - start);
    start = dash + 1;
    if (piece.empty()) continue;
    // True for a piece of digits alone, such as a year; "2nd" stays a word.
    bool drop = piece.find_first_not_of("0123456789") == std::string_view::npos;
    for (auto d : kDropped) drop = drop || piece == d;
    if (!drop) words.push_back(capitalize_first(piece));
  }
  return words;
}

namespace {

// The 2012 layout: block 1 is [personal results, vehicles, frags] with no "common": the user's
// own results directly, the vehicles as the meta block lists them and each vehicle's kills. It
// is read as the later layout would hold it; the length and the winning team stay unknown.
bool is_2012_layout(const Json& block1) {
  if (block1.size() < 2 || !block1[0].is_object() || !block1[1].is_object()) return false;
  return !member(block1[0], "personal") && !member(block1[0], "common") && member(block1[0], "isWinner");
}

// A list of three ids counts as 3; anything else is read as a number.
std::int64_t count_or_number(const Json* v) {
  return v && v->is_array() ? static_cast<std::int64_t>(v->size()) : lenient_int(v);
}

// Builds results in the later shape so that the same builders can read them: vehicles as lists of
// one entry, players keyed by account, "common", and a flat "personal". The caller must keep the
// returned value alive while handles point into it.
Json results_of_2012_layout(const Json& meta, const Json& block1) {
  const Json& own = block1[0];
  const Json& vehicles = block1[1];
  const Json& frags = block1.size() >= 3 ? block1[2] : null_json();
  const std::int64_t player = lenient_int(meta, "playerID");
  const std::int64_t own_vehicle = lenient_int(own, "vehicleID");

  Json personal = own;
  // Spotted and killed vehicles are lists of their ids there.
  personal["spotted"] = count_or_number(member(own, "spotted"));
  // A written number of kills is kept; the list of killed vehicles is counted only without one.
  if (!member(own, "kills")) personal["kills"] = count_or_number(member(own, "killed"));
  personal["accountDBID"] = player;
  Json results = Json::object();
  Json& rv = results["vehicles"] = Json::object();
  Json& players = results["players"] = Json::object();
  for (auto it = vehicles.begin(); it != vehicles.end(); ++it) {
    const Json& v = it.value();
    const std::int64_t id = id_from_key(it.key());
    // Without the test for 0, a key that is no number would match a missing own vehicle id, as
    // both read as 0.
    const bool is_own = id != 0 && id == own_vehicle;
    const std::int64_t account = is_own ? player : stand_in_account(id);
    // The user's entry starts as a copy of the full personal results, so build_players finds all
    // figures; the others hold just what the lists tell about them.
    Json entry = is_own ? personal : Json::object();
    entry["accountDBID"] = account;
    entry["team"] = lenient_int(v, "team");
    if (const Json* f = member(deref(member(frags, it.key())), "frags")) entry["kills"] = lenient_int(f);
    if (const Json* alive = member(v, "isAlive"); alive && alive->is_boolean()) {
      // 1 and 0 are no real health but are enough for build_players, which takes 1 or more as
      // survived. The user's entry keeps the health of its own results.
      if (!is_own) entry["health"] = alive->get<bool>() ? 1 : 0;
    }
    // build_side reads the user's team from "personal", and it has to be copied here, before the
    // next line moves the entry away.
    if (is_own) personal["team"] = entry["team"];
    rv[it.key()] = Json::array({std::move(entry)});
    players[std::to_string(account)] = Json{{"name", text_or_empty(v, "name")},
                                            {"clanAbbrev", text_or_empty(v, "clanAbbrev")},
                                            {"team", lenient_int(v, "team")}};
  }
  if (const Json* id = member(own, "arenaUniqueID")) results["arenaUniqueID"] = *id;
  Json common = Json::object();
  // No winning team and no duration are carried over, which is why build_battle sets the outcome
  // itself for this layout.
  for (std::string_view key : {"bonusType", "arenaCreateTime", "arenaTypeID"}) {
    if (const Json* v = member(own, key)) common[std::string(key)] = *v;
  }
  results["common"] = std::move(common);
  results["personal"] = std::move(personal);
  return results;
}

// "personal" holding the user's own figures directly (clients 0.9.0 to 0.9.7, and the layouts
// before them), not keyed by tank.
bool is_flat_personal(const Json& personal) {
  for (std::string_view key : {"typeCompDescr", "damageDealt", "accountDBID"}) {
    const Json* v = member(personal, key);
    if (v && !v->is_object()) return true;
  }
  return false;
}

}  // namespace

// Fewer than two blocks is no error but an empty result; blocks that are there but unusable give
// an error. It first settles which layout it has and fills the handles, then runs the builders,
// whose order matters because later ones read what earlier ones put in the record.
Result<std::optional<db::BattleRecord>> build_battle(const std::vector<Json>& blocks) {
  if (blocks.size() < 2) return std::optional<db::BattleRecord>();
  const Json& block1 = blocks[1];
  if (!block1.is_array()) return Error("result block not array");
  if (block1.empty()) return Error("empty result");
  Handles h;
  h.meta = &blocks[0];
  h.results = &block1[0];
  // Declared out here because h points into it until the record is finished; inside the branch it
  // would be destroyed too early.
  Json old_results;
  bool from_2012 = false;
  if (h.results->is_object() && !member(*h.results, "personal")) {
    if (blocks.size() >= 3 && member(blocks[2], "personal")) {
      // The 2013 layout: block 1 holds a summary, the full results follow as a third block.
      h.results = &blocks[2];
    } else if (is_2012_layout(block1)) {
      old_results = results_of_2012_layout(blocks[0], block1);
      h.results = &old_results;
      from_2012 = true;
    }
  }
  const Json* personal = member(*h.results, "personal");
  if (!h.results->is_object() || h.results->empty() || !personal || !personal->is_object()) {
    return Error("no personal");
  }
  if (is_flat_personal(*personal)) {
    h.tank_entry = personal;
    h.entries.push_back(personal);
  } else {
    for (auto it = personal->begin(); it != personal->end(); ++it) {
      // "avatar" holds figures of the account, not of a tank, so it must not enter the sums over
      // the tank entries.
      if (it.key() == "avatar") continue;
      // The first tank stands for the battle in the record: its key gives the tank id, its entry
      // the team and the final health.
      if (!h.tank_entry) {
        h.tank_entry = &it.value();
        h.tank_key = it.key();
      }
      h.entries.push_back(&it.value());
    }
    h.avatar = member(*personal, "avatar");
  }
  if (!h.tank_entry) return Error("no personal tank");
  // Falls back to the shared null, so the builders can dereference common without a test.
  h.common = &deref(member(*h.results, "common"));
  h.players = member(*h.results, "players");
  if (h.players && !h.players->is_object()) h.players = nullptr;
  if (const Json* vehicles = member(*h.meta, "vehicles"); vehicles && vehicles->is_object()) {
    for (auto it = vehicles->begin(); it != vehicles->end(); ++it) {
      const std::int64_t id = id_from_key(it.key());
      h.vehicle_types[id] = text_or_empty(it.value(), "vehicleType");
      h.meta_vehicles[id] = &it.value();
    }
  }

  db::BattleRecord rec;
  // Must come before build_players, which compares each vehicle's account with it.
  rec.account_id = lenient_int(*h.tank_entry, "accountDBID");
  build_players(h, rec);
  build_details(h, rec);
  auto [platoon_count, costs] = build_side(h, rec);
  rec.ts = start_time(h);
  rec.event = name_event(h, rec);
  build_identity(h, rec);
  build_personal(h, rec, platoon_count);
  // Waits until here because the costs arrive from build_side: 40000 gross with 12500 in costs
  // leaves 27500.
  rec.credits_net = sub(rec.credits_gross, costs);
  if (from_2012) {
    // Only the user's own outcome is there: 1 a win, -1 a loss, 0 a draw.
    rec.duration_known = false;
    // build_side found no winning team in the converted results and wrote "draw", so the result is
    // replaced below.
    rec.winner_known = false;
    const Json* won = member(*h.tank_entry, "isWinner");
    // A boolean is mapped by hand: lenient_int would read false as 0 and turn a loss into a draw.
    const std::int64_t w = won && won->is_boolean() ? (won->get<bool>() ? 1 : -1) : lenient_int(won);
    rec.result = w > 0 ? "win" : (w < 0 ? "loss" : "draw");
  }
  return std::optional<db::BattleRecord>(std::move(rec));
}

}  // namespace vantrel::replay
