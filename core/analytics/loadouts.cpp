/*
 * Builds a JSON object from the stored garage loadouts and from battle statistics grouped by tank
 * and equipment. The loaded battles are indexed by arena id, each stored loadout is joined to its
 * battle in memory, and its equipment text becomes half of the group key. The index, the matched
 * list and the text map all refer to the loaded rows, so that vector must not change until the
 * groups are serialized.
 */
#include "core/analytics/loadouts.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/analytics/groups.h"
#include "core/analytics/stats.h"
#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/db/settings.h"

namespace vantrel::analytics {
namespace {

// An integer JSON number equal to the id; floats and texts never match.
bool is_tank_id(const Json& value, std::int64_t tank_id) {
  // Unsigned values are compared as unsigned: read as signed, a number above the int64 range would
  // turn negative and could equal a negative id.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return tank_id >= 0 && u == static_cast<std::uint64_t>(tank_id);
  }
  return value.is_number_integer() && value.get<std::int64_t>() == tank_id;
}

}  // namespace

// The first entry with the tank's id decides. An entry without usable equipment names gives an
// empty text, while no entry at all gives nothing, so a bare tank still forms a setup of its own.
std::optional<std::string> loadout_equipment(const Json& document, std::int64_t tank_id) {
  if (!document.is_array()) return std::nullopt;
  for (const auto& entry : document) {
    if (!entry.is_object()) continue;
    auto id = entry.find("tank_id");
    if (id == entry.end() || !is_tank_id(*id, tank_id)) continue;
    std::vector<std::string> names;
    if (auto equipment = entry.find("equipment"); equipment != entry.end() && equipment->is_array()) {
      for (const auto& item : *equipment) {
        if (!item.is_object()) continue;
        auto name = item.find("name");
        if (name != item.end() && name->is_string()) names.push_back(name->get<std::string>());
      }
    }
    // Sorting makes the text independent of slot order: names stored as B, A and as A, B land in
    // the same group.
    std::sort(names.begin(), names.end());
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) text += kEquipmentSeparator;
      text += names[i];
    }
    return text;
  }
  return std::nullopt;
}

Result<Json> compute_loadouts(db::Connection& conn, db::Filter filter) {
  VT_TRY(db::StatsContext context, db::load_stats_context(conn));
  // Stays null when the setting is absent or does not parse.
  Json garage = nullptr;
  if (auto stored = db::get_setting(conn, "garage_loadouts")) {
    if (auto parsed = parse_json(*stored); parsed.ok()) garage = std::move(parsed).value();
  }
  VT_TRY(std::vector<db::BattleRow> rows, db::load_battles(conn, context, filter));
  // The keys are views of the rows' own arena ids, and emplace keeps the first row when an id
  // repeats.
  std::unordered_map<std::string_view, const db::BattleRow*> arenas;
  arenas.reserve(rows.size());
  for (const auto& b : rows) arenas.emplace(b.arena_id, &b);

  // The battles with a loadout of their tank, in the order the loadout rows are read, and the
  // equipment text of each.
  RowRefs matched;
  std::unordered_map<const db::BattleRow*, std::string> equipment;
  VT_TRY(std::unique_ptr<db::Statement> stmt, conn.prepare("SELECT arena_id, data FROM battle_loadouts"));
  for (;;) {
    VT_TRY(bool more, stmt->step());
    if (!more) break;
    VT_TRY(std::string arena_id, db::read_text_column(*stmt, 0));
    VT_TRY(std::string data, db::read_text_column(*stmt, 1));
    auto battle = arenas.find(arena_id);
    if (battle == arenas.end()) continue;
    auto document = parse_json(data);
    if (!document.ok() || !document.value().is_array() || document.value().empty()) continue;
    auto text = loadout_equipment(document.value(), battle->second->tank_id);
    if (!text) continue;
    // Only the first usable loadout of a battle is kept; a second one fails to insert, so the
    // battle is not counted twice.
    if (equipment.emplace(battle->second, std::move(*text)).second) matched.push_back(battle->second);
  }

  Json setups = Json::array();
  const auto groups = keyed_groups<std::pair<std::int64_t, std::string>>(
      context, matched, [&](const db::BattleRow& r) { return std::make_pair(r.tank_id, equipment.at(&r)); });
  for (const auto& [key, group] : groups) {
    const BattleStats& s = group.stats;
    setups.push_back(Json{{"tank_id", key.first},
                          {"tank", group.rows.front()->tank_name},
                          {"equipment", key.second},
                          {"battles", s.battles},
                          {"winrate", json_number(s.winrate)},
                          {"damage", json_number(s.damage)},
                          {"assist", json_number(s.assist)},
                          {"wn8", json_number(s.wn8)}});
  }

  Json out = Json::object();
  out["garage"] = std::move(garage);
  out["setups"] = std::move(setups);
  return out;
}

}  // namespace vantrel::analytics
