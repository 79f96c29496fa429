// The compiled space of one map (space.bin): its section directory, string table (BWST), static
// model records (BSMO) and model placements (BSMI). The terrain settings (BWT2) are walked only
// to reject a space whose section is missing or cut short. Every count read from the file is
// checked against the bytes present before anything is reserved.
#pragma once

#include "core/gamedata/byte_reader.h"
#include "core/util/error.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantrel::maps {

// One directory entry (24 bytes): tag as stored, version, offset from the start of the file,
// then three words nobody reads.
struct SpaceSection {
  std::array<std::uint8_t, 4> tag{};
  std::uint32_t version = 0;
  std::uint32_t offset = 0;

  std::string tag_text() const { return std::string(reinterpret_cast<const char*>(tag.data()), 4); }
};

using SpaceStrings = std::unordered_map<std::uint32_t, std::string>;

// One BSMO record: the first 36 bytes of its element, then the model pair (zeros without pairs).
struct StaticModel {
  std::array<float, 6> box{};  // box[1] is the lowest y, box[4] the highest
  std::uint32_t name_key = 0;
  std::uint32_t kind_first = 0;  // range of kind_words: [kind_first, kind_end)
  std::uint32_t kind_end = 0;
  std::uint32_t pair_first = 0;
  std::uint32_t pair_second = 0;

  float box_height() const { return box[4] - box[1]; }
};

struct ModelInstance {
  std::array<float, 16> transform{};
  std::uint32_t model = 0;
};

struct SpaceFile {
  std::map<std::string, SpaceSection> sections;  // by tag; a later entry replaces an earlier one
  SpaceStrings strings;
  std::vector<StaticModel> models;
  bool has_model_pairs = false;
  std::vector<std::uint32_t> kind_words;
  std::vector<ModelInstance> instances;
};

// One directory entry at the cursor (advanced by 24 bytes).
Result<SpaceSection> read_section_entry(gamedata::ByteReader& reader);
// Walks the BWT2 section at its offset; fails when any part of it is missing.
Status read_terrain_settings(std::string_view bytes, std::uint32_t offset);
// The whole file. Errors (outermost): "Expected BWTB root section, got [a, b, c, d]", "BWST section
// not found", "Failed to parse BWST", "BWT2 section not found", "Failed to parse BWT2", "Failed to
// parse BSMO", "Failed to parse BSMI instances"; beneath them the cause of the failure.
Result<SpaceFile> parse_space_bin(std::string_view bytes);

// The low 32 bits of the 64-bit FNV-1a hash (the string table's third key).
std::uint32_t fnv1a64_low(std::string_view bytes);

}  // namespace vantrel::maps
