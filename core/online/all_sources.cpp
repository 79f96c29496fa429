/*
 * Merges two battle tables into one comparison by feeding their rows through a single accumulator.
 * compare_all_sources first makes sure the archive table is there and filled, turns the filter
 * into a time range and row tests, and reads both tables under one snapshot. A row that passes
 * becomes a SourceRow, which Groups adds to the total, its map and its tank. The groups are then
 * sorted and written as JSON with averages and, for tanks, WN8. Sums stay whole numbers until that
 * last step.
 */
#include "core/online/all_sources.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/db/context.h"
#include "core/db/schema.h"
#include "core/db/tanks.h"
#include "core/db/wn8.h"
#include "core/db/wn8_sums.h"
#include "core/online/ext_paths.h"

namespace vantrel::online {

namespace {

// Sums over a group's battles. replays counts those from the user's own table, so battles minus
// replays is the archive's share.
struct SourceStats {
  std::int64_t battles = 0;
  std::int64_t wins = 0;
  std::int64_t damage = 0;
  std::int64_t kills = 0;
  std::int64_t spotted = 0;
  std::int64_t survived = 0;
  std::int64_t replays = 0;
};

// One battle in the shape both tables are reduced to. map points into SQLite's memory for the
// current row and ends when the statement steps on, so the row must be added at once and the text
// copied if it is kept.
struct SourceRow {
  std::string_view map;
  std::int64_t tank_id = 0;
  bool win = false;
  std::int64_t damage = 0;
  std::int64_t kills = 0;
  std::int64_t spotted = 0;
  bool survived = false;
  bool from_replays = false;
};

void add_row(SourceStats& s, const SourceRow& row) {
  s.battles += 1;
  s.wins += row.win ? 1 : 0;
  // The sums wrap instead of overflowing on absurd stored values.
  s.damage = static_cast<std::int64_t>(static_cast<std::uint64_t>(s.damage) + static_cast<std::uint64_t>(row.damage));
  s.kills = static_cast<std::int64_t>(static_cast<std::uint64_t>(s.kills) + static_cast<std::uint64_t>(row.kills));
  s.spotted =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(s.spotted) + static_cast<std::uint64_t>(row.spotted));
  s.survived += row.survived ? 1 : 0;
  s.replays += row.from_replays ? 1 : 0;
}

Json source_stats_json(const SourceStats& s) {
  // A divisor of at least 1 turns an empty group into zeros instead of a division by zero. With 4
  // battles, 3 wins and 5000 damage, winrate is 75 and damage 1250.
  const double d = static_cast<double>(std::max<std::int64_t>(s.battles, 1));
  return Json{{"battles", s.battles},
              {"wins", s.wins},
              {"winrate", static_cast<double>(s.wins) * 100.0 / d},
              {"damage", static_cast<double>(s.damage) / d},
              {"kills", static_cast<double>(s.kills) / d},
              {"spotted", static_cast<double>(s.spotted) / d},
              {"survival", static_cast<double>(s.survived) * 100.0 / d},
              {"replays", s.replays}};
}

// WN8 of a tank's group from both sources; there are no defence points in either, so that term is 0.
Json group_wn8(const db::StatsContext& context, std::int64_t tank_id, const SourceStats& s) {
  auto it = context.expected.find(tank_id);
  if (it == context.expected.end()) return nullptr;
  const db::Exp& e = it->second;
  const double n = static_cast<double>(s.battles);
  db::Wn8Sums sums{};
  sums[db::kWn8Damage] = static_cast<double>(s.damage);
  sums[db::kWn8Spot] = static_cast<double>(s.spotted);
  sums[db::kWn8Frag] = static_cast<double>(s.kills);
  sums[db::kWn8Wins] = static_cast<double>(s.wins);
  // The expected values are per battle, so they are scaled by n to match the summed results.
  // expWinRate is a percentage: 10 battles at 50 make 5 expected wins.
  sums[db::kWn8ExpDamage] = n * e.expDamage;
  sums[db::kWn8ExpSpot] = n * e.expSpot;
  sums[db::kWn8ExpFrag] = n * e.expFrag;
  sums[db::kWn8ExpWin] = n * e.expWinRate / 100.0;
  sums[db::kWn8Weight] = n;
  return json_number(db::wn8_of_sums(sums));
}

struct Groups {
  SourceStats total;
  std::unordered_map<std::string, SourceStats> maps;
  std::unordered_map<std::int64_t, SourceStats> tanks;
  // The group of the row before: rows of one map often follow each other.
  std::string last_map;
  // Points into maps. References into an unordered_map survive rehashing and nothing is erased, so
  // it stays valid while maps grows; a copied Groups would still point into the one it was copied
  // from.
  SourceStats* last_group = nullptr;

