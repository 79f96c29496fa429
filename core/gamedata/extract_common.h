// What the game-data extraction modules share: the nation table and tank ids, reading and
// parsing one game XML file, the small number and word readers of the game's values, and writing
// an output file whole under a temporary name so that a reader never sees half of it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/gamedata/game_xml.h"
#include "core/util/error.h"
#include "core/util/file.h"
#include "core/util/json.h"

namespace vantrel::gamedata {

// The nations in their fixed order; the position is the nation number in tank ids.
inline constexpr std::array<std::string_view, 11> kNations = {
    "ussr", "germany", "usa", "china", "france", "uk", "japan", "czech", "sweden", "poland", "italy"};

// In-nation id x 256 + nation number x 16 + 1; none when the result does not fit 64 bits.
std::optional<std::int64_t> make_tank_id(std::int64_t vehicle_id, std::size_t nation);

// Reads a game file with read_game_resource and parses it; none when either fails.
std::optional<XmlNode> read_game_xml(const std::filesystem::path& game_folder, std::string_view game_path);
// The first child of the parse root named like the file (for example "list.xml"), else the root.
const XmlNode& top_node(const XmlNode& root, std::string_view file_name);

// A decimal integer with an optional leading "+" or "-" (the whole text, 64-bit).
std::optional<std::int64_t> parse_i64(std::string_view text);
// A double in the usual decimal notation (optional sign, fraction, exponent; "inf", "infinity"
// and "nan" in any case); the whole text must be the number.
std::optional<double> parse_f64(std::string_view text);
// The words of a text, split at Unicode white space.
std::vector<std::string_view> split_words(std::string_view text);

// A JSON number, or null when it is not finite.
using vantrel::json_number;

}  // namespace vantrel::gamedata
