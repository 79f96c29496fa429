/*
 * Finds a map's minimap texture in the game's packages and returns it as PNG bytes. The folder is
 * filtered by file name, the matches are sorted, and the first package with a usable entry
 * supplies the picture.
 */
#include "core/maps/minimap.h"

#include "core/gamedata/dds.h"
#include "core/util/utf8.h"
#include "core/util/zip.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

namespace vantrel::maps {

namespace fs = std::filesystem;

bool is_minimap_package_name(std::string_view name, std::string_view map) {
  if (!name.ends_with(".pkg") || first_invalid_utf8(name)) return false;
  if (!name.starts_with(map)) return false;
  const std::string_view rest = name.substr(map.size());
  // For map "a", "a.pkg", "a-1.pkg" and "a_hd.pkg" pass, while "a_b.pkg" does not, so a longer map
  // name sharing the prefix is kept out.
  return rest == ".pkg" || rest.starts_with("-") || rest.starts_with("_hd");
}

Result<std::vector<std::uint8_t>> read_minimap(const fs::path& game_folder, std::string_view map) {
  const fs::path packages = game_folder / "res" / "packages";
  std::error_code ec;
  fs::directory_iterator it(packages, ec);
  if (ec) return Error(ec.message());
  std::vector<fs::path> candidates;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (is_minimap_package_name(path.filename().native(), map)) candidates.push_back(path);
  }
  // Directory order is unspecified; sorting makes the choice repeatable, with "a-1.pkg" before
  // "a.pkg" before "a_hd.pkg".
  std::sort(candidates.begin(), candidates.end());

  const std::string hd = fmt::format("spaces/{}/mmap_hd.dds", map);
  const std::string standard = fmt::format("spaces/{}/mmap.dds", map);
  for (const fs::path& package : candidates) {
    auto archive = ZipArchive::open(package);
    if (!archive) continue;
    std::optional<std::size_t> chosen;
    // The HD texture is preferred only within one package; an earlier package holding just the
    // standard one still wins.
    for (const std::string* name : {&hd, &standard}) {
      auto entry = archive->find(*name);
      if (entry && archive->check_local_header(*entry).ok()) {
        chosen = entry;
        break;
      }
    }
    if (!chosen) continue;
    // From here a failure is returned, and later candidates are not tried.
    VT_TRY(std::string bytes, archive->read(*chosen));
    return gamedata::dds_to_png(bytes);
  }
  return make_error("no minimap for {} in {}", map, packages.string());
}

}  // namespace vantrel::maps