  void add(const SourceRow& row) {
    add_row(total, row);
    // A battle without a map text or a positive tank id still counts in the total, so the groups
    // may add up to less than it.
    if (!row.map.empty()) {
      if (!last_group || row.map != last_map) {
        last_map.assign(row.map);
        last_group = &maps[last_map];
      }
      add_row(*last_group, row);
    }
    if (row.tank_id > 0) add_row(tanks[row.tank_id], row);
  }
};

std::string_view column_view(const db::Statement& st, int i) {
  // The text must be fetched before its length: sqlite3_column_text may convert the value to
  // UTF-8, and the byte count is then that of the converted text. NULL reads as an empty view.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), i));
  if (!p) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(st.raw(), i))};
}

bool is_win(const db::Statement& st, int i) { return column_view(st, i) == "win"; }

}  // namespace

Result<Json> compare_all_sources(db::Connection& conn, db::Filter filter) {
  return compare_all_sources(conn, filter, static_cast<std::int64_t>(std::time(nullptr)));
}

Result<Json> compare_all_sources(db::Connection& conn, const db::Filter& filter, std::int64_t now) {
  // A page's read connection cannot create tables, not even with IF NOT EXISTS: the batch runs
  // only when the table is missing, and a database without it has no archive battles.
  if (!conn.table_exists("ext_battles")) {
    auto made = conn.exec_batch(db::kArchiveTablesSql);
    if (!made.ok()) {
      // Only a database that can't be written to counts as having no archive; other failures are
      // passed on.
      if (sqlite3_db_readonly(conn.raw(), "main") == 1 || made.error().message().find("readonly") != std::string::npos)
        return Json{{"available", false}};
      return made.error();
    }
  }
  VT_TRY(auto count, conn.query_row("SELECT count(*) FROM ext_battles"));
  if (!count || count->i64(0) == 0) return Json{{"available", false}};

  std::int64_t from = filter.since.value_or(0);
  if (filter.days) {
    from = days_before(now, *filter.days);
    // With both days and since, the later start wins: since 1000 and a days start of 400 give
    // 1000. The end is exclusive, so adjoining periods share no battle.
    if (filter.since && *filter.since > from) from = *filter.since;
  }
  const std::int64_t to = filter.until.value_or(std::numeric_limits<std::int64_t>::max());

  // Only the tanks and the expected values of the statistics context are used: the play days of
  // every battle, which would cost a third pass over the table, are not built.
  db::StatsContext context;
  VT_TRY(context.tanks, db::load_tanks(conn));
  VT_TRY(context.expected, db::load_wn8_expected(conn));

  // An absent list means no restriction, while a present but empty one lets no battle through,
  // hence the optional around the set.
  std::optional<std::unordered_set<std::int64_t>> bonus;
  if (filter.bonus_types) bonus.emplace(filter.bonus_types->begin(), filter.bonus_types->end());
  // Another platoon choice leaves both flags false, and the size tests below then drop nothing.
  const bool solo = filter.platoon == "solo";
  const bool platoon = filter.platoon == "platoon";

  Groups groups;
  // One snapshot for both reads, so an import between them cannot count a battle twice.
  auto snapshot = db::begin_read_snapshot(conn);
  VT_TRY_STATUS(conn.query_each(
      "SELECT map_display, tank_id, result, damage, kills, spotted, survived, bonus_type, ts, platoon_size "
      "FROM battles WHERE ts>=?1 AND ts<?2",
      {from, to}, [&](const db::Statement& st) {
        if (bonus) {
          if (st.column_type(7) == SQLITE_NULL || !bonus->contains(st.column_i64(7))) return true;
        }
        // A size of 1 or less is solo here, 2 or more a platoon. A row with no size stored passes
        // under either choice.
        if (st.column_type(9) != SQLITE_NULL) {
          const std::int64_t size = st.column_i64(9);
          if ((solo && size >= 2) || (platoon && size < 2)) return true;
        }
        groups.add(SourceRow{column_view(st, 0), st.column_i64(1), is_win(st, 2), st.column_i64(3), st.column_i64(4),
                             st.column_i64(5), st.column_i64(6) != 0, true});
        return true;
      }));
  // NOT IN looks at the whole own table, not just the rows counted above: a battle held there but
  // dropped by the filter is not brought back by its archive copy.
  VT_TRY_STATUS(
      conn.query_each("SELECT map, IFNULL(tank_id,0), result, IFNULL(damage,0), IFNULL(kills,0), IFNULL(spotted,0), "
                      "IFNULL(survived,0), bonus_type, platoon FROM ext_battles WHERE ts>=?1 AND ts<?2 "
                      "AND arena_id NOT IN (SELECT arena_id FROM battles)",
                      {from, to}, [&](const db::Statement& st) {
                        if (bonus) {
                          // A missing bonus type counts as 1 here, whereas in the user's own
                          // battles it fails a bonus filter.
                          const std::int64_t type = st.column_type(7) == SQLITE_NULL ? 1 : st.column_i64(7);
                          if (!bonus->contains(type)) return true;
                        }
                        if (st.column_type(8) != SQLITE_NULL) {
                          // The archive's column is read on another scale: 1 is a platoon here but
                          // solo in the query above.
                          const std::int64_t size = st.column_i64(8);
                          if ((solo && size > 0) || (platoon && size <= 0)) return true;
                        }
                        groups.add(SourceRow{column_view(st, 0), st.column_i64(1), is_win(st, 2), st.column_i64(3),
                                             st.column_i64(4), st.column_i64(5), st.column_i64(6) != 0, false});
                        return true;
                      }));
  // Both reads are done and the rest works on the groups in memory, so the snapshot need not
  // outlast them.
  snapshot.reset();

  // Listed by map text and by tank id, so that equal databases give equal answers.
  std::vector<const std::pair<const std::string, SourceStats>*> map_groups;
  // Pointers spare a copy of the groups; they hold because groups is not changed after the reads.
  map_groups.reserve(groups.maps.size());
  for (const auto& g : groups.maps) map_groups.push_back(&g);
  std::sort(map_groups.begin(), map_groups.end(), [](auto* a, auto* b) { return a->first < b->first; });
  Json maps = Json::array();
  for (const auto* g : map_groups) {
    Json entry = source_stats_json(g->second);
    entry["map"] = g->first;
    maps.push_back(std::move(entry));
  }

  std::vector<std::pair<std::int64_t, const SourceStats*>> tank_groups;
  tank_groups.reserve(groups.tanks.size());
  for (const auto& [id, s] : groups.tanks) tank_groups.emplace_back(id, &s);
  std::sort(tank_groups.begin(), tank_groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json tanks = Json::array();
  for (const auto& [id, s] : tank_groups) {
    Json entry = source_stats_json(*s);
    auto info = context.tanks.find(id);
    entry["tank_id"] = id;
    entry["name"] = db::tank_name(context, id, "");
    // A tank missing from the tank list still gets its entry, with tier 0 and an empty type.
    entry["tier"] = info != context.tanks.end() ? info->second.tier : 0;
    entry["type"] = info != context.tanks.end() ? info->second.type : std::string();
    entry["wn8"] = group_wn8(context, id, *s);
    tanks.push_back(std::move(entry));
  }

  return Json{{"available", true},
              {"from", from},
              {"maps", std::move(maps)},
              {"tanks", std::move(tanks)},
              {"total", source_stats_json(groups.total)}};
}

}  // namespace vantrel::online
