// read_game_resource, list_game_paths and the .mo text catalogues.
#include "core/gamedata/game_files.h"
#include "tests/support/mo_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vantrel::gamedata {
namespace {

using testing::build_mo;
using testing::TempDir;
using testing::write_file;
using testing::write_zip;

// Packages are looked for in this folder, while loose files lie directly under "res" at their
// resource path.
std::filesystem::path packages(const TempDir& game) { return game.path() / "res" / "packages"; }

// Both the stored and the requested path are reduced to a key with lower-case letters and forward
// slashes, so an entry saved with backslashes and capitals is found under another spelling. A
// loose file wins over a packaged one of the same key.
TEST(GameResource, LooseFirstThenPackagesByKey) {
  TempDir game;
  write_zip(packages(game) / "scripts.pkg", {{"Scripts\\Arena_Defs\\01_Karelia.xml", "packaged", true},
                                             {"scripts/arena_defs/02_malinovka.xml", "malinovka", false}});
  write_file(game / "res/scripts/arena_defs/02_malinovka.xml", "loose");
  auto karelia = read_game_resource(game.path(), "SCRIPTS/arena_defs/01_karelia.XML");
  ASSERT_TRUE(karelia.ok());
  EXPECT_EQ(*karelia, "packaged");
  // The backslashes must be turned round before the path is joined to the folder, since on Linux
  // they would be ordinary characters of a single file name.
  auto malinovka = read_game_resource(game.path(), "scripts\\arena_defs\\02_malinovka.xml");
  ASSERT_TRUE(malinovka.ok());
  EXPECT_EQ(*malinovka, "loose");
  auto missing = read_game_resource(game.path(), "Scripts/Arena_Defs/99_None.xml");
  ASSERT_FALSE(missing.ok());
  // The message repeats the path as the caller spelled it, not the lower-case key.
  EXPECT_EQ(missing.error().message(), "Scripts/Arena_Defs/99_None.xml not found in the game packages");
}

TEST(GameResource, ListsIndexedPathsUnderAPrefix) {
  TempDir game;
  write_zip(packages(game) / "a.pkg", {{"scripts/arena_defs/b.xml", "", false},
                                       {"scripts/arena_defs/a.xml", "", false},
                                       {"Scripts/Arena_Defs/A.xml.xml", "", false},
                                       {"text/lc_messages/arenas.mo", "", false}});
  write_file(game / "res/scripts/arena_defs/loose.xml", "not listed");
  // The result holds keys, not stored names, in sorted order. Loose files are not part of the
  // index, so a resource can be readable and still not be listed here.
  EXPECT_EQ(list_game_paths(game.path(), "scripts/arena_defs/"),
            (std::vector<std::string>{"scripts/arena_defs/a.xml", "scripts/arena_defs/a.xml.xml",
                                      "scripts/arena_defs/b.xml"}));
  EXPECT_EQ(list_game_paths(game.path(), "").size(), 4u);
  EXPECT_TRUE(list_game_paths(game.path(), "vehicles/").empty());
  TempDir bare;
  EXPECT_TRUE(list_game_paths(bare.path(), "").empty());
}

TEST(TextCatalogue, ReadsBothByteOrders) {
  const std::vector<std::pair<std::string, std::string>> pairs{
      {"", "Content-Type: text/plain; charset=UTF-8\n"}, {"karelia", "Karelia"}, {"empty", ""},
      {"bad", "Mali\xffnovka"}, {"karelia", "Karelia 2"}};
  for (bool big : {false, true}) {
    const TextCatalogue c = parse_mo_catalogue(build_mo(pairs, big));
    // Of the five pairs, the header under the empty key is dropped and the two for "karelia" share
    // one slot, which leaves karelia, empty and bad.
    EXPECT_EQ(c.size(), 3u) << big;
    EXPECT_EQ(c.at("karelia"), "Karelia 2");  // a later pair replaces an earlier one
    EXPECT_EQ(c.at("empty"), "");
    // The byte 0xff cannot occur in UTF-8 and is replaced by U+FFFD, encoded as ef bf bd; the rest
    // of the text is kept.
    EXPECT_EQ(c.at("bad"), "Mali\xef\xbf\xbdnovka");
    EXPECT_FALSE(c.count(""));
  }
  // The header takes 28 bytes, so 27 is the longest input that is still too short to hold one.
  EXPECT_TRUE(parse_mo_catalogue(build_mo(pairs).substr(0, 27)).empty());
  EXPECT_TRUE(parse_mo_catalogue("not a catalogue at all, only some text").empty());
}

TEST(TextCatalogue, DescriptorsOutsideTheDataAreSkipped) {
  std::string mo = build_mo({{"a", "A"}, {"b", "B"}, {"c", "C"}});
  // Point the second source descriptor's offset far past the end; make the third's length huge.
  const std::uint32_t far = 0x7FFFFFF0u, huge = 0xFFFFFFF0u;
  // After the 28-byte header each source descriptor takes 8 bytes, length first and then offset.
  // The second one's offset is therefore at 28 + 8 + 4 = 40, and the third one's length at 28 + 16
  // = 44.
  std::memcpy(mo.data() + 28 + 8 + 4, &far, 4);
  // Added to an offset of 16 or more, this length passes 32 bits, so a bounds check on a 32-bit
  // sum would wrap round and let it through.
  std::memcpy(mo.data() + 28 + 16, &huge, 4);
  const TextCatalogue c = parse_mo_catalogue(mo);
  EXPECT_EQ(c.size(), 1u);
  EXPECT_EQ(c.at("a"), "A");
}

TEST(TextCatalogue, ReadsAtMost200000Pairs) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(200010);
  for (int i = 0; i < 200010; ++i) pairs.emplace_back("k" + std::to_string(i), "v");
  std::string mo = build_mo(pairs);
  const std::uint32_t announced = 300000;
  // Overwrites the pair count in the header with more than the table holds. The cap stops reading
  // at 200000, before the 200010 real descriptors run out.
  std::memcpy(mo.data() + 8, &announced, 4);
  const TextCatalogue c = parse_mo_catalogue(mo);
  EXPECT_EQ(c.size(), 200000u);
  // Pairs are taken in table order, so k199999 is the last one kept.
  EXPECT_TRUE(c.count("k199999"));
  EXPECT_FALSE(c.count("k200000"));
}

