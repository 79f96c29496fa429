/*
 * Looks up display names in a JSON table that the whole process shares. Each lookup compares the
 * file's path and modification time with the cached ones and takes a shared pointer to the table,
 * so the search runs outside the lock and a reload by another thread leaves that table intact.
 * Input that cannot be used becomes an empty table, and lookups then give no name.
 */
#include "core/db/map_names.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include "core/platform/folders.h"
#include "core/util/json.h"
#include "core/util/file.h"

namespace vantrel::db {

namespace {

namespace fs = std::filesystem;

struct Cache {
  std::mutex mutex;
  bool filled = false;
  fs::path path;
  std::optional<fs::file_time_type> mtime;
  std::shared_ptr<const MapNames> table;
};

Cache& cache() {
  static Cache c;
  return c;
}

std::shared_ptr<const MapNames> read_table(const fs::path& path) {
  auto empty = std::make_shared<const MapNames>();
  if (path.empty()) return empty;
  auto text = read_whole_file(path);
  if (!text.ok()) return empty;
  auto parsed = parse_json(*text, "map names");
  if (!parsed.ok() || !parsed->is_object()) return empty;
  const Json doc = std::move(parsed).value();
  auto table = std::make_shared<MapNames>();
  for (const auto& [key, value] : doc.items()) {
    // One value that is not text discards the whole table, entries already copied included.
    if (!value.is_string()) return empty;
    (*table)[key] = value.get<std::string>();
  }
  return table;
}

}  // namespace

std::shared_ptr<const MapNames> load_map_names() {
  fs::path path;
  if (auto dir = platform::game_data_dir(); dir.ok()) path = *dir / "map_names.json";
  std::optional<fs::file_time_type> mtime;
  std::error_code ec;
  if (!path.empty()) {
    auto t = fs::last_write_time(path, ec);
    if (!ec) mtime = t;
  }
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  // A missing file has no time, and two absent times compare equal, so its empty table stays
  // cached until the file appears.
  if (c.filled && c.path == path && c.mtime == mtime) return c.table;
  c.table = read_table(path);
  c.path = path;
  c.mtime = mtime;
  c.filled = true;
  return c.table;
}

std::optional<std::string> map_display_name(std::string_view map_id) {
  const auto table = load_map_names();
  if (table->empty()) return std::nullopt;
  const std::string id(map_id);
  if (auto it = table->find(id); it != table->end()) return it->second;
  std::vector<std::size_t> cuts;  // positions of every "_"
  for (std::size_t i = 0; i < id.size(); ++i)
    if (id[i] == '_') cuts.push_back(i);
  // n parts need n - 1 cuts; the prefixes of n - 1 parts down to two parts end at cuts n-2 .. 1.
  if (cuts.size() < 2) return std::nullopt;
  // For "a_b_c_d" the cuts are 1, 3 and 5: "a_b_c" is tried, then "a_b", never "a". With no cuts
  // at all the unsigned start value would wrap, hence the size check above.
  for (std::size_t k = cuts.size() - 1; k >= 1; --k) {
    if (auto it = table->find(id.substr(0, cuts[k])); it != table->end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace vantrel::db
