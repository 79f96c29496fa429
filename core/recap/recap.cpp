/*
 * Builds the whole answer of a recap from one read of the filter's battles without its time range.
 * build_recap picks the period's rows by their key, finds the previous period in the same rows,
 * then groups the period by tank and by map for the ranked lists. The rows come newest first, and
 * several steps rely on that order, so the highlights get a sorted copy. One OwnVehicles object is
 * shared by the highlights and the map routes, which saves repeated lookups for the same battle.
 */
#include "core/recap/recap.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>

#include "core/analytics/map_meta.h"
#include "core/db/snapshot.h"
#include "core/db/sorting.h"
#include "core/db/tracks.h"
#include "core/recap/periods.h"
#include "core/recap/recap_order.h"
#include "core/util/format.h"

namespace vantrel::recap {
namespace {

constexpr const char* kNoBattles = "no battles in this period";
// A divisor for the step between points, not a limit: a route can have up to 120 points.
constexpr std::size_t kRouteSamples = 60;
constexpr std::size_t kMinRoutePoints = 4;
// Where a map row keeps the index of its group until its description and routes are added.
constexpr const char* kGroupSlot = "group_index";

// Groups in the order their first battle comes, each keeping the rows' order.
template <typename Key>
struct Groups {
  // The index holds positions, not pointers, as the list may move its elements when it grows.
  std::vector<std::pair<Key, analytics::RowRefs>> list;
  std::unordered_map<Key, std::size_t> index;

