/*
 * Builds the loadout part of a battle's detail from two stored texts, equipment and anomalies, and
 * the equipment list document. Equipment ids are looked up and merged into items, while anomaly
 * offers are matched by time with the effects that followed them. Lookups go through member(),
 * which gives nullptr for a missing key or a value that is not an object, so malformed documents
 * lead to shorter lists or nulls rather than errors. Ids are compared in raw form and turned into
 * display names only for the output.
 */
#include "core/analytics/loadout.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/analytics/detail_sections.h"
#include "core/analytics/stats.h"
#include "core/gamedata/equipment.h"

namespace vantrel::analytics {

namespace {

// The member under `key` of an object; nullptr for anything else.
const Json* member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

Json loadout_items(const std::string& equipment, const Json& doc) {
  Json out = Json::array();
  const Json* items = member(doc, "items");
  std::size_t start = 0;
  // An empty text passes once with an empty piece and adds nothing; after the last piece, start is
  // size + 1, which ends the loop.
  while (start <= equipment.size()) {
    std::size_t comma = equipment.find(',', start);
    if (comma == std::string::npos) comma = equipment.size();
    const std::string piece = equipment.substr(start, comma - start);
    start = comma + 1;
    if (piece.empty()) continue;
    const Json* item = items ? member(*items, piece.c_str()) : nullptr;
    // Ids that the document does not list are skipped, so the result can have fewer entries than
    // the stored text.
    if (!item) continue;
    const Json* name_value = member(*item, "name");
    const std::string name = name_value && name_value->is_string() ? name_value->get<std::string>() : std::string();
    const Json* kind_value = member(*item, "kind");
    const Json kind = kind_value ? *kind_value : Json(nullptr);
    const Json* level_value = member(*item, "level");
    const std::optional<std::int64_t> level = level_value ? json_exact_i64(*level_value) : std::nullopt;

    bool merged = false;
    for (Json& listed : out) {
      // Entries with the same name and kind become one, keeping the highest level: levels 1 and 3
      // give a single item with level 3, and a null level gives way to any known one.
      if (listed["name"] != name || listed["kind"] != kind) continue;
      merged = true;
      if (level && (listed["level"].is_null() || listed["level"].get<std::int64_t>() < *level)) listed["level"] = *level;
      break;
    }
    if (!merged) out.push_back(Json{{"name", name}, {"kind", kind}, {"level", json_int(level)}});
  }
  return out;
}

struct Offer {
  double t = 0;
  std::vector<std::string> names;
};

struct Effect {
  double t = 0;
  std::string name;
};

// Prefers the document's own name for the id and otherwise derives a readable one from the id
// itself.
std::string display_name(const std::string& id, const Json& doc) {
  const Json* anomalies = member(doc, "anomalies");
  const Json* known = anomalies ? member(*anomalies, id.c_str()) : nullptr;
  if (known && known->is_string()) return known->get<std::string>();
  return gamedata::humanize_name(id);
}

Json anomaly_offers(const std::optional<std::string>& stored, const Json& doc) {
  Json out = Json::array();
  // Stays null when nothing is stored or the text does not parse; both lists below then stay empty
  // and so does the result.
  Json value = nullptr;
  if (stored) {
    auto parsed = parse_json(*stored, "anomalies");
    if (parsed.ok()) value = std::move(parsed).value();
  }
  std::vector<Offer> offers;
  if (const Json* list = member(value, "offers"); list && list->is_array()) {
    for (const Json& element : *list) {
      Offer offer;
      if (const Json* t = member(element, "t"); t && t->is_number()) offer.t = t->get<double>();
      if (const Json* names = member(element, "names"); names && names->is_array()) {
        for (const Json& n : *names) {
          if (n.is_string()) offer.names.push_back(n.get<std::string>());
        }
      }
      // An offer is kept even without a usable time or names, with t 0 and an empty list, so it
      // still shows and still bounds the window of the offer before it.
      offers.push_back(std::move(offer));
    }
  }
  std::vector<Effect> effects;
  if (const Json* list = member(value, "effects"); list && list->is_array()) {
    for (const Json& e : *list) {
      // An effect is an array of time and name, possibly with more after them; other shapes are
      // skipped.
      if (e.is_array() && e.size() >= 2 && e[0].is_number() && e[1].is_string()) {
        effects.push_back({e[0].get<double>(), e[1].get<std::string>()});
      }
    }
  }

  const Json* groups = member(doc, "anomaly_groups");
  // Searches the group values, not the effect names that are the keys. It dereferences groups, so
  // it may be called only after groups has been checked.
  auto known = [&](const std::string& id) {
    for (const auto& [effect, group] : groups->items()) {
      if (group.is_string() && group.get_ref<const std::string&>() == id) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < offers.size(); ++i) {
    const Offer& offer = offers[i];
    // An offer's window runs up to, but not including, the next offer's time: with offers at 10
    // and 60, an effect at 60 belongs to the second. The last window is open-ended. This relies on
    // the offers being stored in time order.
    const double end = i + 1 < offers.size() ? offers[i + 1].t : std::numeric_limits<double>::max();
    std::vector<std::string> taken;
    for (const Effect& e : effects) {
      if (!(offer.t <= e.t && e.t < end)) continue;
      const Json* group = groups ? member(*groups, e.name.c_str()) : nullptr;
      if (group && group->is_string()) taken.push_back(group->get<std::string>());
    }
    std::optional<std::string> picked;
    // If effects of several offered anomalies fall into the window, the first in offer order wins.
    for (const std::string& name : offer.names) {
      if (std::find(taken.begin(), taken.end(), name) != taken.end()) {
        picked = name;
        break;
      }
    }
    // Of two offered anomalies the one the game's groups do not list is the one taken.
    if (!picked && offer.names.size() == 2 && groups && groups->is_object() && !groups->empty()) {
      const bool first = known(offer.names[0]);
      const bool second = known(offer.names[1]);
      // Decides only when exactly one of the two is listed; if both or neither are, the pick stays
      // unknown and is written as null.
      if (first != second) picked = first ? offer.names[1] : offer.names[0];
    }
    Json offered = Json::array();
    for (const std::string& name : offer.names) offered.push_back(display_name(name, doc));
    out.push_back(Json{{"t", json_number(offer.t)},
                       {"picked", picked ? Json(display_name(*picked, doc)) : Json(nullptr)},
                       {"offered", std::move(offered)}});
  }
  return out;
}

}  // namespace

Json load_battle_loadout(db::Connection& conn, std::string_view arena_id) {
  auto row = conn.query_row("SELECT equipment, anomalies FROM battles WHERE arena_id=?1", {std::string(arena_id)});
  if (!row.ok() || !row->has_value()) return nullptr;
  const db::Row& r = **row;
  for (std::size_t i = 0; i < 2; ++i) {
    // NULL is accepted as an absent value, but a column of another type makes the whole answer
    // null.
    if (!r[i].is_null() && !r[i].is_text()) return nullptr;
  }
  const Json doc = load_equipment_list();
  return Json{{"items", loadout_items(r[0].as_text(), doc)}, {"anomalies", anomaly_offers(r[1].text_opt(), doc)}};
}

}  // namespace vantrel::analytics
