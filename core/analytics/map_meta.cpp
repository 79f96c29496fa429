/*
 * Resolves a map name to its arena entry, its square and its description object. Lookups take a
 * shared table from one process-wide cache, which is guarded by a mutex and reloaded when the path
 * or modification time of the arena file changes. The map name is then turned into a table key,
 * and the entry's bounds give the square, with the database as the fallback. Pointers to entries
 * lead into the table, so a caller has to hold its shared pointer for as long as it uses them.
 */
#include "core/analytics/map_meta.h"

#include <cmath>
#include <filesystem>
#include <iterator>
#include <mutex>

#include "core/db/map_names.h"
#include "core/platform/folders.h"
#include "core/util/file.h"

namespace vantrel::analytics {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kCheckInterval = std::chrono::seconds(5);

// The mutex guards all the other fields. A reload replaces the pointer and leaves the old table
// alone, so callers still holding it can go on reading without the lock.
struct ArenaCache {
  std::mutex mutex;
  std::shared_ptr<const ArenaTable> table;  // null until the first lookup
  Clock::time_point checked;
  fs::path path;
  // Absent when the time could not be read. Two absent values compare equal, so a file that stays
  // missing is not read again at each check.
  std::optional<fs::file_time_type> mtime;
};

ArenaCache& arena_cache() {
  static ArenaCache cache;
  return cache;
}

// An empty path stands for an unknown data folder; the two helpers below answer it with nothing
// and do not touch the disk.
fs::path game_file_path(std::string_view file_name) {
  auto dir = platform::game_data_dir();
  return dir.ok() ? *dir / file_name : fs::path();
}

std::optional<fs::file_time_type> modification_time(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  const auto t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return t;
}

std::optional<Json> read_json_object_file(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  auto bytes = read_whole_file(path);
  if (!bytes.ok()) return std::nullopt;
  auto doc = parse_json_object(std::move(bytes).value());
  if (!doc.ok()) return std::nullopt;
  return std::move(doc).value();
}

// The result is never null: a file that cannot be read gives an empty table, which is cached like
// any other.
std::shared_ptr<const ArenaTable> read_arena_table(const fs::path& path) {
  auto table = std::make_shared<ArenaTable>();
  auto doc = read_json_object_file(path);
  if (!doc) return table;
  for (auto& [key, value] : doc->items()) {
    if (value.is_object()) {
      auto bounds = value.find("bounds");
      // The bounds check must come before the move, because the iterator points into the value
      // being moved.
      if (bounds != value.end() && bounds->is_array()) table->emplace(key, std::move(value));
    }
  }
  return table;
}

// The numbers of a "bounds" array in order (other members skipped); exactly four finite ones, or nothing.
std::optional<std::array<double, 4>> four_numbers(const Json& bounds) {
  std::array<double, 4> out{};
  std::size_t n = 0;
  for (const auto& member : bounds) {
    if (!member.is_number()) continue;
    // A fifth number rejects the array; the first four are not used on their own.
    if (n == out.size()) return std::nullopt;
    out[n++] = member.get<double>();
  }
  if (n != out.size()) return std::nullopt;
  for (double v : out)
    if (!std::isfinite(v)) return std::nullopt;
  return out;
}

const Json* arena_entry(const ArenaTable& table, std::string_view key) {
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

// One missing or non-finite edge discards the whole row, since a square needs all four.
std::optional<MapBounds> bounds_from_table(db::Connection& conn, std::string_view map_name) {
  auto row = conn.query_row("SELECT min_x,max_x,min_z,max_z FROM map_bounds WHERE map_name=?1", {map_name});
  if (!row.ok() || !*row) return std::nullopt;
  std::array<double, 4> v{};  // min_x, max_x, min_z, max_z
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto value = (**row).opt_f64(i);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    v[i] = *value;
  }
  // Lower edges round down and upper edges up, so the square never cuts into the recorded range: x
  // from -430 to 380 becomes -450 to 400.
  const double lo_x = std::floor(v[0] / 50) * 50, hi_x = std::ceil(v[1] / 50) * 50;
  const double lo_z = std::floor(v[2] / 50) * 50, hi_z = std::ceil(v[3] / 50) * 50;
  if (hi_x <= 500 && hi_z <= 500 && lo_x >= -500 && lo_z >= -500) return MapBounds{-500, -500, 1000};
  const double size = std::fmax(hi_x - lo_x, hi_z - lo_z);
  // The longer side sets the size and the shorter one is centred in it. With x from -600 to 400
  // and z from -300 to 300 the size is 1000, min_x is -600 and min_z is -500.
  return MapBounds{(lo_x + hi_x) / 2 - size / 2, (lo_z + hi_z) / 2 - size / 2, size};
}

// Tries the full name, then ever shorter prefixes. For "a_b_c_d" these are "a_b_c" and "a_b"; "a"
// alone is not tried, so a name with fewer than two underscores has no prefix to test.
std::string arena_key(const ArenaTable& table, std::string_view map_name) {
  if (table.contains(map_name)) return std::string(map_name);
  std::vector<std::size_t> cuts;  // position of every "_"
  for (std::size_t i = 0; i < map_name.size(); ++i)
    if (map_name[i] == '_') cuts.push_back(i);
  // n pieces have n - 1 cuts; the first n - 1 .. 2 pieces end at cuts n - 2 .. 1.
  for (std::size_t k = cuts.size(); k-- > 1;) {
    const std::string_view prefix = map_name.substr(0, cuts[k]);
    if (table.contains(prefix)) return std::string(prefix);
  }
  return std::string(map_name);
}

std::optional<MapBounds> map_bounds_in(db::Connection& conn, const ArenaTable& table, std::string_view map_name) {
  if (const Json* entry = arena_entry(table, arena_key(table, map_name)); entry && entry->is_object()) {
    auto bounds = entry->find("bounds");
    if (bounds != entry->end() && bounds->is_array()) {
      if (auto v = four_numbers(*bounds)) {
        // The order is x0, z0, x1, z1, unlike the database columns. The square starts at the lower
        // corner and takes the longer side: -500, -400, 500, 400 gives min_x -500, min_z -400 and
        // size 1000. Bounds without four finite numbers fall through to the database.
        const auto [x0, z0, x1, z1] = *v;
        return MapBounds{x0, z0, std::fmax(x1 - x0, z1 - z0)};
      }
    }
  }
  return bounds_from_table(conn, map_name);
}

// A copy of the member, or null when the object is missing, not an object or lacks the member.
Json member_or_null(const Json* object, const char* key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? Json(nullptr) : *it;
}

}  // namespace

