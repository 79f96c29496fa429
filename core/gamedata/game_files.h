// Game file access for the game-data extraction: reading a game file (loose copy first, then the
// packages), listing the indexed game paths under a prefix, and the game's gettext (.mo) text
// catalogues that turn "#domain:key" references into display texts.
#pragma once

#include "core/util/error.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantrel::gamedata {

// The bytes of a game file: the loose file under the game's res folder when there is one (its
// read error returned as it is), else the packaged entry through the package index. A path the
// index does not hold fails with "{path} not found in the game packages"; "bad game path {path}"
// for a path that could leave the game folder.
Result<std::string> read_game_resource(const std::filesystem::path& game_folder, std::string_view game_path);

// The indexed game paths (lower case) that begin with the prefix, in ascending byte order; an
// empty list when the index cannot be built. Loose files are not listed.
std::vector<std::string> list_game_paths(const std::filesystem::path& game_folder, std::string_view prefix);

// One catalogue: source text (msgid) to translation (msgstr).
using TextCatalogue = std::unordered_map<std::string, std::string>;

// The catalogues one extraction pass has loaded; each domain is read at most once, and one whose
// file cannot be read is kept as an empty catalogue. Belongs to one pass on one thread.
struct TextCatalogues {
  std::filesystem::path game_folder;
  std::map<std::string, TextCatalogue> catalogues;
};

// The display text of a reference "#domain:key" (white space around it ignored), read from
// text/lc_messages/{domain}.mo; none for anything else, a missing key or an empty translation.
std::optional<std::string> lookup_game_text(TextCatalogues& cache, std::string_view reference);

// Reads a GNU gettext .mo catalogue in either byte order; never fails: data that is too short or
// descriptors that point outside it give fewer (or no) pairs. At most 200000 pairs are read.
TextCatalogue parse_mo_catalogue(std::string_view bytes);

}  // namespace vantrel::gamedata