TEST(TextCatalogue, LookupGameText) {
  TempDir game;
  write_zip(packages(game) / "text.pkg",
            {{"text/LC_MESSAGES/arenas.mo", build_mo({{"01_karelia/name", "Karelia"}, {"blank", ""}, {"a:b", "colon"}}), true}});
  // A reference has the form "#domain:key", where the domain names the catalogue file. The first
  // colon splits it, so "#arenas:a:b" asks for the key "a:b". A blank translation counts as none,
  // which lets a caller fall back to another name.
  TextCatalogues cache{game.path(), {}};
  EXPECT_EQ(lookup_game_text(cache, "#arenas:01_karelia/name"), "Karelia");
  EXPECT_EQ(lookup_game_text(cache, " \t#arenas:01_karelia/name\xe2\x80\x83"), "Karelia");  // Unicode space too
  EXPECT_EQ(lookup_game_text(cache, "#arenas:a:b"), "colon");
  EXPECT_EQ(lookup_game_text(cache, "#arenas:blank"), std::nullopt);
  EXPECT_EQ(lookup_game_text(cache, "#arenas"), std::nullopt);
  EXPECT_EQ(lookup_game_text(cache, "arenas:01_karelia/name"), std::nullopt);
  EXPECT_EQ(lookup_game_text(cache, "#arenas:missing"), std::nullopt);
  EXPECT_EQ(lookup_game_text(cache, "   "), std::nullopt);
  EXPECT_EQ(lookup_game_text(cache, "#../../x:y"), std::nullopt);

  // A missing domain is looked for once per pass: a catalogue that appears later is not read.
  EXPECT_EQ(lookup_game_text(cache, "#vehicles:t34"), std::nullopt);
  write_file(game / "res/text/lc_messages/vehicles.mo", build_mo({{"t34", "T-34"}}));
  EXPECT_EQ(lookup_game_text(cache, "#vehicles:t34"), std::nullopt);
  EXPECT_EQ(cache.catalogues.size(), 3u);  // arenas, "../../x" (refused, empty) and vehicles
  // A new cache object is what starts a new pass; the file written above is read only through it.
  TextCatalogues next_pass{game.path(), {}};
  EXPECT_EQ(lookup_game_text(next_pass, "#vehicles:t34"), "T-34");
}

}  // namespace
}  // namespace vantrel::gamedata
