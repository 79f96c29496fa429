#include "core/coaching/planner.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/db/settings.h"
#include "core/db/wn8.h"
#include "core/online/clan.h"
#include "core/pages/tanks.h"

namespace vantrel::coaching {
namespace {

// One pass over the table: the groups need a sort whatever the plan, and reading every row through
// the map index instead jumps about the file (several times slower on a large database).
constexpr const char* kMapsSql =
    "SELECT map_name, map_display, gameplay, count(*) FROM battles NOT INDEXED WHERE has_telemetry=1 "
    "AND COALESCE(bots,0)=0 AND bonus_type<>27 GROUP BY 1, 3 ORDER BY 4 DESC";
// The distinct tank ids of every player row, each found by one seek in bp_tank from the one before
// (a few hundred seeks instead of a walk over every row, whether or not the file has statistics).
constexpr const char* kTankIdsSql =
    "WITH RECURSIVE ids(id) AS (SELECT min(tank_id) FROM battle_players UNION ALL SELECT (SELECT min(tank_id) "
    "FROM battle_players WHERE tank_id > ids.id) FROM ids WHERE ids.id IS NOT NULL) SELECT id FROM ids "
    "WHERE id IS NOT NULL";
constexpr const char* kPlayerRowsSql = "SELECT tank_id, damage FROM battle_players WHERE name=?1 COLLATE NOCASE";

Result<Json> planner_maps(db::Connection& conn) {
  VT_TRY(auto stmt, conn.prepare(kMapsSql));
  Json maps = Json::array();
  while (true) {
    VT_TRY(bool more, stmt->step());
    if (!more) break;
    if (stmt->column_type(0) != SQLITE_TEXT || stmt->column_type(1) != SQLITE_TEXT ||
        stmt->column_type(2) != SQLITE_TEXT) {
      continue;
    }
    maps.push_back({{"battles", stmt->column_i64(3)},
                    {"gameplay", stmt->column_text(2)},
                    {"map", stmt->column_text(0)},
                    {"name", stmt->column_text(1)}});
  }
  return maps;
}

// A number of a tank's game-data entry (specs.json), or null when the entry is no object or the
// member no finite number.
Json spec_number(const Json* entry, const char* key) {
  if (!entry || !entry->is_object()) return nullptr;
  auto it = entry->find(key);
  if (it == entry->end() || !it->is_number()) return nullptr;
  const double value = it->get<double>();
  if (!std::isfinite(value)) return nullptr;
  return value;
}

Result<Json> planner_tanks(db::Connection& conn) {
  // Only the tanks map of the statistics context is needed; the play days of every battle are not.
  VT_TRY(db::TanksMap tanks, db::load_tanks(conn));
  const Json specs = pages::read_game_specs().value_or(Json::object());
  VT_TRY(auto stmt, conn.prepare(kTankIdsSql));
  std::vector<Json> rows;
  while (true) {
    VT_TRY(bool more, stmt->step());
    if (!more) break;
    if (stmt->column_type(0) != SQLITE_INTEGER) continue;
    if (auto row = planner_tank_stats(stmt->column_i64(0), tanks, specs)) rows.push_back(std::move(*row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    const auto ta = a["tier"].get<std::int64_t>(), tb = b["tier"].get<std::int64_t>();
    if (ta != tb) return ta > tb;
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });
  Json out = Json::array();
  for (Json& row : rows) out.push_back(std::move(row));
  return out;
}

}  // namespace

std::optional<Json> planner_tank_stats(std::int64_t tank_id, const db::TanksMap& tanks, const Json& specs) {
  const auto it = tanks.find(tank_id);
  if (it == tanks.end() || it->second.tier <= 0 || it->second.type.empty()) return std::nullopt;
  const db::TankInfo& info = it->second;
  const Json* entry = nullptr;
  if (specs.is_object()) {
    if (auto found = specs.find(std::to_string(tank_id)); found != specs.end()) entry = &*found;
  }
  // The name a listed tank has with no tag to fall back on: its short name, empty or not.
  return Json{{"dpm", spec_number(entry, "dpm")},
              {"hp", spec_number(entry, "hp")},
              {"name", info.short_name},
              {"nation", info.nation},
              {"tank_id", tank_id},
              {"tier", info.tier},
              {"type", info.type}};
}

Json planner_clan(const std::string& text) {
  auto parsed = parse_json(text, "the clan answer");
  if (!parsed.ok()) return nullptr;
  Json clan = {{"members", nullptr}, {"tag", nullptr}};
  const Json& answer = *parsed;
  if (!answer.is_object()) return clan;
  if (auto tag = answer.find("tag"); tag != answer.end()) clan["tag"] = *tag;
  if (auto members = answer.find("members"); members != answer.end() && members->is_array()) {
    Json names = Json::array();
    for (const Json& member : *members) {
      const auto name = member.is_object() ? member.find("name") : member.end();
      names.push_back(member.is_object() && name != member.end() ? *name : Json(nullptr));
    }
    clan["members"] = std::move(names);
  }
  return clan;
}

Result<Json> build_planner_data(db::Connection& conn) {
  VT_TRY(Json maps, planner_maps(conn));
  VT_TRY(Json tanks, planner_tanks(conn));
  Json clan = nullptr;
  if (auto text = db::cache_get(conn, online::kClanCacheKey, db::kCacheNoAgeLimit)) clan = planner_clan(*text);
  return Json{{"clan", std::move(clan)}, {"maps", std::move(maps)}, {"tanks", std::move(tanks)}};
}

Result<Json> planner_strength_of(db::Connection& conn, const std::vector<std::string>& names) {
  VT_TRY(db::Wn8Map expected, db::load_wn8_expected(conn));
  VT_TRY(auto stmt, conn.prepare(kPlayerRowsSql));
  Json out = Json::object();
  for (const std::string& name : names) {
    if (out.contains(name)) continue;
    VT_TRY_STATUS(stmt->bind({name}));
    std::int64_t battles = 0;
    double damage = 0, expected_damage = 0;
    while (true) {
      VT_TRY(bool more, stmt->step());
      if (!more) break;
      if (stmt->column_type(0) != SQLITE_INTEGER || stmt->column_type(1) != SQLITE_INTEGER) continue;
      const auto exp = expected.find(stmt->column_i64(0));
      if (exp == expected.end()) continue;
      ++battles;
      damage += static_cast<double>(stmt->column_i64(1));
      expected_damage += exp->second.expDamage;
    }
    out[name] = {{"battles", battles},
                 {"damage_vs_expected", expected_damage > 0 ? json_number(damage / expected_damage * 100) : Json()}};
  }
  return out;
}

}  // namespace vantrel::coaching
