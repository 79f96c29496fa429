// Tolerant readers of Tomato answers: fields looked for under fixed lists of candidate keys (any
// spelling the service has used), numbers that may come as texts, times in seconds, milliseconds
// or date texts, battle lists under one of several container keys, and routes in several shapes.
// Pure functions over parsed JSON; none of them fails, absent is the only negative answer.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/util/json.h"

namespace vantrel::online {

using TomatoKeys = std::span<const std::string_view>;

// The candidate keys of each field, in the order tried.
inline constexpr std::array<std::string_view, 6> kArenaIdKeys{"arena_id",        "arenaId",  "arenaUniqueId",
                                                              "arena_unique_id", "battleId", "battle_id"};
inline constexpr std::array<std::string_view, 8> kBattleTimeKeys{
    "battle_time", "battleTime", "timestamp", "time", "date", "created_at", "createdAt", "started_at"};
inline constexpr std::array<std::string_view, 6> kTankIdKeys{"tank_id",   "tankId",  "vehicle_id",
                                                             "vehicleId", "tank_cd", "tankCd"};
inline constexpr std::array<std::string_view, 6> kMapKeys{"map_name",       "mapName",      "map_display",
                                                          "mapDisplayName", "display_name", "map"};
inline constexpr std::array<std::string_view, 5> kWinFlagKeys{"won", "win", "is_win", "isWin", "victory"};
inline constexpr std::array<std::string_view, 3> kResultKeys{"result", "outcome", "battle_result"};
inline constexpr std::array<std::string_view, 3> kDrawFlagKeys{"draw", "is_draw", "isDraw"};
inline constexpr std::array<std::string_view, 6> kBonusTypeKeys{"bonus_type", "bonusType", "battle_type",
                                                                "battleType", "mode",      "gameplay"};
inline constexpr std::array<std::string_view, 5> kAssistKeys{"assist", "assisted", "damage_assisted", "damageAssisted",
                                                             "assisted_damage"};
inline constexpr std::array<std::string_view, 3> kRadioAssistKeys{"damage_assisted_radio", "damageAssistedRadio",
                                                                  "spotting_damage"};
inline constexpr std::array<std::string_view, 3> kTrackAssistKeys{"damage_assisted_track", "damageAssistedTrack",
                                                                  "tracking_damage"};
inline constexpr std::array<std::string_view, 4> kSurvivedKeys{"survived", "is_alive", "isAlive", "alive"};
inline constexpr std::array<std::string_view, 2> kDeathsKeys{"deaths", "death_count"};
inline constexpr std::array<std::string_view, 4> kDamageKeys{"damage", "damage_dealt", "damageDealt", "dmg"};
inline constexpr std::array<std::string_view, 4> kBlockedKeys{"blocked", "damage_blocked", "damageBlocked",
                                                              "blocked_damage"};
inline constexpr std::array<std::string_view, 2> kSpottedKeys{"spots", "spotted"};
inline constexpr std::array<std::string_view, 2> kKillsKeys{"frags", "kills"};
inline constexpr std::array<std::string_view, 4> kXpKeys{"xp", "base_xp", "baseXp", "experience"};
inline constexpr std::array<std::string_view, 3> kLifeTimeKeys{"life_time", "lifeTime", "lifetime"};
inline constexpr std::array<std::string_view, 5> kPlatoonKeys{"platoon", "in_platoon", "inPlatoon", "squad",
                                                              "platoon_size"};
inline constexpr std::array<std::string_view, 3> kRouteMapKeys{"map_name", "mapName", "map"};
inline constexpr std::array<std::string_view, 6> kLogTotalKeys{"total",       "count",        "totalCount",
                                                               "total_count", "totalBattles", "total_battles"};
inline constexpr std::array<std::string_view, 3> kLogTotalRetryKeys{"total", "count", "totalCount"};

// Sub-objects `find_field` looks into after the item itself, and the container keys of
// `find_item_list`, in the order tried.
inline constexpr std::array<std::string_view, 6> kFieldSubObjects{"stats",   "battle", "result",
                                                                  "results", "player", "details"};
inline constexpr std::array<std::string_view, 8> kItemListKeys{"data",  "battles", "rows",    "results",
                                                               "items", "list",    "records", "sessions"};

// A point of a route, in the map's metres as the service gives them.
struct RoutePoint {
  double x = 0;
  double z = 0;
  bool operator==(const RoutePoint&) const = default;
};

// The member of that key (exactly, else the first in key order equal when ASCII case is ignored).
const Json* find_key(const Json& object, std::string_view key);
// The first present, non-null value under the keys, in the item and then one level into its
// sub-objects (kFieldSubObjects).
const Json* find_field(const Json& item, TomatoKeys keys);
// Numbers rounded half away from zero and saturated, texts read as decimal numbers, booleans 1/0.
std::optional<std::int64_t> value_to_int(const Json& value);
std::optional<std::int64_t> read_int_field(const Json& item, TomatoKeys keys);
// Texts as they are, numbers as their JSON text, an object by its `name` (else `display_name`).
std::optional<std::string> read_text_field(const Json& item, TomatoKeys keys);
// Unix seconds: numbers of seconds or milliseconds, RFC 3339 texts, "%Y-%m-%d %H:%M:%S" in UTC,
// or a text of digits taken as it stands.
std::optional<std::int64_t> read_time_field(const Json& item);
// The battle list of a log answer: the answer itself when a list, else under the container keys
// down to three levels.
const Json* find_item_list(const Json& answer);
// A log page parsed with at most `max_items` items in every list that find_item_list could take
// for its items (the rest are skipped as they are read, never built), as parse_json otherwise.
Result<Json> parse_log_page(std::string_view text, std::size_t max_items);
// The longest list of at least 10 elements of which nine tenths or more are points, every one
// below 2500 m from the origin on each axis; searched down to seven levels. Possibly empty.
std::vector<RoutePoint> find_route_points(const Json& answer);
// What a replay answer's text gives a route: its points as find_route_points finds them, and the
// map and time as read_text_field(kRouteMapKeys) and read_time_field read them. The same answers
// as parsing the text and asking those readers, without building the whole tree (a route is
// thousands of small arrays); nothing when the text is no JSON that parse_json takes.
struct RouteAnswer {
  std::vector<RoutePoint> points;
  std::optional<std::string> map;
  std::optional<std::int64_t> ts;
};
std::optional<RouteAnswer> read_route_answer(std::string_view text);
// Adds tank id -> battles for every element that has both (ids below 1 left out), a later one
// replacing an earlier one.
void collect_tank_battles(const Json& answer, std::map<std::int64_t, std::int64_t>& out);
// (tank id, battles, tier): by battles, largest first; equal ones keep their order.
void sort_tanks_by_battles(std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>& tanks);

}  // namespace vantrel::online
