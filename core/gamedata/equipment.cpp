/*
 * Builds a JSON object with three maps from the game's files: equipment items by id, anomaly names
 * by buff key, and each anomaly group's buff key. build_equipment_list lists the game paths once
 * and goes over them twice, for equipment definitions and for component groups, with the
 * translated buff texts read in between. The add_ functions each fill one map, and a later entry
 * with the same key replaces an earlier one. Files that cannot be read as XML are skipped, so the
 * result may be partial but is always returned. One TextCatalogues object serves all item name
 * lookups.
 */
#include "core/gamedata/equipment.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/gamedata/extract_common.h"
#include "core/util/file.h"
#include "core/util/utf8.h"

namespace vantrel::gamedata {
namespace {

// Element-name prefixes that make an "avatar" item a reserve, tested in this order.
constexpr std::string_view kReservePrefixes[] = {
    "artillery_epic", "bomber_epic", "recon_epic",           "smoke_epic",        "inspire",
    "passive_engineering", "arcade_minefield_epic", "fl_regenerationKit", "stealth_radar",
};

// The prefix must not be empty: an empty one matches forever and removes nothing.
std::string_view strip_repeated(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

std::string file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Takes the number after the last "_level", whose length is the 6 added below: "x_level3" gives 3.
// Without the marker or a readable number the level is null.
Json item_level(std::string_view element_name) {
  const auto at = element_name.rfind("_level");
  if (at == std::string_view::npos) return nullptr;
  const auto level = parse_i64(element_name.substr(at + 6));
  return level ? Json(*level) : Json(nullptr);
}

}  // namespace

// Turns an identifier into a readable label for items without a translated name: "LS_hwFastReload"
// loses both prefixes and becomes "Fast reload", and "smoke_epic" becomes "Smoke epic". The
// prefixes are tried once each in this order.
std::string humanize_name(std::string_view identifier) {
  std::string_view rest = strip_repeated(identifier, "LS_");
  rest = strip_repeated(rest, "hw");
  rest = strip_repeated(rest, "buff");
  std::string label;
  bool first = true;
  std::size_t i = 0;
  while (i < rest.size()) {
    const std::size_t start = i;
    const auto* s = reinterpret_cast<const std::uint8_t*>(rest.data());
    auto pos = static_cast<std::int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(s, pos, static_cast<std::int32_t>(rest.size()), c);
    i = static_cast<std::size_t>(pos);
    const std::string_view bytes = rest.substr(start, i - start);
    if (c == '_') {
      label += ' ';
    } else if (first && c >= 'a' && c <= 'z') {
      // Only ASCII letters are capitalised here; other first characters are copied as they are.
      label += static_cast<char>(c - 'a' + 'A');
    } else if (!first && c >= 0 && u_isupper(c)) {
      // Avoids a double space when an underscore came just before the capital: "fast_Reload" gives
      // "Fast reload".
      if (!label.empty() && label.back() != ' ') label += ' ';
      if (c >= 'A' && c <= 'Z') label += static_cast<char>(c - 'A' + 'a');
      else label += bytes;
    } else {
      label += bytes;
    }
    first = false;
  }
  return label;
}

// Depth-first search that includes the node itself. A buffKey that is present but blank returns an
// empty string, not nullopt, and so still ends the search.
std::optional<std::string> find_buff_key(const XmlNode& node) {
  if (node.name == "buffKey") return std::string(trim_unicode_space(node.value));
  for (const XmlNode& child : node.children)
    if (auto key = find_buff_key(child)) return key;
  return std::nullopt;
}

void add_equipment_items(const XmlNode& top, TextCatalogues& texts, Json& items) {
  for (const XmlNode& e : top.children) {
    const XmlNode* id_node = e.child("id");
    if (!id_node) continue;
    const auto id = parse_i64(trim_unicode_space(id_node->value));
    if (!id) continue;
    const XmlNode* tags_node = e.child("tags");
    const std::string_view tags = tags_node ? trim_unicode_space(tags_node->value) : std::string_view();
    const std::string_view name = e.name;
    const char* kind = nullptr;
    // Tags are matched as substrings, and the ability tags are tested first, so an item that also
    // carries "avatar" stays an ability.
    if (tags.find("hwEquipment") != std::string_view::npos || tags.find("LS_equipment") != std::string_view::npos) {
      kind = "ability";
    } else if (tags.find("avatar") != std::string_view::npos && name.find("_fort") == std::string_view::npos) {
      for (std::string_view prefix : kReservePrefixes)
        if (name.starts_with(prefix)) {
          kind = "reserve";
          break;
        }
    }
    if (!kind) continue;
    // Placeholders for unfilled slots are left out of the list.
    if (unicode_lower(name).find("emptyslot") != std::string::npos || name.find("empty_slot") != std::string_view::npos)
      continue;
    std::optional<std::string> display;
    if (const XmlNode* user = e.child("userString")) display = lookup_game_text(texts, user->value);
    items[std::to_string(*id)] = Json{
        {"kind", kind},
        {"level", item_level(name)},
        {"name", display ? *display : humanize_name(name)},
    };
  }
}

void add_anomaly_groups(const XmlNode& top, Json& groups) {
  for (const XmlNode& group : top.children) {
    for (const XmlNode& c : group.children) {
      auto key = find_buff_key(c);
      if (!key) continue;
      // The first child that has a buffKey decides for the group, even when the key is blank; the
      // group then gets no entry.
      if (!key->empty()) groups[group.name] = *key;
      break;
    }
  }
}

void add_anomalies(const TextCatalogue& catalogue, Json& anomalies) {
  for (const auto& [source, translation] : catalogue) {
    // 13 is the length of "buffs/" plus "/header". The length test is needed because the two can
    // overlap: "buffs/header" has 12 characters and passes both other tests, and size - 13 would
    // wrap.
    if (source.size() < 13 || !source.starts_with("buffs/") || !source.ends_with("/header") || translation.empty())
      continue;
    anomalies[source.substr(6, source.size() - 13)] = translation;
  }
}

Json build_equipment_list(const std::filesystem::path& game_folder) {
  TextCatalogues texts{game_folder, {}};
  Json items = Json::object(), anomalies = Json::object(), groups = Json::object();

  const std::vector<std::string> paths = list_game_paths(game_folder, "");
  for (const std::string& path : paths) {
    if (path.find("item_defs/vehicles/common/equipments") == std::string::npos || !path.ends_with(".xml")) continue;
    const auto root = read_game_xml(game_folder, path);
    if (!root) continue;
    add_equipment_items(top_node(*root, file_name_of(path)), texts, items);
  }

  std::error_code ec;
  std::filesystem::directory_iterator it(game_folder / "res" / "text" / "lc_messages", ec);
  // A missing or unreadable text folder leaves the anomaly names empty and does not stop the
  // build.
  if (!ec) {
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      if (!name.ends_with("_buffs.mo")) continue;
      add_anomalies(parse_mo_catalogue(read_whole_file(it->path()).value_or(std::string())), anomalies);
    }
  }

  for (const std::string& path : paths) {
    if (!path.ends_with("item_defs/dyn_components_groups.xml")) continue;
    const auto root = read_game_xml(game_folder, path);
    if (!root) continue;
    add_anomaly_groups(top_node(*root, file_name_of(path)), groups);
  }

  return Json{{"anomalies", std::move(anomalies)}, {"anomaly_groups", std::move(groups)}, {"items", std::move(items)}};
}

}  // namespace vantrel::gamedata
