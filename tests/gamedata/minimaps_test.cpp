/*
 * Follows a minimap texture from the game's packages to an image file on disk. Each test builds a
 * throwaway game folder or a single package in a TempDir. build_minimap_index turns the packages
 * into an ordered map from map name to package and entry, run_minimap_stage walks that map and
 * writes PNGs into a maps folder, and extract_minimap does the same job for one named entry. The
 * stage tests pass the built index straight on, so they also check that what the index stores is
 * enough to read the entry back.
 */
#include <gtest/gtest.h>

#include "core/gamedata/dds.h"
#include "core/gamedata/minimaps.h"
#include "tests/support/dds_writer.h"
#include "tests/support/game_install_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace vantrel::gamedata {
namespace {

using testing::GameInstall;
using testing::read_file;
using testing::solid_rgba_dds;
using testing::TempDir;
using testing::write_file;

TEST(MinimapIndex, HdWinsPackagesInNameOrderAndOnlyMinimapEntries) {
  TempDir dir;
  GameInstall game(dir / "game");
  // jkl is added to c.pkg before a.pkg, so insertion order cannot explain a.pkg winning. Both ghi
  // entries miss the pattern, one by an extra folder and one by its suffix, and the last entry has
  // no map folder at all.
  game.packaged("spaces/abc/mmap.dds", "plain", "b.pkg")
      .packaged("spaces/abc/mmap_hd.dds", "hd", "b.pkg")
      .packaged("Spaces/DEF/MMAP.DDS", "def", "b.pkg")
      .packaged("spaces/ghi/sub/mmap.dds", "deep", "b.pkg")
      .packaged("spaces/ghi/mmap.dds.bak", "bak", "b.pkg")
      .packaged("spaces/jkl/mmap_hd.dds", "late", "c.pkg")
      .packaged("spaces/jkl/mmap_hd.dds", "early", "a.pkg")
      .packaged("spaces/mno/mmap.dds", "plain first", "a.pkg")
      .packaged("spaces/mno/mmap.dds", "plain later", "c.pkg")
      .packaged("spaces/mmap.dds", "no map", "a.pkg");
  game.write();
  // A .pkg file that is no zip must be passed over without failing the whole index.
  write_file(game.root() / "res" / "packages" / "broken.pkg", "not a zip");
  write_file(game.root() / "res" / "packages" / "notes.txt", "not a package");

  auto index = build_minimap_index(game.root());
  ASSERT_TRUE(index.ok()) << index.error().to_string();
  std::vector<std::string> maps;
  for (const auto& [name, src] : *index) maps.push_back(name);
  // Iteration order is part of the check: names come out sorted, with DEF folded to def.
  EXPECT_EQ(maps, (std::vector<std::string>{"abc", "def", "jkl", "mno"}));
  const auto pkg = [&](const char* name) { return game.root() / "res" / "packages" / name; };
  EXPECT_EQ(index->at("abc").entry, "spaces/abc/mmap_hd.dds");
  EXPECT_TRUE(index->at("abc").hd);
  // The entry keeps its stored spelling although the map name is lower-cased, because
  // extract_minimap matches entry names by exact case.
  EXPECT_EQ(index->at("def").entry, "Spaces/DEF/MMAP.DDS");
  EXPECT_FALSE(index->at("def").hd);
  EXPECT_EQ(index->at("jkl").package, pkg("a.pkg"));
  EXPECT_EQ(index->at("mno").package, pkg("a.pkg"));

  TempDir none;
  auto missing = build_minimap_index(none / "game");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "No such file or directory");
}

