#include "core/coaching/insights.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/db/side_reads.h"
#include "core/db/snapshot.h"

namespace vantrel::coaching {

namespace {

// Over every stored battle: the user's damage rank in the own team (1 = most damage; equal
// damage does not push the user down).
constexpr const char* kRankSql =
    "SELECT b.arena_id, b.result, 1 + (SELECT count(*) FROM battle_players p WHERE p.arena_id=b.arena_id AND "
    "p.team=b.team AND p.damage > b.damage) FROM battles b";
// The hits the recording player's own vehicle took in every stored battle (the vehicle of its
// account's row in battle_players) are read as these two: every hit event, and the own vehicle of
// each battle that has any. Both keys are unique (battles by arena id, battle_players by arena
// and account), so the pairs are exactly the rows of the three tables' join, read without one
// index search per event.
constexpr const char* kHitEventsSql = "SELECT arena_id, vehicle_id, t, amount FROM events WHERE kind='hit'";
constexpr const char* kOwnVehiclesSql =
    "SELECT b.arena_id, p.vehicle_id FROM battles b JOIN battle_players p ON p.arena_id=b.arena_id AND "
    "p.account_id=b.account_id WHERE b.arena_id IN (SELECT arena_id FROM events WHERE kind='hit')";

struct RankRow {
  std::string arena_id;
  bool win = false;
  std::int64_t rank = 0;
};

struct Hit {
  double t = 0;
  std::int64_t amount = 0;
};

// The rows of the two queries, which depend on the stored battles alone: the ranks in query
// order, the hits by arena id.
using RankRows = std::vector<RankRow>;
using HitsByArena = std::unordered_map<std::string, std::vector<Hit>>;

// Steps through every row of `sql`, handing each to `read`; the first failure ends the read.
Status each_row(db::Connection& conn, const char* sql, const std::function<Status(const db::Statement&)>& read) {
  VT_TRY(auto stmt, conn.prepare(sql));
  while (true) {
    VT_TRY(bool more, stmt->step());
    if (!more) return {};
    VT_TRY_STATUS(read(*stmt));
  }
}

Result<RankRows> read_ranks(db::Connection& conn) {
  RankRows ranks;
  VT_TRY_STATUS(each_row(conn, kRankSql, [&](const db::Statement& s) -> Status {
    VT_TRY(std::string arena, db::read_text_column(s, 0));
    VT_TRY(std::string result, db::read_text_column(s, 1));
    VT_TRY(std::int64_t rank, db::read_integer_column(s, 2));
    ranks.push_back(RankRow{std::move(arena), result == "win", rank});
    return {};
  }));
  return ranks;
}

// A hit event as read, before it is matched with its battle's own vehicle: its time and amount
// as read_number_column and read_integer_column give them (an error only counts for an event of
// the own vehicle).
struct HitEvent {
  std::string arena;
  std::int64_t vehicle = 0;
  Result<double> t;
  Result<std::int64_t> amount;
};

Result<HitsByArena> read_hits(db::Connection& conn) {
  // The two reads side by side, each on a connection of its own; their rows are then matched in
  // the order of the events, so that the first failure is the one reading them one after the
  // other meets (the own vehicles' first, then the events' in their order).
  std::unordered_map<std::string, std::int64_t> own;
  Status own_read;
  std::vector<HitEvent> events;
  Status events_read;
  db::run_parts_side_by_side(
      conn, {[&](db::Connection& c) {
               own_read = each_row(c, kOwnVehiclesSql, [&](const db::Statement& s) -> Status {
                 // a NULL vehicle matches no event
                 if (s.column_type(1) != SQLITE_INTEGER) return {};
                 VT_TRY(std::string arena, db::read_text_column(s, 0));
                 own.emplace(std::move(arena), s.column_i64(1));
                 return {};
               });
             },
             [&](db::Connection& c) {
               events_read = each_row(c, kHitEventsSql, [&](const db::Statement& s) -> Status {
                 // An event without an arena or vehicle matches no battle.
                 if (s.column_type(0) != SQLITE_TEXT || s.column_type(1) != SQLITE_INTEGER) {
                   return {};
                 }
                 VT_TRY(std::string arena, db::read_text_column(s, 0));
                 events.push_back(HitEvent{std::move(arena), s.column_i64(1), db::read_number_column(s, 2),
                                           db::read_integer_column(s, 3)});
                 return {};
               });
             }});
  VT_TRY_STATUS(own_read);
  HitsByArena hits;
  for (HitEvent& e : events) {
    const auto it = own.find(e.arena);
    if (it == own.end() || it->second != e.vehicle) continue;
    VT_TRY(double t, std::move(e.t));
    VT_TRY(std::int64_t amount, std::move(e.amount));
    hits[std::move(e.arena)].push_back(Hit{t, amount});
  }
  VT_TRY_STATUS(events_read);
  return hits;
}

// The rows of a query over every stored battle: from the page's snapshot, read once per
// snapshot; without one, read here.
template <typename T>
Result<std::shared_ptr<const T>> whole_table(db::Connection& conn, const db::PageBattles& page, const char* key,
                                             Result<T> (*read)(db::Connection&)) {
  if (const db::BattleSnapshot* snapshot = page.snapshot()) {
    return snapshot->derived<T>(key, [&]() -> Result<T> { return read(conn); });
  }
  VT_TRY(T rows, read(conn));
  return std::make_shared<const T>(std::move(rows));
}

struct Tally {
  std::int64_t battles = 0;
  std::int64_t wins = 0;
  void add(bool win) {
    ++battles;
    if (win) ++wins;
  }
  double winrate() const { return 100.0 * static_cast<double>(wins) / static_cast<double>(battles); }
};

bool is_win(const db::BattleRow& row) { return row.result == "win"; }

std::string tier_key(const db::BattleRow& row) {
  if (row.tier < 1) return {};
  return fmt::format("{:02}", row.tier);
}

std::string type_key(const db::BattleRow& row) { return row.tank_type; }

std::string length_key(const db::BattleRow& row) {
  return fmt::format("{:02}", 2 * std::min<std::int64_t>(row.duration / 120, 7));
}

Json damage_hist(const analytics::RowRefs& rows) {
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> buckets;  // from -> wins, losses
  for (const auto* r : rows) {
    auto& [wins, losses] = buckets[std::min<std::int64_t>(r->damage / 500, 16) * 500];
    ++(is_win(*r) ? wins : losses);
  }
  Json out = Json::array();
  for (const auto& [from, counts] : buckets) {
    out.push_back(Json{{"from", from}, {"wins", counts.first}, {"losses", counts.second}});
  }
  return out;
}

Json rank_rows(const std::map<std::int64_t, Tally>& by_rank) {
  Json out = Json::array();
  for (const auto& [rank, tally] : by_rank) {
    out.push_back(Json{{"rank", rank}, {"battles", tally.battles}, {"winrate", json_number(tally.winrate())}});
  }
  return out;
}

// Ranks 15 and worse count as 15.
std::int64_t rank_key(std::int64_t rank) { return std::min<std::int64_t>(rank, 15); }

// The writer stores each battle's damage rank (`dmg_rank`, the same count as kRankSql's) with the
// battle, so the rows answer unless one of them lacks it; then the whole table is counted.
Result<Json> team_rank(db::Connection& conn, const db::PageBattles& page) {
  std::map<std::int64_t, Tally> by_rank;
  const bool stored = std::all_of(page.rows.begin(), page.rows.end(), [](const auto* r) { return r->dmg_rank; });
  if (stored) {
    for (const auto* r : page.rows) by_rank[rank_key(*r->dmg_rank)].add(is_win(*r));
    return rank_rows(by_rank);
  }
  VT_TRY(auto ranks, whole_table<RankRows>(conn, page, "insights_ranks", read_ranks));
  std::unordered_set<std::string_view> arenas;
  arenas.reserve(page.rows.size());
  for (const auto* r : page.rows) arenas.insert(r->arena_id);
  for (const auto& r : *ranks) {
    if (arenas.count(r.arena_id)) by_rank[rank_key(r.rank)].add(r.win);
  }
  return rank_rows(by_rank);
}

// Weekday (0 = Monday) and hour of a time in the machine's time zone.
std::optional<std::pair<int, int>> local_weekday_hour(std::int64_t ts) {
  if (ts < std::numeric_limits<std::time_t>::min() || ts > std::numeric_limits<std::time_t>::max()) {
    return std::nullopt;
  }
  const auto t = static_cast<std::time_t>(ts);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return std::pair{(tm.tm_wday + 6) % 7, tm.tm_hour};
}

Json week_hour(const analytics::RowRefs& rows) {
  std::map<std::pair<int, int>, Tally> cells;  // (weekday, hour)
  for (const auto* r : rows) {
    if (auto at = local_weekday_hour(r->ts)) cells[*at].add(is_win(*r));
  }
  Json out = Json::array();
  for (const auto& [at, tally] : cells) {
    out.push_back(Json::array({at.second, at.first, tally.battles, json_number(tally.winrate())}));
  }
  return out;
}

// The half-minute a hit falls in, the last one (14:00) taking every later hit.
std::int64_t hit_bin(double t) {
  const double bin = std::floor(t / 30) * 30;
  std::int64_t whole = 0;
  if (std::isnan(bin)) {
    whole = 0;
  } else if (bin >= 9223372036854775808.0) {
    whole = std::numeric_limits<std::int64_t>::max();
  } else if (bin <= -9223372036854775808.0) {
    whole = std::numeric_limits<std::int64_t>::min();
  } else {
    whole = static_cast<std::int64_t>(bin);
  }
  return std::min<std::int64_t>(whole, 840);
}

struct HpTiming {
  Json timing = Json::array();
  std::int64_t battles = 0;
};

// The hit points lost in each half-minute, averaged over the battles that had hits.
HpTiming hp_timing(const analytics::RowRefs& rows, const HitsByArena& hits) {
  std::map<std::int64_t, double> bins;
  HpTiming out;
  for (const auto* r : rows) {
    const auto it = hits.find(r->arena_id);
    if (it == hits.end()) continue;
    ++out.battles;  // the rows' arena ids are distinct
    for (const Hit& h : it->second) bins[hit_bin(h.t)] += static_cast<double>(h.amount);
  }
  const double per = static_cast<double>(std::max<std::int64_t>(out.battles, 1));
  for (const auto& [t, sum] : bins) out.timing.push_back(Json{{"t", t}, {"hp", json_number(sum / per)}});
  return out;
}

Json calendar(const analytics::RowRefs& rows) {
  std::map<std::string_view, Tally> days;
  for (const auto* r : rows) days[r->play_day].add(is_win(*r));
  Json out = Json::array();
  for (const auto& [day, tally] : days) {
    out.push_back(Json::array({std::string(day), tally.battles, json_number(tally.winrate())}));
  }
  return out;
}

}  // namespace

Json group_stats_by(const analytics::RowRefs& rows, const db::StatsContext& context, const GroupKey& key) {
  std::map<std::string, analytics::RowRefs> groups;
  for (const auto* r : rows) {
    std::string k = key(*r);
    if (!k.empty()) groups[std::move(k)].push_back(r);
  }
  Json out = Json::array();
  for (const auto& [k, refs] : groups) {
    const analytics::BattleStats st = analytics::aggregate_stats(context, refs);
    out.push_back(Json{{"key", k},
                       {"battles", st.battles},
                       {"damage", analytics::json_known(st, st.damage)},
                       {"survival", analytics::json_known(st, st.survival)},
                       {"winrate", analytics::json_known(st, st.winrate)},
                       {"winrate_hi", analytics::json_known(st, st.winrate_hi)},
                       {"winrate_lo", analytics::json_known(st, st.winrate_lo)},
                       {"wn8", json_number(st.wn8)}});
  }
  return out;
}

Result<Json> build_insights(db::Connection& conn, db::Filter filter) {
  VT_TRY(db::PageBattles page, db::page_battles(conn, filter));
  const db::StatsContext& context = page.context();
  const analytics::RowRefs& rows = page.rows;

  VT_TRY(Json ranks, team_rank(conn, page));
  VT_TRY(auto hits, whole_table<HitsByArena>(conn, page, "insights_hits", read_hits));
  HpTiming hp = hp_timing(rows, *hits);

  Json out = Json::object();
  out["by_tier"] = group_stats_by(rows, context, tier_key);
  out["by_type"] = group_stats_by(rows, context, type_key);
  out["damage_hist"] = damage_hist(rows);
  out["team_rank"] = std::move(ranks);
  out["week_hour"] = week_hour(rows);
  out["hp_timing"] = std::move(hp.timing);
  out["hp_battles"] = hp.battles;
  out["by_length"] = group_stats_by(rows, context, length_key);
  out["calendar"] = calendar(rows);
  return out;
}

}  // namespace vantrel::coaching