  void add(const Key& key, const db::BattleRow* row) {
    // For a new key the stored position is the list's size before the append, which is where the
    // group then lands. A known key keeps its old position.
    auto [it, fresh] = index.emplace(key, list.size());
    if (fresh) list.emplace_back(key, analytics::RowRefs{});
    list[it->second].second.push_back(row);
  }
};

// A missing value becomes null, so that it is not mistaken for a real 0.
Json optional_number(const std::optional<double>& value) { return value ? json_number(*value) : Json(nullptr); }

// A missing key, a null or a value of another type counts as 0, so such a row can still be scored.
double number_or_zero(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_number() ? it->get<double>() : 0.0;
}

// The period must hold at least one battle, since the result is read without a check; build_recap
// returns early for an empty one. A win with WN8 2000 and 3000 damage scores 4000 + 3000 + 300 =
// 7300. A battle without WN8 gets 0 for that part, so it ranks by damage and result alone.
Json best_battle(const analytics::RowRefs& period) {
  const db::BattleRow* best = nullptr;
  double best_score = 0;
  for (const db::BattleRow* r : period) {
    const double score =
        2.0 * r->wn8.value_or(0.0) + static_cast<double>(r->damage) + (r->result == "win" ? 300.0 : 0.0);
    // On an equal score the later (older) battle wins.
    if (!best || score >= best_score) {
      best = r;
      best_score = score;
    }
  }
  Json b = Json::object();
  b["arena_id"] = best->arena_id;
  b["assist"] = best->assist;
  b["blocked"] = best->blocked;
  b["damage"] = best->damage;
  b["duration"] = best->duration;
  b["kills"] = best->kills;
  b["map"] = best->map_name;
  b["map_name"] = best->map_display;
  b["result"] = best->result;
  b["spotted"] = best->spotted;
  b["tank"] = best->tank_name;
  b["tank_id"] = best->tank_id;
  b["tier"] = best->tier;
  b["ts"] = best->ts;
  b["wn8"] = optional_number(best->wn8);
  b["xp"] = best->xp;
  return b;
}

// Sums battles, wins and damage per step of the time axis, in key order. Steps without battles get
// no entry, so the keys can have gaps.
Json series(const std::string& kind, const analytics::RowRefs& period) {
  struct Bucket {
    std::int64_t battles = 0, wins = 0, damage = 0;
  };
  std::map<std::string, Bucket> buckets;
  for (const db::BattleRow* r : period) {
    // A day is split by start time, so battles with the same ts share a bucket. A year is split by
    // month, as the first seven characters of "2025-03-05" are "2025-03". Weeks and months are
    // split by play day.
    std::string key = kind == "day" ? std::to_string(r->ts) : kind == "year" ? r->play_day.substr(0, 7) : r->play_day;
    Bucket& b = buckets[std::move(key)];
    ++b.battles;
    if (r->result == "win") ++b.wins;
    b.damage += r->damage;
  }
  Json out = Json::array();
  for (const auto& [key, b] : buckets) {
    out.push_back(Json{{"battles", b.battles}, {"damage", b.damage}, {"key", key}, {"wins", b.wins}});
  }
  return out;
}

// The previous period's battles: those of the key before, or for a day (and a key that gives no
// key before) those of the last earlier play day with battles.
analytics::RowRefs previous_battles(const analytics::RowRefs& loaded, const std::string& kind, const std::string& key) {
  analytics::RowRefs out;
  if (const std::optional<std::string> before = previous_period_key(kind, key)) {
    for (const db::BattleRow* r : loaded) {
      // A play day that is no date gives an empty key, which cannot equal the key held here.
      if (recap_period_key(kind, r->play_day) == before) out.push_back(r);
    }
    // Returned even when empty: a week without battles is not replaced by an earlier one, unlike
    // the search by day below.
    return out;
  }
  const std::string* day = nullptr;
  for (const db::BattleRow* r : loaded) {
    // Compared as text, which is date order for "%Y-%m-%d".
    if (r->play_day < key && (!day || r->play_day > *day)) day = &r->play_day;
  }
  if (!day) return out;
  const std::string previous = *day;
  for (const db::BattleRow* r : loaded) {
    if (r->play_day == previous) out.push_back(r);
  }
  return out;
}

// Needs at least one row, as the display name is taken from the first. The fields read later by
// best_map_row are battles, winrate and damage.
Json map_row(const db::StatsContext& context, const std::string& map_name, const analytics::RowRefs& rows) {
  const analytics::BattleStats s = analytics::aggregate_stats(context, rows);
  Json row = Json::object();
  row["battles"] = s.battles;
  row["damage"] = json_number(s.damage);
  row["key"] = map_name;
  row["name"] = rows.front()->map_display;
  row["winrate"] = json_number(s.winrate);
  row["wn8"] = optional_number(s.wn8);
  return row;
}

}  // namespace

// The plain names hold the aggregate's figures, while the total_ names and seconds are summed here
// from the rows.
Json recap_stats(const db::StatsContext& context, const analytics::RowRefs& rows) {
  const analytics::BattleStats s = analytics::aggregate_stats(context, rows);
  std::int64_t damage = 0, kills = 0, credits = 0, seconds = 0;
  for (const db::BattleRow* r : rows) {
    damage += r->damage;
    kills += r->kills;
    credits += r->credits_net;
    seconds += r->duration;
  }
  Json o = Json::object();
  o["accuracy"] = json_number(s.accuracy);
  o["assist"] = json_number(s.assist);
  o["avg_tier"] = json_number(s.avg_tier);
  o["battles"] = s.battles;
  o["blocked"] = json_number(s.blocked);
  o["credits_net"] = json_number(s.credits_net);
  o["damage"] = json_number(s.damage);
  o["kills"] = json_number(s.kills);
  o["seconds"] = seconds;
  o["spotted"] = json_number(s.spotted);
  o["survival"] = json_number(s.survival);
  o["total_credits"] = credits;
  o["total_damage"] = damage;
  o["total_kills"] = kills;
  o["wins"] = s.wins;
  o["winrate"] = json_number(s.winrate);
  o["wn8"] = optional_number(s.wn8);
  o["xp"] = json_number(s.xp);
  return o;
}

// Name, nation and tier come from the first row, which is the tank's newest battle in the period;
// only the type is looked up in the tanks table. Here kills is a sum, whereas in recap_stats that
// name holds the aggregate's figure.
Json recap_tank_row(const db::StatsContext& context, std::int64_t tank_id, const analytics::RowRefs& rows) {
  const analytics::BattleStats s = analytics::aggregate_stats(context, rows);
  std::int64_t kills = 0;
  for (const db::BattleRow* r : rows) kills += r->kills;
  const db::BattleRow& first = *rows.front();
  const auto tank = context.tanks.find(tank_id);
  Json row = Json::object();
  row["battles"] = s.battles;
  row["damage"] = json_number(s.damage);
  row["id"] = tank_id;
  row["kills"] = kills;
  row["name"] = first.tank_name;
  row["nation"] = first.tank_nation;
  row["tier"] = first.tier;
  row["type"] = tank == context.tanks.end() ? std::string() : tank->second.type;
  row["winrate"] = json_number(s.winrate);
  row["wn8"] = optional_number(s.wn8);
  return row;
}

std::vector<std::pair<double, double>> sample_route(const std::vector<db::TrackPoint>& points) {
  std::vector<std::pair<double, double>> out;
  const std::size_t n = points.size();
  if (n < kMinRoutePoints) return out;
  // At least 1, because below 60 points the division gives 0 and the loop would never advance. 119
  // points give step 1 and, with the closing one, 120 points; 130 points give step 2 and 65 + 1 =
  // 66.
  const std::size_t step = std::max<std::size_t>(1, n / kRouteSamples);
  // A stored 1234 is 123.4 metres and becomes 123.
  auto metres = [](const db::TrackPoint& p) {
    return std::pair{std::round(static_cast<double>(p.x) / 10.0), std::round(static_cast<double>(p.z) / 10.0)};
  };
  for (std::size_t i = 0; i < n; i += step) out.push_back(metres(points[i]));
  // The steps can stop short of the end: with 130 points the last index reached is 128, so index
  // 129 is added here to close the route where the track ends.
  out.push_back(metres(points.back()));
  return out;
}

Result<Json> recap_map_routes(db::Connection& conn, const analytics::RowRefs& rows, OwnVehicles& vehicles) {
  Json routes = Json::array();
  std::size_t looked_at = 0;
  for (const db::BattleRow* r : rows) {
    if (!r->has_telemetry) continue;
    // Counts battles with telemetry as they are tried, not routes found, so at most 30 tracks are
    // read even when many yield nothing. The 31st such battle ends the loop.
    if (looked_at++ == kMaxRoutesPerMap) break;
    VT_TRY(std::optional<std::int64_t> me, vehicles.of(conn, *r));
    if (!me) continue;
    Result<std::vector<db::TrackPoint>> track = db::load_track(conn, r->arena_id);
    if (!track.ok()) {
      // Damaged data costs only this battle's route; any other error ends the call.
      if (db::is_damaged_data(track.error())) continue;
      return std::move(track).error();
    }
    std::vector<db::TrackPoint> own;
    // The track can hold points of other vehicles too, so the user's own are picked out before
    // sampling, and the minimum of 4 applies to them alone.
    for (const db::TrackPoint& p : *track) {
      if (p.vehicle_id == *me) own.push_back(p);
    }
    const auto path = sample_route(own);
    if (path.empty()) continue;
    routes.push_back(Json{{"path", points_to_json(path)}, {"win", r->result == "win"}});
  }
  return routes;
}

std::ptrdiff_t best_map_row(const std::vector<Json>& rows, std::int64_t period_battles) {
  if (rows.empty()) return -1;
  // Adding 9 before dividing rounds up: 45 battles need 5 on a map, while 12 need 2. The floor of
  // 2 keeps a map played once from winning by a single good battle.
  const std::int64_t threshold = std::max<std::int64_t>(2, (period_battles + 9) / 10);
  std::ptrdiff_t best = -1;
  double best_score = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::optional<std::int64_t> battles = json_i64_at(rows[i], {"battles"});
    if (!battles || *battles < threshold) continue;
    // A winrate of 0.5 with a damage of 2500 scores 50 + 25 = 75.
    const double score = number_or_zero(rows[i], "winrate") * 100.0 + number_or_zero(rows[i], "damage") / 100.0;
    if (best < 0 || score >= best_score) {
      best = static_cast<std::ptrdiff_t>(i);
      best_score = score;
    }
  }
  // With no row over the threshold the most played map is taken, which is the first only if the
  // caller has sorted the rows.
  return best < 0 ? 0 : best;
}