std::shared_ptr<const ArenaTable> arena_bounds_table() { return arena_bounds_table(Clock::now()); }

std::shared_ptr<const ArenaTable> arena_bounds_table(Clock::time_point now) {
  const fs::path path = game_file_path("arenas.json");
  ArenaCache& c = arena_cache();
  std::lock_guard lock(c.mutex);
  // A changed data folder (only tests move it) always counts as a change.
  if (c.table && c.path == path && now - c.checked < kCheckInterval) return c.table;
  // The time is taken before the content. If the file is rewritten in between, the stored time is
  // the older one and a later check reads the file again.
  auto mtime = modification_time(path);
  // An unchanged file only restarts the interval; the table already handed out stays in use.
  if (c.table && c.path == path && mtime == c.mtime) {
    c.checked = now;
    return c.table;
  }
  c.table = read_arena_table(path);
  c.checked = now;
  c.path = path;
  c.mtime = mtime;
  return c.table;
}

// The temporary shared pointer lives until the end of the statement, and the key is returned as a
// string of its own, so nothing refers to the table afterwards.
std::string arena_bounds(std::string_view map_name) { return arena_key(*arena_bounds_table(), map_name); }

std::optional<MapBounds> lookup_map_bounds(db::Connection& conn, std::string_view map_name) {
  return map_bounds_in(conn, *arena_bounds_table(), map_name);
}

Json map_meta(db::Connection& conn, std::string_view map_name, const std::optional<std::string>& gameplay) {
  // Taken once and held to the end: the entry and feature pointers lead into it, and every field
  // comes from the same table even if the cache reloads meanwhile.
  const auto table = arena_bounds_table();
  const std::string key = arena_key(*table, map_name);
  const Json* entry = arena_entry(*table, key);

  const Json* features = nullptr;
  if (entry && entry->is_object()) {
    auto modes = entry->find("gameplay");
    if (modes != entry->end() && modes->is_object()) {
      auto chosen = modes->find(gameplay.value_or("ctf"));
      if (chosen == modes->end()) chosen = modes->find("ctf");
      if (chosen != modes->end()) features = &*chosen;
    }
  }

  Json out = Json::object();
  out["image"] = nullptr;
  // When the table has no matching key this is the map name itself, so it is no proof that an
  // arena entry exists.
  out["geometry"] = key;
  const auto name = db::map_display_name(map_name);
  out["name"] = name ? Json(*name) : Json(nullptr);
  // This is the entry's array as stored, while "bounds" below is the derived square, which may
  // come from the database instead.
  out["arena_bounds"] = member_or_null(entry, "bounds");
  const auto bounds = map_bounds_in(conn, *table, map_name);
  out["bounds"] = bounds ? point3_to_json({bounds->min_x, bounds->min_z, bounds->size}) : Json(nullptr);
  out["bases"] = member_or_null(features, "teamBasePositions");
  out["spawns"] = member_or_null(features, "teamSpawnPoints");
  out["control_point"] = member_or_null(features, "controlPoint");
  return out;
}

std::optional<Json> read_game_data_object(std::string_view file_name) {
  return read_json_object_file(game_file_path(file_name));
}

Result<Json> parse_json_object(std::string bytes) {
  VT_TRY(Json doc, parse_json(bytes, "the document"));
  if (!doc.is_object()) return Error("the document is not a JSON object");
  return doc;
}

}  // namespace vantrel::analytics
