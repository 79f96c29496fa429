/*
 * Parses a space.bin held in memory into a SpaceFile. parse_space_bin reads the root entry and the
 * directory behind it, then looks sections up by tag and hands their offsets to one reader per
 * section: strings, terrain settings, models, instances. Positions are computed in 64 bits, and
 * the helpers advance and need turn an overflow or a short file into an error before raw words are
 * loaded. The strings and terrain settings are required, while a file lacking either model section
 * still parses, with no models and no instances.
 */
#include "core/maps/space_file.h"

#include "core/gamedata/space.h"
#include "core/util/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace vantrel::maps {

using gamedata::ByteReader;

namespace {

constexpr const char* kBadSeek = "invalid seek to a negative or overflowing position";

// base + add, or the seek error when the sum leaves the 64-bit range.
Result<std::uint64_t> advance(std::uint64_t base, std::uint64_t add) {
  // Compared by subtraction, because the sum itself would wrap around before it could be tested.
  if (add > std::numeric_limits<std::uint64_t>::max() - base) return Error(kBadSeek);
  return base + add;
}

Status need(std::string_view bytes, std::uint64_t from, std::uint64_t length) {
  VT_TRY(std::uint64_t end, advance(from, length));
  if (end > bytes.size()) return Error(gamedata::kShortRead);
  return {};
}

// Does no bounds check of its own: callers first prove with need, or an equivalent test, that four
// bytes are present at pos.
std::uint32_t word_at(std::string_view bytes, std::uint64_t pos) { return gamedata::load_u32le(bytes.data() + pos); }

// Moves past one sized array: its two words are read, its elements are not looked at.
Status skip_sized_array(ByteReader& reader) {
  VT_TRY(std::uint32_t elem_size, reader.u32());
  VT_TRY(std::uint32_t count, reader.u32());
  // The product of two 32-bit words fits in 64 bits, so only adding the position can overflow.
  VT_TRY(std::uint64_t next, advance(reader.position(), std::uint64_t{elem_size} * count));
  reader.seek(static_cast<std::size_t>(std::min<std::uint64_t>(next, std::numeric_limits<std::size_t>::max())));
  return {};
}

ByteReader reader_at(std::string_view bytes, std::uint32_t offset) { return ByteReader(bytes, offset); }

Status read_strings(std::string_view bytes, std::uint32_t offset, SpaceStrings& strings) {
  ByteReader reader = reader_at(bytes, offset);
  VT_TRY(std::uint32_t elem_size, reader.u32());
  VT_TRY(std::uint32_t count, reader.u32());
  // Three words are read per element, so the step is at least 12 bytes. A larger element size is
  // honoured: with 16, the last 4 bytes of each element are passed over.
  const std::uint64_t stride = elem_size <= 12 ? 12 : elem_size;
  const std::uint64_t first = std::uint64_t{offset} + 8;
  VT_TRY(std::uint64_t after, advance(first, stride * count));
  // The elements and the word after them must all be there before any is read.
  VT_TRY_STATUS(need(bytes, after, 4));
  // Text offsets count from behind the word that follows the elements. With offset 100 and two
  // 12-byte elements, first is 108, after is 132 and text_base is 136.
  const std::uint64_t text_base = after + 4;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = first + i * stride;
    const std::uint32_t key = word_at(bytes, at);
    const std::uint32_t text_offset = word_at(bytes, at + 4);
    const std::uint32_t length = word_at(bytes, at + 8);
    const std::uint64_t start = text_base + text_offset;
    if (start + length > bytes.size()) return Error("BWST string out of bounds");
    const std::string_view raw = bytes.substr(static_cast<std::size_t>(start), length);
    std::string text = utf8_lossy(raw);
    // Each text is stored under three keys: its hash, its stored key and its text offset. All
    // share one map, so on a collision the later assignment wins. The hash is taken over the raw
    // bytes, not over the text after UTF-8 replacement, so that it depends on the file's bytes
    // alone.
    strings[fnv1a64_low(raw)] = text;
    strings[key] = text;
    strings[text_offset] = std::move(text);
  }
  return {};
}