// The order of steps matters: the empty check guards the later reads of the first row, sorting
// precedes cutting, and the best map is chosen before the list is cut.
Result<Json> build_recap(db::Connection& conn, db::Filter filter, const std::string& kind, const std::string& key) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, recap_filter(filter)));
  const db::StatsContext& context = page.context();
  const analytics::RowRefs& loaded = page.rows;
  analytics::RowRefs period;
  for (const db::BattleRow* r : loaded) {
    if (recap_period_key(kind, r->play_day) == key) period.push_back(r);
  }
  if (period.empty()) return Error(kNoBattles);
  const auto n = static_cast<std::int64_t>(period.size());
  std::int64_t start = period.front()->ts;
  for (const db::BattleRow* r : period) start = std::min(start, r->ts);

  const analytics::RowRefs previous = previous_battles(loaded, kind, key);

  Groups<std::int64_t> by_tank;
  Groups<std::string> by_map;
  for (const db::BattleRow* r : period) {
    by_tank.add(r->tank_id, r);
    by_map.add(r->map_name, r);
  }
  std::vector<Json> tanks;
  tanks.reserve(by_tank.list.size());
  for (const auto& [id, rows] : by_tank.list) tanks.push_back(recap_tank_row(context, id, rows));
  // Sorted before the cut, so that the tanks dropped are those ranked lowest.
  stable_sort_rows_by_battles_damage(tanks);
  if (tanks.size() > kMaxRecapTanks) tanks.resize(kMaxRecapTanks);

  // The map rows are ordered by battles with the group's index beside each, so that only the kept
  // rows read their description and routes.
  std::vector<Json> maps;
  maps.reserve(by_map.list.size());
  for (std::size_t i = 0; i < by_map.list.size(); ++i) {
    Json row = map_row(context, by_map.list[i].first, by_map.list[i].second);
    // Sorting moves the rows away from their groups' positions, so each carries its own index
    // along.
    row[kGroupSlot] = i;
    maps.push_back(std::move(row));
  }
  db::sort_rows_by_battles(maps);
  const std::ptrdiff_t best_map = best_map_row(maps, n);
  // Copied out here, as the cut below may drop the winning row. The count is also taken before the
  // cut: with 15 maps played, map_count is 15 although 12 rows are kept.
  Json best_map_key = best_map < 0 ? Json(nullptr) : maps[static_cast<std::size_t>(best_map)]["key"];
  const auto map_count = static_cast<std::int64_t>(maps.size());
  if (maps.size() > kMaxRecapMaps) maps.resize(kMaxRecapMaps);

  OwnVehicles vehicles;
  // A copy, because period must stay newest first for best_battle's ties and for the newest battle
  // read below.
  analytics::RowRefs in_time = period;
  db::sort_battle_refs(in_time);
  VT_TRY(RecapHighlights highlights, collect_recap_highlights(conn, loaded, in_time, start, vehicles));

  Json map_rows = Json::array();
  for (Json& row : maps) {
    const auto group = row[kGroupSlot].get<std::size_t>();
    // The slot is only a working value and must not reach the answer.
    row.erase(kGroupSlot);
    const analytics::RowRefs& rows = by_map.list[group].second;
    // The game mode is that of the newest battle on the map, even if the group mixes several.
    row["meta"] = analytics::map_meta(conn, by_map.list[group].first, rows.front()->gameplay);
    VT_TRY(row["routes"], recap_map_routes(conn, rows, vehicles));
    map_rows.push_back(std::move(row));
  }

  const db::BattleRow& newest = *period.front();
  std::string player_name;
  // The name is optional: a failed query, no row or a null name leaves it empty and the recap
  // still goes out.
  if (auto name = conn.query_row("SELECT player_name FROM battles WHERE arena_id=?1", {newest.arena_id}, true);
      name.ok() && *name && (**name)[0].text_opt()) {
    player_name = *(**name)[0].text_opt();
  }

  Json out = Json::object();
  out["best"] = best_battle(period);
  out["best_map"] = std::move(best_map_key);
  out["highlights"] = Json(std::move(highlights.highlights));
  out["key"] = key;
  out["kind"] = kind;
  out["label"] = recap_period_label(kind, key);
  out["map_count"] = map_count;
  out["maps"] = std::move(map_rows);
  out["player"] = newest.account_id;
  out["player_name"] = std::move(player_name);
  // Null tells an absent previous period from one with low figures, and keeps recap_stats from
  // getting an empty set.
  out["prev"] = previous.empty() ? Json(nullptr) : recap_stats(context, previous);
  out["records"] = Json{{"damage_before", highlights.damage_before}};
  out["series"] = series(kind, period);
  out["stats"] = recap_stats(context, period);
  out["tanks"] = Json(std::move(tanks));
  return out;
}

}  // namespace vantrel::recap
