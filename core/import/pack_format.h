// The Maneuvers pack file: a zip archive of two deflated entries, "manifest.json" (indented) and
// "battles.json" (the compact dump of a few battles' rows in seven tables), its file name, and the
// cells of the dump, written exactly as the pack's readers expect them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/db/records.h"
#include "core/util/error.h"

namespace vantrel::import {

inline constexpr std::string_view kPackKind = "vantrel-maneuvers-pack";
inline constexpr std::int64_t kPackVersion = 1;
inline constexpr std::string_view kPackApp = "0.1.0";
inline constexpr std::string_view kPackManifestEntry = "manifest.json";
inline constexpr std::string_view kPackBattlesEntry = "battles.json";
// The largest "battles.json" a pack may hold: the import refuses a larger one, so the export
// writes none.
inline constexpr std::uint64_t kPackBattlesLimit = 256ull * 1024 * 1024;
// The tables of the dump, in the order they are read.
inline constexpr std::array<std::string_view, 7> kPackTables = {"battles", "battle_players", "events",      "tracks",
                                                                "shots",   "battle_details", "battle_tanks"};

// The player name as a file name part: only A-Z, a-z, 0-9, "-" and "_" kept; "player" when none is.
std::string pack_name_part(std::string_view player);

// "vantrel-maneuvers-{name part}-{%Y%m%d-%H%M}.zip" at the local time of `unix_time`.
std::string pack_file_name(std::string_view player, std::int64_t unix_time);

// The manifest's values; written in key order.
struct PackManifest {
  std::int64_t account_id = 0;
  std::int64_t battles = 0;
  std::optional<std::string> clan;
  std::int64_t exported = 0;
  std::string mode;
  std::string player;
};

// The indented manifest text: one member a line, two blanks in, no line break after "}".
std::string write_pack_manifest(const PackManifest& manifest);

// Appends the JSON form of one cell: null, an integer, a number always with a fraction or an
// exponent (null when not finite), a text (invalid UTF-8 as U+FFFD) or {"b64":...} for a blob. A
// blob of table "tracks" that decodes as a VRT1 track is written as the gzip stream of its points'
// flat JSON array, the older track form the track loader reads (the stored bytes when that fails).
void append_pack_cell(std::string& out, const db::Value& value, bool in_tracks);

// A track's points as one flat JSON array: vehicle id, time, x and z of each point in turn.
std::string track_points_text(const std::vector<db::TrackPoint>& points);

// The gzip stream of a text: deflate level 6, a ten-byte header without name or time and with
// OS byte 255. Nothing when the compressor cannot be made.
std::optional<std::string> gzip_pack_text(std::string_view text);

}  // namespace vantrel::import