Status read_models(std::string_view bytes, const SpaceSection& section, SpaceFile& space) {
  ByteReader reader = reader_at(bytes, section.offset);
  VT_TRY(auto pairs, gamedata::read_sized_array(reader));
  // Pairs count only when their elements are exactly two words long; any other size is treated as
  // no pairs.
  const std::uint32_t pair_count = pairs.elem_size == 8 && pairs.count > 0 ? pairs.count : 0;
  // From version 3 on, another array sits between the pairs and the models. It has to be stepped
  // over, or its header would be taken for that of the models.
  if (section.version >= 3) VT_TRY_STATUS(skip_sized_array(reader));
  VT_TRY(auto models, gamedata::read_sized_array(reader));
  if (models.elem_size < 36) {
    return make_error("BSMO collider elem_size {} too small (expected >= 36)", models.elem_size);
  }
  // Pairs are matched to models by position, so they are used only when both arrays have the same
  // length.
  space.has_model_pairs = pair_count != 0 && pair_count == models.count;
  space.models.resize(models.count);  // the elements are in memory already
  for (std::size_t i = 0; i < models.count; ++i) {
    const std::string_view e = models.element(i);
    StaticModel& m = space.models[i];
    // The first 24 bytes are the six floats of the box; three words follow at 24, 28 and 32, which
    // is why an element needs at least 36 bytes.
    std::memcpy(m.box.data(), e.data(), 24);
    m.name_key = gamedata::load_u32le(e.data() + 24);
    m.kind_first = gamedata::load_u32le(e.data() + 28);
    m.kind_end = gamedata::load_u32le(e.data() + 32);
    if (space.has_model_pairs) {
      const std::string_view p = pairs.element(i);
      m.pair_first = gamedata::load_u32le(p.data());
      m.pair_second = gamedata::load_u32le(p.data() + 4);
    }
  }
  VT_TRY(auto kinds, gamedata::read_sized_array(reader));
  if (kinds.count > 0) {
    if (kinds.elem_size < 8) return Error(gamedata::kShortRead);
    space.kind_words.resize(kinds.count);
    for (std::size_t i = 0; i < kinds.count; ++i) {
      // Only the second word of each element is kept, hence the minimum element size of 8 above.
      space.kind_words[i] = gamedata::load_u32le(kinds.element(i).data() + 4);
    }
  }
  return {};
}

Status read_instances(std::string_view bytes, const SpaceSection& section, SpaceFile& space) {
  ByteReader reader = reader_at(bytes, section.offset);
  VT_TRY(auto transforms, gamedata::read_sized_array(reader));
  if (transforms.elem_size < 64) return make_error("BSMI transform elem_size {} too small", transforms.elem_size);
  // The arrays are read in file order: transforms, one skipped array, a second skipped one from
  // version 3 on, then the model indices.
  VT_TRY_STATUS(skip_sized_array(reader));
  if (section.version >= 3) VT_TRY_STATUS(skip_sized_array(reader));
  VT_TRY(auto indices, gamedata::read_sized_array(reader));
  // Transform and index belong together by position, so surplus elements of the longer array are
  // dropped.
  const std::uint32_t n = std::min(transforms.count, indices.count);
  if (n > 0 && indices.elem_size < 4) return Error(gamedata::kShortRead);
  space.instances.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    ModelInstance& inst = space.instances[i];
    std::memcpy(inst.transform.data(), transforms.element(i).data(), 64);
    inst.model = gamedata::load_u32le(indices.element(i).data());
  }
  return {};
}

}  // namespace

// Starts from the FNV offset basis, then XORs each byte in before multiplying by the FNV prime,
// which is the 1a order. The product wraps modulo 2^64, and an empty input gives the low half of
// the basis.
std::uint32_t fnv1a64_low(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return static_cast<std::uint32_t>(h);
}

Result<SpaceSection> read_section_entry(ByteReader& reader) {
  // All 24 bytes are taken although only the first 12 are used, so the cursor lands on the next
  // entry.
  VT_TRY(std::string_view raw, reader.take(24));
  SpaceSection s;
  std::memcpy(s.tag.data(), raw.data(), 4);
  s.version = gamedata::load_u32le(raw.data() + 4);
  s.offset = gamedata::load_u32le(raw.data() + 8);
  return s;
}

