/*
 * Picks one minimap texture for each map out of the game's packages and writes it as PNG.
 * build_minimap_index reads the package directories and settles which entry stands for a map;
 * run_minimap_stage walks that index and hands one source after another to extract_minimap. The
 * index holds package paths and stored entry names only, so a package is opened again for its
 * pixels and must still be in place then.
 */
#include "core/gamedata/minimaps.h"

#include "core/gamedata/dds.h"
#include "core/gamedata/extract_common.h"
#include "core/gamedata/package_index.h"
#include "core/gamedata/packages.h"
#include "core/platform/folders.h"
#include "core/util/text.h"
#include "core/util/utf8.h"
#include "core/util/zip.h"

namespace vantrel::gamedata {
namespace {

constexpr std::size_t kErrorLinesKept = 10;

// The link itself is looked at, not its target, so a dangling link counts as present. A path whose
// status cannot be read counts as absent.
bool exists_any_kind(const std::filesystem::path& p) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(p, ec);
  return !ec && st.type() != std::filesystem::file_type::not_found;
}

}  // namespace

Result<std::filesystem::path> maps_cache_dir() {
  VT_TRY(auto data, platform::data_dir());
  return data / "maps";
}

Json StageCounts::to_json() const {
  Json lines = Json::array();
  // Lines may carry names from the game's files: invalid UTF-8 in them is replaced.
  for (std::size_t i = 0; i < errors.size() && i < kErrorLinesKept; ++i) lines.push_back(utf8_lossy(errors[i]));
  // error_count is the full number: 14 errors give 10 lines and error_count 14.
  return Json{{"added", added}, {"already", already}, {"errors", std::move(lines)}, {"error_count", errors.size()}};
}

Result<MinimapIndex> build_minimap_index(const std::filesystem::path& game_folder,
                                         std::vector<std::string>* unreadable) {
  VT_TRY(auto listing, PackageFileListing::open(game_folder / "res" / "packages"));
  std::vector<std::filesystem::path> packages;
  while (auto p = listing.next_package_file()) packages.push_back(std::move(*p));
  // The listing follows the file system's order; sorting makes the same package win on each run
  // when several hold a map's texture.
  std::sort(packages.begin(), packages.end());

  MinimapIndex index;
  for (const auto& package : packages) {
    auto archive = ZipArchive::open(package);
    if (!archive) {
      if (unreadable) unreadable->push_back(utf8_lossy(package.filename().native()) + ": " + archive.error().message());
      continue;
    }
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
      const std::string_view stored = archive->entry_name(i);
      // For "spaces/01_Hills/mmap.dds" the next slash is at 15, so map is the 8 characters from 7,
      // "01_hills", and file is "mmap.dds". A deeper path leaves a slash in file and matches
      // neither name.
      const std::string name = to_lower_ascii(stored);
      if (name.size() < 7 || !name.starts_with("spaces/")) continue;
      const auto slash = name.find('/', 7);
      if (slash == std::string::npos) continue;
      const std::string map = name.substr(7, slash - 7);
      const std::string_view file = std::string_view(name).substr(slash + 1);
      bool hd = false;
      if (file == "mmap_hd.dds") hd = true;
      else if (file != "mmap.dds") continue;
      if (map.empty()) continue;  // would name no file
      // Only a step from normal to HD replaces a source; a second HD entry leaves the first. The
      // stored spelling is kept because extract_minimap looks the entry up by it.
      auto it = index.find(map);
      if (it == index.end()) {
        index.emplace(map, MinimapSource{package, std::string(stored), hd});
      } else if (hd && !it->second.hd) {
        it->second = MinimapSource{package, std::string(stored), hd};
      }
    }
  }
  return index;
}

Status extract_minimap(const std::filesystem::path& package, std::string_view entry,
                       const std::filesystem::path& maps_folder, std::string_view map_name) {
  VT_TRY(auto archive, ZipArchive::open(package));
  const auto at = archive.find(entry);
  if (!at) return Error("No such file");
  VT_TRY(auto bytes, archive.read(*at));
  VT_TRY(auto png, dds_to_png(bytes));
  return write_file_replacing(maps_folder / fmt::format("{}.png", map_name),
                              std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
}

Result<StageCounts> run_minimap_stage(const MinimapIndex& index, const std::filesystem::path& maps_folder,
                                      bool overwrite, const ProgressSink& progress) {
  std::error_code ec;
  std::filesystem::create_directories(maps_folder, ec);
  if (ec) return Error(ec.message());
  StageCounts counts;
  std::uint64_t i = 0;
  for (const auto& [map, source] : index) {
    // Sent before the work, so done counts the maps already handled: three maps give 0, 1 and 2.
    if (progress) progress(Json{{"stage", "minimaps"}, {"done", i}, {"total", index.size()}, {"item", map}});
    ++i;
    bool present = false;
    for (const char* ext : {"png", "webp", "jpg", "jpeg"}) {
      if (exists_any_kind(maps_folder / fmt::format("{}.{}", map, ext))) {
        present = true;
        break;
      }
    }
    if (present && !overwrite) {
      ++counts.already;
      continue;
    }
    // A failed map becomes an error line and the loop goes on; only a maps folder that cannot be
    // created fails the stage.
    auto status = extract_minimap(source.package, source.entry, maps_folder, map);
    if (status) ++counts.added;
    else counts.errors.push_back(fmt::format("{}: {}", map, status.error().message()));
  }
  return counts;
}

}  // namespace vantrel::gamedata
