// The space.bin reader: directory, string table, terrain settings walk, models and placements,
// and the failures of damaged files with their chains of causes.
#include "core/maps/space_file.h"
#include "tests/support/replay_writer.h"
#include "tests/support/space_writer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vantrel::maps {
namespace {

using namespace vantrel::testing;

std::vector<std::string> chain(const Result<SpaceFile>& r) {
  return r.ok() ? std::vector<std::string>{} : r.error().chain();
}

SpaceSpec two_models() {
  SpaceSpec spec;
  spec.strings = {{100, "content/Buildings/house.primitives"}, {200, "content/Rocks/rock.model"}};
  spec.models = {{{0, 1, 2, 3, 4, 5}, 100, 0, 1}, {{0, 0, 0, 1, 1, 1}, 200, 1, 3}};
  spec.kind_words = {0x0183, 0x6C90, 0x0290};
  spec.instances = {placed(0, 10, 0, 20), placed(1, -5, 1, 7, 2), placed(0, 3, 0, 4)};
  return spec;
}

TEST(SpaceFile, ReadsStringsModelsWordsAndPlacements) {
  for (std::uint32_t version : {2u, 3u}) {
    SpaceSpec spec = two_models();
    spec.bsmo_version = spec.bsmi_version = version;  // version 3 adds one skipped array to each
    auto space = parse_space_bin(build_space_bin(spec));
    ASSERT_TRUE(space.ok()) << space.error().to_string();
    EXPECT_EQ(space->sections.size(), 4u);
    EXPECT_EQ(space->strings.at(100), "content/Buildings/house.primitives");
    EXPECT_EQ(space->strings.at(0), "content/Buildings/house.primitives");  // its string offset
    EXPECT_EQ(space->strings.at(34), "content/Rocks/rock.model");
    EXPECT_EQ(space->strings.at(fnv1a64_low("content/Rocks/rock.model")), "content/Rocks/rock.model");
    ASSERT_EQ(space->models.size(), 2u);
    EXPECT_EQ(space->models[0].name_key, 100u);
    EXPECT_FLOAT_EQ(space->models[0].box_height(), 3.0f);  // byte 16 minus byte 4
    EXPECT_EQ(space->models[1].kind_first, 1u);
    EXPECT_EQ(space->models[1].kind_end, 3u);
    EXPECT_FALSE(space->has_model_pairs);
    EXPECT_EQ(space->kind_words, (std::vector<std::uint32_t>{0x0183, 0x6C90, 0x0290}));
    ASSERT_EQ(space->instances.size(), 3u);
    EXPECT_EQ(space->instances[1].model, 1u);
    EXPECT_FLOAT_EQ(space->instances[1].transform[0], 2.0f);
    EXPECT_FLOAT_EQ(space->instances[1].transform[12], -5.0f);
    EXPECT_FLOAT_EQ(space->instances[1].transform[14], 7.0f);
  }
}

TEST(SpaceFile, StringTable) {
  // Element sizes up to 12 are read 12 bytes apart; larger ones at their own size.
  for (std::uint32_t elem : {8u, 12u, 16u, 40u}) {
    SpaceSpec spec = two_models();
    spec.string_elem_size = elem;
    auto space = parse_space_bin(build_space_bin(spec));
    ASSERT_TRUE(space.ok()) << elem << ": " << space.error().to_string();
    EXPECT_EQ(space->strings.at(200), "content/Rocks/rock.model") << elem;
  }
  // s658781 and s802490 share the low 32 bits of their hash: the later wins there, and each
  // stays reachable under its own key and offset.
  SpaceSpec spec = two_models();
  spec.strings = {{1, "s658781"}, {2, "s802490"}};
  auto space = parse_space_bin(build_space_bin(spec));
  ASSERT_TRUE(space.ok());
  ASSERT_EQ(fnv1a64_low("s658781"), fnv1a64_low("s802490"));
  EXPECT_EQ(space->strings.at(fnv1a64_low("s658781")), "s802490");
  EXPECT_EQ(space->strings.at(1), "s658781");
  EXPECT_EQ(space->strings.at(2), "s802490");
  EXPECT_EQ(space->strings.at(7), "s802490");
  // Invalid UTF-8 is replaced, not refused.
  spec.strings = {{1, "a\xff"}};
  space = parse_space_bin(build_space_bin(spec));
  ASSERT_TRUE(space.ok());
  EXPECT_EQ(space->strings.at(1), "a\xEF\xBF\xBD");
}

TEST(SpaceFile, ModelPairs) {
  struct Case {
    const char* what;
    std::uint32_t elem;
    std::size_t pairs;
    bool expected;
  };
  const Case cases[] = {
      {"8-byte pairs, one per model", 8, 2, true},
      {"4-byte elements", 4, 2, false},
      {"one pair fewer than the models", 8, 1, false},
      {"no pairs at all", 8, 0, false},
  };
  for (const Case& c : cases) {
    SpaceSpec spec = two_models();
    spec.pair_elem_size = c.elem;
    spec.pairs.emplace();
    for (std::size_t i = 0; i < c.pairs; ++i) spec.pairs->push_back({static_cast<std::uint32_t>(i + 1), 9});
    auto space = parse_space_bin(build_space_bin(spec));
    ASSERT_TRUE(space.ok()) << c.what << ": " << space.error().to_string();
    EXPECT_EQ(space->has_model_pairs, c.expected) << c.what;
    EXPECT_EQ(space->models[1].pair_first, c.expected ? 2u : 0u) << c.what;
    EXPECT_EQ(space->models[1].pair_second, c.expected ? 9u : 0u) << c.what;
  }
}

TEST(SpaceFile, PlacementsAndMissingSections) {
  SpaceSpec spec = two_models();
  spec.instances.assign(10, placed(1, 0, 0, 0));
  spec.index_count = 8;  // 10 transforms over 8 indices
  auto space = parse_space_bin(build_space_bin(spec));
  ASSERT_TRUE(space.ok());
  EXPECT_EQ(space->instances.size(), 8u);

  for (bool without_models : {true, false}) {
    SpaceSpec partial = two_models();
    (without_models ? partial.bsmo : partial.bsmi) = false;
    auto empty = parse_space_bin(build_space_bin(partial));
    ASSERT_TRUE(empty.ok()) << empty.error().to_string();
    EXPECT_TRUE(empty->models.empty());
    EXPECT_TRUE(empty->instances.empty());
  }
}

// Hand-made heads: a root entry whose offset word says how long the directory is.
std::string with_root(std::uint32_t directory_size, const std::string& rest) {
  return space_section("BWTB", 1, directory_size) + rest;
}

TEST(SpaceFile, DamagedFilesFailWithTheirChains) {
  const std::string good = build_space_bin(two_models());
  SpaceSpec small_models = two_models();
  small_models.model_elem_size = 20;
  SpaceSpec no_bwst = two_models();
  no_bwst.bwst = false;
  SpaceSpec no_bwt2 = two_models();
  no_bwt2.bwt2 = false;
  SpaceSpec far_string = two_models();
  // A string whose length runs past the file.
  std::string out_of_bounds = build_space_bin(far_string);
  {
    // The first element's length word sits 8 bytes into the BWST section (its offset is at 32).
    std::uint32_t bwst_offset = 0;
    std::memcpy(&bwst_offset, out_of_bounds.data() + 24 + 8, 4);
    const std::string huge = le32(0x7FFFFFFF);
    out_of_bounds.replace(bwst_offset + 8 + 8, 4, huge);
  }
  // One directory entry (offset 48) for BWST, right after it an empty string table.
  const std::string one_entry = with_root(48, space_section("BWST", 1, 48) + sized_array(12, 0, "") + le32(0));

  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> chain;
  };
  const std::string short_read = "failed to fill whole buffer";
  const Case cases[] = {
      {"shorter than a root", std::string(23, 'B'), {short_read}},
      {"a root of zeros", std::string(24, '\0'), {"Expected BWTB root section, got [0, 0, 0, 0]"}},
      {"a root of other letters", "BWTX" + std::string(20, '\0'), {"Expected BWTB root section, got [66, 87, 84, 88]"}},
      {"a directory of 47 bytes is empty", with_root(47, space_section("BWST", 1, 0)), {"BWST section not found"}},
      {"a directory of 48 bytes holds one entry", one_entry, {"BWT2 section not found"}},
      {"a directory size below 24 reads to the end", with_root(10, space_section("BWST", 1, 0)), {short_read}},
      {"a directory longer than the file", with_root(24 * 9, space_section("BWST", 1, 0)), {short_read}},
      {"no string table", build_space_bin(no_bwst), {"BWST section not found"}},
      {"a string past the end", out_of_bounds, {"Failed to parse BWST", "BWST string out of bounds"}},
      {"no terrain settings", build_space_bin(no_bwt2), {"BWT2 section not found"}},
      {"terrain settings cut inside their last 16 bytes",
       good.substr(0, good.size() - 5),
       {"Failed to parse BWT2", short_read}},
      {"model elements under 36 bytes",
       build_space_bin(small_models),
       {"Failed to parse BSMO", "BSMO collider elem_size 20 too small (expected >= 36)"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chain(parse_space_bin(c.bytes)), c.chain) << c.what;
  }
}

TEST(SpaceFile, CountsBeyondTheFileFailWithoutReserving) {
  // A string table claiming 4 billion elements, a model array of 4 billion 36-byte models and a
  // placement array of 4 billion transforms: each fails as a short read.
  const std::string good = build_space_bin(two_models());
  auto section_offset = [&](int entry) {
    std::uint32_t offset = 0;
    std::memcpy(&offset, good.data() + 24 * (entry + 1) + 8, 4);
    return offset;
  };
  struct Case {
    int entry;       // BWST 0, BSMO 1, BSMI 2
    std::size_t at;  // count word, from the section's start
    const char* outer;
  };
  for (const Case& c : {Case{0, 4, "Failed to parse BWST"}, Case{1, 4, "Failed to parse BSMO"},
                        Case{2, 4, "Failed to parse BSMI instances"}}) {
    std::string bad = good;
    bad.replace(section_offset(c.entry) + c.at, 4, le32(0xFFFFFFFF));
    auto r = parse_space_bin(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.outer);
    EXPECT_EQ(r.error().root(), "failed to fill whole buffer");
  }
}

}  // namespace
}  // namespace vantrel::maps