// Stores nothing: it follows the section's chain of sizes and offsets, and each step is checked
// before the words it leads to are loaded.
Status read_terrain_settings(std::string_view bytes, std::uint32_t offset) {
  const std::uint64_t o = offset;
  VT_TRY_STATUS(need(bytes, o, 24));
  const std::uint32_t block = word_at(bytes, o);
  VT_TRY(std::uint64_t p, advance(o + 4, block));
  VT_TRY_STATUS(need(bytes, p, 8));
  const std::uint32_t stride = word_at(bytes, p);
  const std::uint32_t count = word_at(bytes, p + 4);
  const std::uint64_t entries = p + 8;
  if (count > 0) {
    // The last entry must have 8 readable bytes even when the stride is smaller, so this is tested
    // apart from the end of the whole table.
    VT_TRY(std::uint64_t last, advance(entries, std::uint64_t{count - 1} * stride));
    VT_TRY_STATUS(need(bytes, last, 8));
  }
  VT_TRY(std::uint64_t after, advance(entries, std::uint64_t{count} * stride));
  if (after > bytes.size()) return Error(gamedata::kShortRead);
  ByteReader reader(bytes, static_cast<std::size_t>(after));
  VT_TRY_STATUS(skip_sized_array(reader));
  const std::uint64_t q = reader.position();
  VT_TRY_STATUS(need(bytes, q, 16));  // the words at q and q + 12
  const std::uint32_t b = word_at(bytes, q);
  VT_TRY(std::uint64_t v_at, advance(q, b));
  VT_TRY_STATUS(need(bytes, v_at, 4));
  const std::uint32_t v = word_at(bytes, v_at);
  // Selects where the final 16-byte range starts, counted back from the end of the word at v_at.
  // With b = 200 and v = 5 it is 20 bytes back, so the range ends where that word begins; with 16
  // it includes the word.
  const std::uint64_t back = b >= 129 && v < 1000 ? 20 : 16;
  // Tested first because the unsigned subtraction below would wrap around to a huge position.
  if (v_at + 4 < back) return Error(kBadSeek);
  return need(bytes, v_at + 4 - back, 16);
}

Result<SpaceFile> parse_space_bin(std::string_view bytes) {
  SpaceFile space;
  ByteReader reader(bytes);
  // Qualified: its ByteReader argument would also find gamedata's entry reader of the same name.
  VT_TRY(SpaceSection root, maps::read_section_entry(reader));
  if (root.tag_text() != "BWTB") {
    return make_error("Expected BWTB root section, got [{}, {}, {}, {}]", root.tag[0], root.tag[1], root.tag[2],
                      root.tag[3]);
  }
  // A size under 24 wraps around: entries are then read until the file runs out.
  const std::uint64_t rest = std::uint64_t{root.offset} - 24;
  if (rest >= 24) {
    // The root's size includes its own 24 bytes: 264 leaves 240, which is ten entries. A remainder
    // shorter than an entry is ignored.
    const std::uint64_t count = rest / 24;
    for (std::uint64_t i = 0; i < count; ++i) {
      VT_TRY(SpaceSection entry, maps::read_section_entry(reader));
      space.sections[entry.tag_text()] = entry;
    }
  }

  const auto bwst = space.sections.find("BWST");
  if (bwst == space.sections.end()) return Error("BWST section not found");
  VT_TRY_STATUS(read_strings(bytes, bwst->second.offset, space.strings).context("Failed to parse BWST"));

  const auto bwt2 = space.sections.find("BWT2");
  if (bwt2 == space.sections.end()) return Error("BWT2 section not found");
  VT_TRY_STATUS(read_terrain_settings(bytes, bwt2->second.offset).context("Failed to parse BWT2"));

  const auto bsmo = space.sections.find("BSMO");
  const auto bsmi = space.sections.find("BSMI");
  // Models and instances are filled together or not at all.
  if (bsmo == space.sections.end() || bsmi == space.sections.end()) return space;
  VT_TRY_STATUS(read_models(bytes, bsmo->second, space).context("Failed to parse BSMO"));
  VT_TRY_STATUS(read_instances(bytes, bsmi->second, space).context("Failed to parse BSMI instances"));
  return space;
}

}  // namespace vantrel::maps
