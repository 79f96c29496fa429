/*
 * Reads game files by path, a loose copy taking priority over the packages, and resolves text
 * references through gettext catalogues. A read goes from path check to loose file, then index,
 * then package, and stops at the first step that settles it. Text lookups use the same route and
 * keep the parsed catalogues in the caller's cache. An unreadable catalogue therefore costs
 * display texts but raises no error.
 */
#include "core/gamedata/game_files.h"

#include "core/gamedata/byte_reader.h"
#include "core/gamedata/game_paths.h"
#include "core/gamedata/package_index.h"
#include "core/util/utf8.h"

#include <algorithm>

namespace vantrel::gamedata {

Result<std::string> read_game_resource(const std::filesystem::path& game_folder, std::string_view game_path) {
  // Must come first, because the loose read joins the path to the game folder without a check of
  // its own.
  VT_TRY_STATUS(check_game_path(game_path));
  VT_TRY(auto loose, read_loose_game_file(game_folder, game_path));
  // An empty optional means there is no loose copy; a loose file that exists but cannot be read
  // has already returned its error, without falling back to the package.
  if (loose) return std::move(*loose);
  VT_TRY(auto index, load_package_index(game_folder));
  if (!index->contains(game_path_key(game_path))) {
    return make_error("{} not found in the game packages", game_path);
  }
  return read_game_file(game_folder, game_path);
}

std::vector<std::string> list_game_paths(const std::filesystem::path& game_folder, std::string_view prefix) {
  std::vector<std::string> paths;
  auto index = load_package_index(game_folder);
  if (!index) return paths;
  for (const auto& [key, package] : (*index)->entries()) {
    // The prefix is compared as given, so it must already be in key form, lower case with "/".
    if (key.starts_with(prefix)) paths.push_back(key);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::optional<std::string> lookup_game_text(TextCatalogues& cache, std::string_view reference) {
  const std::string_view text = trim_unicode_space(reference);
  if (text.empty() || text.front() != '#') return std::nullopt;
  const std::string_view rest = text.substr(1);
  // The first colon splits the reference, so "#menu:a:b" has domain "menu" and key "a:b".
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string domain(rest.substr(0, colon));
  const std::string key(rest.substr(colon + 1));
  auto it = cache.catalogues.find(domain);
  if (it == cache.catalogues.end()) {
    auto bytes = read_game_resource(cache.game_folder, "text/lc_messages/" + domain + ".mo");
    it = cache.catalogues.emplace(domain, bytes ? parse_mo_catalogue(*bytes) : TextCatalogue{}).first;
  }
  const auto found = it->second.find(key);
  if (found == it->second.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

TextCatalogue parse_mo_catalogue(std::string_view bytes) {
  TextCatalogue catalogue;
  // The .mo header is seven 32-bit fields, 28 bytes, so the header reads below stay inside the
  // data.
  if (bytes.size() < 28) return catalogue;
  // The magic number shows the byte order: when it does not match as little-endian, every number
  // is byte-swapped.
  const bool little = load_u32le(bytes.data()) == 0x950412deu;
  const auto number = [&](std::uint64_t at) -> std::uint32_t {
    const std::uint32_t v = load_u32le(bytes.data() + at);
    return little ? v : __builtin_bswap32(v);
  };
  const std::uint32_t count = number(8);
  const std::uint64_t sources = number(12);
  const std::uint64_t translations = number(16);
  const std::uint64_t size = bytes.size();
  // Pair k's string, or none when its descriptor or its bytes lie outside the data.
  const auto string_at = [&](std::uint64_t table, std::uint64_t k) -> std::optional<std::string_view> {
    // The 64-bit sums keep 32-bit fields from wrapping past the range checks. With a table at 28,
    // pair 2 has its length at 44 and its offset at 48.
    const std::uint64_t at = table + 8 * k;
    if (at + 8 > size) return std::nullopt;
    const std::uint64_t length = number(at);
    const std::uint64_t offset = number(at + 4);
    if (offset + length > size) return std::nullopt;
    return bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  };
  // The cap bounds the loop when a damaged header gives a huge count.
  const std::uint64_t pairs = std::min<std::uint64_t>(count, 200000);
  for (std::uint64_t k = 0; k < pairs; ++k) {
    const auto source = string_at(sources, k);
    const auto translation = string_at(translations, k);
    // In gettext the empty source holds the catalogue's metadata, not a text. A bad pair is
    // skipped alone and the later ones are still read.
    if (!source || !translation || source->empty()) continue;
    // A repeated source keeps its last translation.
    catalogue.insert_or_assign(utf8_lossy(*source), utf8_lossy(*translation));
  }
  return catalogue;
}

}  // namespace vantrel::gamedata
