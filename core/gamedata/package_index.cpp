/*
 * Reads game files by path, from a loose file if there is one, else out of the packages.
 * read_game_file gets the shared index from load_package_index, which has PackageIndexBuilder walk
 * the packages when the folder changes; read_packaged then takes the bytes through the cache of
 * open archives. A key missing from the index goes to neighbour_key for a substitute, and to
 * not_found for the error text if there is none. Index slot and archive cache live as long as the
 * process, each under its own mutex; where both are held, the slot's is taken first.
 */
#include "core/gamedata/package_index.h"

#include "core/gamedata/game_paths.h"
#include "core/util/text.h"
#include "core/util/zip.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace vantrel::gamedata {

namespace fs = std::filesystem;

// Builds a PackageIndex; the only writer of its fields.
class PackageIndexBuilder {
 public:
  static Result<std::shared_ptr<const PackageIndex>> build(const fs::path& game_folder);
};

namespace {

// The one index slot of the process.
struct IndexSlot {
  // Held through a whole build, so callers arriving meanwhile wait and then find the finished
  // index.
  std::mutex lock;
  std::optional<fs::path> folder;
  std::shared_ptr<const PackageIndex> index;
};

IndexSlot& index_slot() {
  static IndexSlot slot;
  return slot;
}

// An opened package: its archive (file and directory) and its entries by key.
struct OpenedArchive {
  ZipArchive archive;
  std::unordered_map<std::string, std::size_t> by_key;
};

// Open packages by cache_name. The lock covers the map and the reads made through its archives, so
// clearing the map cannot close an archive in use.
struct ArchiveCache {
  std::mutex lock;
  std::map<std::string, OpenedArchive> archives;
};

ArchiveCache& archive_cache() {
  static ArchiveCache cache;
  return cache;
}

// Normalised so that two spellings such as "packages/./a.pkg" and "packages/a.pkg" share one open
// archive.
std::string cache_name(const fs::path& package) { return package.lexically_normal().string(); }

// The pieces are views into key, which must outlive them. "a/b/" gives "a", "b" and an empty
// piece.
std::vector<std::string_view> split_pieces(std::string_view key) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto slash = key.find('/', start);
    if (slash == std::string_view::npos) {
      pieces.push_back(key.substr(start));
      return pieces;
    }
    pieces.push_back(key.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string_view last_piece(std::string_view key) {
  const auto slash = key.rfind('/');
  return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

// The package files of the walk: the packages folder and two folder levels below it.
Result<std::vector<fs::path>> find_package_files(const fs::path& packages_folder) {
  std::vector<fs::path> packages;
  std::vector<std::pair<fs::path, int>> stack{{packages_folder, 0}};
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return make_error("no packages folder at {}", folder.string());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& entry = it->path();
      std::error_code status_ec;
      const auto status = fs::status(entry, status_ec);
      if (!status_ec && fs::is_directory(status)) {
        std::error_code link_ec;
        const bool link = fs::is_symlink(fs::symlink_status(entry, link_ec));
        if (!link) {
          // The root has depth 0 and pushes its folders at 1, those push theirs at 2, and folders
          // found at depth 2 are dropped.
          if (depth <= 1) stack.emplace_back(entry, depth + 1);
          continue;
        }
      }
      if (iequals_ascii(file_extension(entry.filename().native()), "pkg")) packages.push_back(entry);
    }
    // A failed increment also ends the loop, by making the iterator equal to the end, so the error
    // is tested again here; otherwise a partial list would pass for a full one.
    if (ec) return make_error("no packages folder at {}", folder.string());
  }
  std::sort(packages.begin(), packages.end());
  return packages;
}

}  // namespace

const fs::path* PackageIndex::find(std::string_view key) const {
  const auto it = entries_.find(std::string(key));
  if (it == entries_.end()) return nullptr;
  return &packages_[it->second];
}

// Expects a key already put through game_path_key, since the tests are case-sensitive and use "/".
// A packaged entry refused here cannot be reached by read_game_file, not even as a neighbour.
bool keep_in_package_index(std::string_view key) {
  if (key.ends_with(".xml")) {
    if (key.starts_with("scripts/item_defs/vehicles/") || key.starts_with("scripts/arena_defs/")) return true;
    if (key.find("item_defs/vehicles/common/equipments") != std::string_view::npos) return true;
  }
  if (key.ends_with("item_defs/dyn_components_groups.xml")) return true;
  if (key.starts_with("text/") && key.ends_with(".mo")) return true;
  if (key.starts_with("vehicles/")) {
    if (key.ends_with(".dds") || key.find("collision") != std::string_view::npos) return true;
    for (std::string_view ext : {".model", ".visual", ".visual_processed", ".primitives", ".primitives_processed"}) {
      if (key.ends_with(ext)) return true;
    }
  }
  return false;
}

Result<std::shared_ptr<const PackageIndex>> PackageIndexBuilder::build(const fs::path& game_folder) {
  VT_TRY(auto package_files, find_package_files(game_folder / "res" / "packages"));
  auto index = std::make_shared<PackageIndex>();
  for (auto& package : package_files) {
    auto archive = ZipArchive::open(package);
    if (!archive) continue;
    // The number this package will have if it is kept. Its keys store the number before the
    // package is pushed, so the push below must follow whenever a key was placed. With packages a,
    // b and c where b adds nothing new, c gets number 1.
    const auto number = static_cast<std::uint32_t>(index->packages_.size());
    bool used = false;
    const std::size_t count = archive->entry_count();
    for (std::size_t i = 0; i < count; ++i) {
      std::string key = game_path_key(archive->entry_name(i));
      if (!keep_in_package_index(key)) continue;
      if (index->entries_.emplace(std::move(key), number).second) used = true;
    }
    if (used) index->packages_.push_back(std::move(package));
  }
  return std::shared_ptr<const PackageIndex>(std::move(index));
}

