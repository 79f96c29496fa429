/*
 * Finds which packages hold each map's terrain chunks and keeps the result for one game folder.
 * load_space_index checks the slot under its lock, then opens the sorted packages one by one and
 * files each matching entry under the key that chunk_map_key extracts. The slot is changed only
 * after the full walk, so a failed listing leaves the earlier index in place.
 */
#include "core/maps/space_index.h"

#include "core/gamedata/game_paths.h"
#include "core/gamedata/packages.h"
#include "core/util/zip.h"

#include <algorithm>
#include <mutex>

namespace vantrel::maps {

namespace fs = std::filesystem;

namespace {

struct SpaceSlot {
  std::mutex lock;
  fs::path game_folder;
  std::shared_ptr<const SpaceIndex> index;
};

SpaceSlot& slot() {
  static SpaceSlot s;
  return s;
}

constexpr std::string_view kSpaces = "spaces/";
constexpr std::string_view kChunkEnd = ".cdata_processed";

}  // namespace

std::optional<std::string> chunk_map_key(std::string_view name) {
  if (!name.starts_with(kSpaces) || !name.ends_with(kChunkEnd)) return std::nullopt;
  const std::string_view rest = name.substr(kSpaces.size());
  // "spaces/abc/00010002.cdata_processed" gives "abc". Without a second slash find returns npos,
  // and substr then takes everything after the prefix.
  return std::string(rest.substr(0, rest.find('/')));
}

Result<std::shared_ptr<const SpaceIndex>> load_space_index(const fs::path& game_folder) {
  SpaceSlot& s = slot();
  std::lock_guard guard(s.lock);
  if (s.index && gamedata::same_folder(s.game_folder, game_folder)) return s.index;

  VT_TRY(auto listing, gamedata::PackageFileListing::open(game_folder / "res" / "packages"));
  std::vector<fs::path> packages;
  while (auto next = listing.next_package_file()) packages.push_back(std::move(*next));
  std::sort(packages.begin(), packages.end());  // component by component, each byte-wise

  auto index = std::make_shared<SpaceIndex>();
  for (const fs::path& package : packages) {
    auto archive = ZipArchive::open(package);
    if (!archive) continue;
    for (std::size_t i = 0; i < archive->entry_count(); ++i) {
      const std::string_view name = archive->entry_name(i);
      // Matching uses the normalised name, but the ChunkRef below keeps the stored spelling, which
      // is needed to find the entry in the archive again.
      auto key = chunk_map_key(gamedata::game_path_key(name));
      if (!key) continue;
      (*index)[std::move(*key)].push_back(ChunkRef{std::string(name), package});
    }
  }
  s.game_folder = game_folder;
  s.index = std::move(index);
  return s.index;
}

}  // namespace vantrel::maps