TEST(MinimapStage, ExtractsSkipsPresentImagesAndCollectsErrorLines) {
  TempDir dir;
  GameInstall game(dir / "game");
  // One map for each outcome: abc already has an image, DEF decodes, bad has no DDS header, and
  // cut has a header but 10 bytes of data where 8x8 DXT1 needs four 8-byte blocks, 32 bytes.
  game.packaged("spaces/abc/mmap.dds", solid_rgba_dds(2, 2, 1, 2, 3, 4))
      .packaged("Spaces/DEF/MMAP_HD.dds", solid_rgba_dds(1, 1, 9, 9, 9, 255))
      .packaged("spaces/bad/mmap.dds", "not a texture")
      .packaged("spaces/cut/mmap.dds", testing::dds_fourcc(8, 8, "DXT1", std::string(10, '\0')));
  game.write();
  const auto maps = dir / "maps" / "nested";
  // A webp counts as a present image even though the stage itself writes png.
  write_file(maps / "abc.webp", "old");

  auto index = build_minimap_index(game.root());
  ASSERT_TRUE(index.ok());
  std::vector<Json> events;
  auto counts = run_minimap_stage(*index, maps, false, [&](const Json& e) { events.push_back(e); });
  ASSERT_TRUE(counts.ok()) << counts.error().to_string();
  // Failed maps do not fail the stage: def is the one added, abc the one already there, and the
  // other two become error lines.
  EXPECT_EQ(counts->to_json(), Json::parse(R"({"added":1,"already":1,"error_count":2,
      "errors":["bad: not a DDS file","cut: DDS decode: Not enough data to decode image!"]})"));
  ASSERT_EQ(events.size(), 4u);
  // Events follow index order and are sent for skipped and failed maps too. done counts the maps
  // before the current one, so it runs from 0 to 3 and does not reach total.
  const char* order[] = {"abc", "bad", "cut", "def"};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(events[i], (Json{{"stage", "minimaps"}, {"done", i}, {"total", 4}, {"item", order[i]}}));
  EXPECT_FALSE(std::filesystem::exists(maps / "abc.png"));
  const auto png = read_file(maps / "def.png");
  // The PNG signature starts with the byte 0x89, so the letters begin at index 1.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(png, std::string(reinterpret_cast<const char*>(dds_to_png(solid_rgba_dds(1, 1, 9, 9, 9, 255))->data()),
                             dds_to_png(solid_rgba_dds(1, 1, 9, 9, 9, 255))->size()));

  // Overwrite: abc.png is written beside the webp; def is written again.
  auto again = run_minimap_stage(*index, maps, true, nullptr);
  ASSERT_TRUE(again.ok());
  // Only abc and def can decode, so the two broken maps add nothing on this run either.
  EXPECT_EQ(again->added, 2u);
  EXPECT_EQ(again->already, 0u);
  EXPECT_TRUE(std::filesystem::exists(maps / "abc.png"));
  EXPECT_EQ(read_file(maps / "abc.webp"), "old");
  // No temporary files are left behind.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(maps)) files += e.is_regular_file();
  // The three files are abc.webp, abc.png and def.png.
  EXPECT_EQ(files, 3u);
}

TEST(MinimapStage, KeepsTheFirstTenErrorLinesAndCountsAll) {
  TempDir dir;
  GameInstall game(dir / "game");
  // Two digits keep name order equal to number order, so m00 to m09 are the first ten errors.
  for (int i = 0; i < 12; ++i) game.packaged(fmt::format("spaces/m{:02}/mmap.dds", i), "x");
  game.write();
  auto index = build_minimap_index(game.root());
  ASSERT_TRUE(index.ok());
  auto counts = run_minimap_stage(*index, dir / "maps", false, nullptr);
  ASSERT_TRUE(counts.ok());
  const Json j = counts->to_json();
  EXPECT_EQ(j["error_count"], 12);
  ASSERT_EQ(j["errors"].size(), 10u);
  EXPECT_EQ(j["errors"][0], "m00: not a DDS file");
  EXPECT_EQ(j["errors"][9], "m09: not a DDS file");

  // A maps folder that cannot be created fails the stage.
  write_file(dir / "plain", "x");
  // The parent is a regular file, so creating the folder fails. Unlike a bad texture, this makes
  // the whole result an error.
  auto blocked = run_minimap_stage(*index, dir / "plain" / "maps", false, nullptr);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().to_string(), "Not a directory");
}

TEST(ExtractMinimap, ReportsTheArchiveAndDecoderMessages) {
  TempDir dir;
  testing::write_zip(dir / "p.pkg", {{"spaces/a/mmap.dds", solid_rgba_dds(1, 1, 0, 0, 0, 0)}});
  std::filesystem::create_directories(dir / "maps");
  EXPECT_TRUE(extract_minimap(dir / "p.pkg", "spaces/a/mmap.dds", dir / "maps", "a").ok());
  EXPECT_TRUE(std::filesystem::exists(dir / "maps" / "a.png"));
  // This message comes from the archive lookup, while the missing package below gives the system's
  // text for a file that cannot be opened.
  auto wrong_case = extract_minimap(dir / "p.pkg", "SPACES/A/MMAP.DDS", dir / "maps", "a");
  ASSERT_FALSE(wrong_case.ok());
  EXPECT_EQ(wrong_case.error().to_string(), "No such file");
  auto no_package = extract_minimap(dir / "gone.pkg", "spaces/a/mmap.dds", dir / "maps", "a");
  ASSERT_FALSE(no_package.ok());
  EXPECT_EQ(no_package.error().to_string(), "No such file or directory");
}

}  // namespace
}  // namespace vantrel::gamedata