Result<std::shared_ptr<const PackageIndex>> load_package_index(const fs::path& game_folder) {
  auto& slot = index_slot();
  std::lock_guard guard(slot.lock);
  if (slot.folder && slot.index && same_folder(*slot.folder, game_folder)) return slot.index;
  // A failed build returns here and leaves the slot and the open archives as they were.
  VT_TRY(auto index, PackageIndexBuilder::build(game_folder));
  slot.folder = game_folder;
  slot.index = index;
  {
    // Archives of the previous folder are closed here. read_packaged takes the cache lock without
    // holding the slot's, so this nesting cannot deadlock with it.
    auto& cache = archive_cache();
    std::lock_guard cache_guard(cache.lock);
    cache.archives.clear();
  }
  return index;
}

void sort_names_by_bytes(std::vector<std::string>& names) {
  // The comparison treats bytes as unsigned, so UTF-8 letters beyond ASCII sort after the ASCII
  // ones.
  std::stable_sort(names.begin(), names.end());
}

namespace {

// The "not found" message with its hint of what the game has under the path's first folders.
Error not_found(const PackageIndex& index, std::string_view game_path, std::string_view key) {
  const auto pieces = split_pieces(key);
  std::string suffix;
  if (pieces.size() >= 3) {
    const std::string prefix = fmt::format("{}/{}/{}/", pieces[0], pieces[1], pieces[2]);
    std::vector<std::string> under;
    for (const auto& [k, number] : index.entries()) {
      if (k.starts_with(prefix)) under.push_back(k);
    }
    if (under.empty()) {
      suffix = fmt::format(" (nothing under {} in any package)", prefix);
    } else {
      sort_names_by_bytes(under);
      // Cut after sorting, so the hint shows the eight smallest keys.
      if (under.size() > 8) under.resize(8);
      for (auto& name : under) {
        std::string_view rest = name;
        while (!prefix.empty() && rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
        name = std::string(rest);
      }
      suffix = fmt::format(" (the game has: {})", fmt::join(under, ", "));
    }
  }
  return make_error("{} not found in the game packages{}", game_path, suffix);
}

// The same-named file under the key's first three folders (for a model, its tank's folder),
// collision models first, then the shortest key. The vehicle definitions' first three folders
// hold every nation, so there the nation's own folder is the limit: another nation's list or
// tank file is no stand-in.
std::optional<std::string> neighbour_key(const PackageIndex& index, std::string_view key) {
  const auto pieces = split_pieces(key);
  if (pieces.size() < 4) return std::nullopt;
  std::string prefix = fmt::format("{}/{}/{}/", pieces[0], pieces[1], pieces[2]);
  // A missing "scripts/item_defs/vehicles/germany/components/guns.xml" is looked for under
  // "scripts/item_defs/vehicles/germany/". With four pieces the fourth is the file itself and
  // there is no nation folder to search.
  if (prefix == "scripts/item_defs/vehicles/") {
    if (pieces.size() < 5) return std::nullopt;
    prefix += fmt::format("{}/", pieces[3]);
  }
  const std::string_view name = pieces.back();
  std::vector<const std::string*> candidates;
  for (const auto& [k, number] : index.entries()) {
    if (k.starts_with(prefix) && last_piece(k) == name) candidates.push_back(&k);
  }
  if (candidates.empty()) return std::nullopt;
  std::stable_sort(candidates.begin(), candidates.end(), [](const std::string* a, const std::string* b) {
    const bool ca = a->find("collision") != std::string::npos;
    const bool cb = b->find("collision") != std::string::npos;
    if (ca != cb) return ca;
    return a->size() < b->size();
  });
  return *candidates.front();
}

Result<std::string> read_packaged(const fs::path& package, const std::string& key, std::string_view game_path) {
  auto& cache = archive_cache();
  std::lock_guard guard(cache.lock);
  const std::string name = cache_name(package);
  auto it = cache.archives.find(name);
  if (it == cache.archives.end()) {
    // A package that fails to open is not cached, so the next read tries again.
    VT_TRY(auto archive, ZipArchive::open(package));
    OpenedArchive record{std::move(archive), {}};
    const std::size_t count = record.archive.entry_count();
    record.by_key.reserve(count);
    // A key stored twice in one package ends with the later entry's number.
    for (std::size_t i = 0; i < count; ++i) record.by_key[game_path_key(record.archive.entry_name(i))] = i;
    it = cache.archives.emplace(name, std::move(record)).first;
  }
  const auto entry = it->second.by_key.find(key);
  // The index had this key in this package, so a miss means the package on disk changed after the
  // index was built.
  if (entry == it->second.by_key.end()) return make_error("{} vanished", game_path);
  return it->second.archive.read(entry->second);
}

}  // namespace

Result<std::string> read_game_file(const fs::path& game_folder, std::string_view game_path) {
  VT_TRY_STATUS(check_game_path(game_path));
  VT_TRY(auto loose, read_loose_game_file(game_folder, game_path));
  if (loose) return std::move(*loose);
  VT_TRY(auto index, load_package_index(game_folder));
  std::string key = game_path_key(game_path);
  // The result points into the index; the shared pointer held here keeps it valid even if another
  // thread switches folders.
  const fs::path* package = index->find(key);
  if (!package) {
    auto neighbour = neighbour_key(*index, key);
    if (!neighbour) return not_found(*index, game_path, key);
    // The neighbour came out of this same index, so the second lookup finds its package. Errors
    // still name the path that was asked for.
    key = std::move(*neighbour);
    package = index->find(key);
  }
  return read_packaged(*package, key, game_path);
}

}  // namespace vantrel::gamedata
