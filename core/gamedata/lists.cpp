/*
 * Reads vehicles and maps from a game folder, storing vehicles in the database and maps in
 * arenas.json and map_names.json. extract_game_lists_into runs the whole sequence under one lock
 * and skips the reading when the folder's signature equals the stored "game_lists" setting, unless
 * forced. vehicle_from_list and arena_from_definition each turn one XML element into a record.
 * Game XML that cannot be read is passed over, while database and write errors end the run. The
 * signature is stored last, so a run that ends in an error before that is not taken for a finished
 * one.
 */
#include "core/gamedata/lists.h"

#include <mutex>
#include <vector>

#include "core/db/settings.h"
#include "core/gamedata/extract_common.h"
#include "core/gamedata/specs.h"
#include "core/platform/folders.h"
#include "core/util/file.h"
#include "core/util/utf8.h"

namespace vantrel::gamedata {
namespace {

// Vehicle class tags in their order of precedence.
constexpr std::string_view kClassTags[] = {"lightTank", "mediumTank", "heavyTank", "AT-SPG", "SPG"};

// One run of the lists extraction at a time in the process (the refresher and the game-data job
// both call it; their files must not be written at once).
std::mutex& lists_mutex() {
  static std::mutex m;
  return m;
}

// The name a vehicle takes from its element name: the text after the first "_", further "_"
// made spaces; the whole name when it has no "_".
std::string name_from_tag(std::string_view tag) {
  // "R04_T-34_85" gives "T-34 85": only the first underscore cuts, later ones become spaces.
  const auto underscore = tag.find('_');
  if (underscore == std::string_view::npos) return std::string(tag);
  std::string name(tag.substr(underscore + 1));
  for (char& c : name)
    if (c == '_') c = ' ';
  return name;
}

std::optional<std::string> resolve_child_text(const XmlNode& element, std::string_view child, TextCatalogues& texts) {
  const XmlNode* node = element.child(child);
  return node ? lookup_game_text(texts, node->value) : std::nullopt;
}

Json point_json(const std::pair<double, double>& p) { return Json::array({json_number(p.first), json_number(p.second)}); }

// The teams object of teamBasePositions or teamSpawnPoints: team name to its readable points.
Json team_points(const XmlNode& teams) {
  Json out = Json::object();
  for (const XmlNode& team : teams.children) {
    Json points = Json::array();
    // A team may hold a point in its own text, in its children, or both; its own comes first. Text
    // that is no point is skipped, and a team left without points does not appear in the result.
    if (auto p = parse_xy(team.value)) points.push_back(point_json(*p));
    for (const XmlNode& child : team.children)
      if (auto p = parse_xy(child.value)) points.push_back(point_json(*p));
    if (!points.empty()) out[team.name] = std::move(points);
  }
  return out;
}

}  // namespace

// Joins the folder path with the length of version.xml plus the sum of its bytes; a file holding
// "AB" counts 2 + 65 + 66 = 133. The path makes another game folder differ even with the same
// file, and an unreadable file counts as 0.
std::string game_signature(const std::filesystem::path& game_folder) {
  std::uint64_t n = 0;
  if (auto bytes = read_whole_file(game_folder / "version.xml", kMaxVersionXmlBytes)) {
    n = bytes->size();
    // Taken as unsigned char so that bytes above 127 add their value instead of subtracting.
    for (unsigned char c : *bytes) n += c;
  }
  return fmt::format("{}:{}", game_folder.string(), n);
}

// Takes the first two numbers among the words, with a comma read as a decimal point: "12,5 -30"
// gives (12.5, -30). Words that are no numbers are skipped and further numbers ignored. "10,20"
// without a space is the single number 10.20, so it gives none.
std::optional<std::pair<double, double>> parse_xy(std::string_view text) {
  std::string dotted(text);
  for (char& c : dotted)
    if (c == ',') c = '.';
  std::vector<double> numbers;
  for (std::string_view word : split_words(dotted)) {
    if (auto v = parse_f64(word)) {
      numbers.push_back(*v);
      if (numbers.size() == 2) return std::pair{numbers[0], numbers[1]};
    }
  }
  return std::nullopt;
}

// Only a readable id that make_tank_id accepts is required; other fields have fallbacks. `nation`
// indexes kNations and must be below its size.
std::optional<db::TankInfo> vehicle_from_list(const XmlNode& element, std::size_t nation, TextCatalogues& texts) {
  const XmlNode* id_node = element.child("id");
  if (!id_node) return std::nullopt;
  const auto id = parse_i64(trim_unicode_space(id_node->value));
  if (!id) return std::nullopt;
  const auto tank_id = make_tank_id(*id, nation);
  if (!tank_id) return std::nullopt;

  const XmlNode* tags_node = element.child("tags");
  // The words are views into the tags node's text, so `element` must outlive them.
  const std::vector<std::string_view> words =
      tags_node ? split_words(trim_unicode_space(tags_node->value)) : std::vector<std::string_view>();
  const auto has_word = [&](std::string_view w) { return std::find(words.begin(), words.end(), w) != words.end(); };

  db::TankInfo t;
  t.tank_id = *tank_id;
  t.name = resolve_child_text(element, "userString", texts).value_or(name_from_tag(element.name));
  // Falls back to the full name, so t.name has to be set first.
  t.short_name = resolve_child_text(element, "shortUserString", texts).value_or(t.name);
  const XmlNode* level = element.child("level");
  t.tier = level ? parse_i64(trim_unicode_space(level->value)).value_or(0) : 0;
  // The order of kClassTags decides, not the order in the file: tags "SPG lightTank" give
  // lightTank. Whole words are compared, so "AT-SPG" does not count as "SPG".
  for (std::string_view tag : kClassTags)
    if (has_word(tag)) {
      t.type = std::string(tag);
      break;
    }
  const XmlNode* price = element.child("price");
  t.is_premium = has_word("premium") || (price && price->child("gold"));
  t.nation = std::string(kNations[nation]);
  t.tag = element.name;
  return t;
}

// "scripts/arena_defs/01_karelia.xml" gives "01_karelia". A file name that begins with an
// underscore gives none, and the caller passes over that file.
std::optional<std::string> map_identifier(std::string_view game_path) {
  const auto slash = game_path.rfind('/');
  std::string_view id = slash == std::string_view::npos ? game_path : game_path.substr(slash + 1);
  while (id.ends_with(".xml")) id.remove_suffix(4);
  if (id.starts_with("_")) return std::nullopt;
  return std::string(id);
}

ArenaDefinition arena_from_definition(const XmlNode& top, TextCatalogues& texts) {
  Json entry = Json::object();
  bool has_bounds = false;
  if (const XmlNode* box = top.child("boundingBox")) {
    const XmlNode* bottom_left = box->child("bottomLeft");
    const XmlNode* upper_right = box->child("upperRight");
    const auto bl = bottom_left ? parse_xy(bottom_left->value) : std::nullopt;
    const auto ur = upper_right ? parse_xy(upper_right->value) : std::nullopt;
    if (bl && ur) {
      // Order: bottom left x and y, then upper right x and y. Both corners must be readable, or no
      // bounds are written.
      entry["bounds"] = Json::array(
          {json_number(bl->first), json_number(bl->second), json_number(ur->first), json_number(ur->second)});
      has_bounds = true;
    }
  }
  Json gameplay = Json::object();
  if (const XmlNode* types = top.child("gameplayTypes")) {
    for (const XmlNode& g : types->children) {
      Json play = Json::object();
      for (std::string_view key : {"teamBasePositions", "teamSpawnPoints"}) {
        if (const XmlNode* teams = g.child(key)) {
          Json t = team_points(*teams);
          if (!t.empty()) play[std::string(key)] = std::move(t);
        }
      }
      if (const XmlNode* control = g.child("controlPoint"))
        if (auto p = parse_xy(control->value)) play["controlPoint"] = point_json(*p);
      // A gameplay type is kept even with nothing readable in it, as an empty object, so its name
      // still shows that the map has it.
      gameplay[g.name] = std::move(play);
    }
  }
  entry["gameplay"] = std::move(gameplay);

  ArenaDefinition out;
  out.display_name = resolve_child_text(top, "name", texts);
  // Without bounds the gameplay gathered above is dropped and the map gets no entry, but its
  // display name is still returned.
  if (has_bounds) out.entry = std::move(entry);
  return out;
}

Result<GameListsOutcome> extract_game_lists(const std::filesystem::path& game_folder, db::Connection& conn, bool force) {
  VT_TRY(auto data_dir, platform::game_data_dir());
  return extract_game_lists_into(game_folder, conn, force, data_dir);
}

Result<GameListsOutcome> extract_game_lists_into(const std::filesystem::path& game_folder, db::Connection& conn,
                                                 bool force, const std::filesystem::path& data_dir) {
  // Taken before the stored signature is read, so a second unforced caller waits and then sees the
  // signature the first one stored.
  std::lock_guard lock(lists_mutex());
  const std::string signature = game_signature(game_folder);

  if (!force) {
    const auto stored = db::get_setting(conn, "game_lists");
    if (stored && *stored == signature) {
      const auto equipment = read_whole_file(data_dir / "equipment.json");
      // A file without this key counts as outdated and has the specs written again, although the
      // game itself is unchanged.
      const bool equipment_current = equipment && equipment->find("anomaly_groups") != std::string::npos;
      std::error_code ec;
      // With the error code a failed check does not throw; it counts as a missing file.
      const bool specs_present = std::filesystem::exists(data_dir / "specs.json", ec);
      if (!(specs_present && equipment_current)) VT_TRY_STATUS(write_vehicle_specs(game_folder, data_dir));
      return GameListsOutcome{};
    }
  }

  // Vehicles.
  std::vector<db::TankInfo> found;
  {
    TextCatalogues texts{game_folder, {}};
    for (std::size_t n = 0; n < kNations.size(); ++n) {
      const auto root = read_game_xml(game_folder, fmt::format("scripts/item_defs/vehicles/{}/list.xml", kNations[n]));
      if (!root) continue;
      // The vehicles are the children of a "list.xml" node when the root has one, else of the root
      // itself.
      const XmlNode* named = root->child("list.xml");
      for (const XmlNode& element : (named ? *named : *root).children)
        if (auto t = vehicle_from_list(element, n, texts)) found.push_back(std::move(*t));
    }
  }
  // With no vehicle found the table is left as it is.
  if (!found.empty()) {
    VT_TRY(auto existing, db::load_tanks(conn));
    for (auto& t : found) {
      const auto it = existing.find(t.tank_id);
      // The game's list gives no image, so the stored one is carried over before the rows are
      // written back.
      if (it != existing.end()) t.image = it->second.image;
    }
    VT_TRY_STATUS(db::store_tanks(conn, found));
  }
  // Loaded again after storing, so the count covers the whole table and not just the vehicles
  // found in this run.
  VT_TRY(auto stored_tanks, db::load_tanks(conn));
  GameListsOutcome outcome;
  outcome.extracted = true;
  outcome.vehicles = stored_tanks.size();

  // Arenas.
  Json arenas = Json::object();
  Json names = Json::object();
  {
    TextCatalogues texts{game_folder, {}};
    for (const std::string& path : list_game_paths(game_folder, "scripts/arena_defs/")) {
      const auto id = map_identifier(path);
      if (!id) continue;
      const auto root = read_game_xml(game_folder, path);
      if (!root) continue;
      // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path.
      const std::string file_name = path.substr(path.rfind('/') + 1);
      ArenaDefinition def = arena_from_definition(top_node(*root, file_name), texts);
      if (def.display_name) names[*id] = *def.display_name;
      if (def.entry) arenas[*id] = std::move(*def.entry);
    }
  }

  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return Error(ec.message());
  VT_TRY_STATUS(write_vehicle_specs(game_folder, data_dir));

  if (!arenas.empty()) {
    Json merged = Json::object();
    if (auto text = read_whole_file(data_dir / "arenas.json")) {
      auto parsed = parse_json(*text, "arenas.json");
      // An existing file that does not parse or is not an object is treated as empty and replaced.
      if (parsed && parsed->is_object()) merged = std::move(*parsed);
    }
    // Maps read now replace their old entries whole; maps known only to the old file stay.
    for (auto& [key, value] : arenas.items()) merged[key] = value;
    VT_TRY_STATUS(write_file_replacing(data_dir / "arenas.json", to_compact(merged)));
    // Counts this run's maps, not the merged ones, since the check before storing the signature
    // relies on it.
    outcome.maps = arenas.size();
  }
  // Unlike arenas.json this file is not merged: the names of this run replace it, and with no
  // names it is left untouched.
  if (!names.empty()) VT_TRY_STATUS(write_file_replacing(data_dir / "map_names.json", to_compact(names)));

  // The signature marks the game as read only when the game itself gave vehicles or maps; rows
  // that table tanks holds from other sources do not count, so a failed read is tried again.
  if (!found.empty() || outcome.maps != 0) VT_TRY_STATUS(db::set_setting(conn, "game_lists", signature));
  return outcome;
}

}  // namespace vantrel::gamedata
