// The map scenery over a generated game folder: the primitives index and its slot, the builder
// reading the space and models from packages, the geometry cache and the geometry test report.
#include "core/maps/geometry_cache.h"
#include "core/maps/primitives_index.h"
#include "tests/support/game_install_writer.h"
#include "tests/support/gzip.h"
#include "tests/support/space_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vantrel::maps {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::testing;

// Sorted because a directory is listed in no particular order. A folder that cannot be opened
// gives an empty list instead of an exception, so compare against the expected names rather than
// looping over the result.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Lower case and forward slashes make the two oak names one key, and the package later in sorted
// order wins: b_models.pkg, whose bytes are "a". The plain .model entry is not indexed.
TEST(PrimitivesIndex, OneEntryPerNormalisedNameFromTheLastPackage) {
  TempDir dir;
  GameInstall game(dir / "game");
  game.packaged("Content\\Trees\\Oak.primitives_processed", "a", "b_models.pkg");
  game.packaged("content/trees/oak.primitives_processed", "b", "a_models.pkg");
  game.packaged("content/other.PRIMITIVES_PROCESSED", "c", "a_models.pkg");
  game.packaged("content/other.model", "d", "a_models.pkg");
  game.loose("packages/ignored.PKG", "");
  game.write();
  // A package that cannot be read does not fail the load: it keeps its place in the package list
  // and adds no entries.
  write_file(game.root() / "res" / "packages" / "broken.pkg", "not a zip at all");

  auto index = load_primitives_index(game.root());
  ASSERT_TRUE(index.ok()) << index.error().to_string();
  const auto& packages = (*index)->packages;
  ASSERT_EQ(packages.size(), 3u);  // sorted, the .PKG left out
  EXPECT_EQ(packages[0].filename(), "a_models.pkg");
  EXPECT_EQ(packages[1].filename(), "b_models.pkg");
  EXPECT_EQ(packages[2].filename(), "broken.pkg");
  const auto& entries = (*index)->entries;
  ASSERT_EQ(entries.size(), 2u);
  // The number is a position in the sorted package list, so 1 means b_models.pkg.
  EXPECT_EQ(entries.at("content/trees/oak.primitives_processed").package, 1u);
  // The key is normalised, but the stored name keeps the spelling used inside the package.
  EXPECT_EQ(entries.at("content/trees/oak.primitives_processed").name, "Content\\Trees\\Oak.primitives_processed");
  EXPECT_EQ(entries.at("content/other.primitives_processed").package, 0u);
  // Asks in a third spelling, so the lookup has to normalise the name before searching.
  auto bytes = gamedata::read_space_file(**index, "content/Trees/Oak.primitives_processed");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, "a");
}

TEST(PrimitivesIndex, TheSlotHoldsOneGameFolder) {
  TempDir dir;
  GameInstall first(dir / "first"), second(dir / "second");
  first.packaged("a.primitives_processed", "1", "a.pkg").write();
  second.packaged("b.primitives_processed", "2", "b.pkg").write();

  auto one = load_primitives_index(first.root());
  ASSERT_TRUE(one.ok());
  // A package added now is not seen while the slot holds the folder, however it is spelled.
  write_zip(first.root() / "res" / "packages" / "c.pkg", {{"c.primitives_processed", "3"}});
  auto again = load_primitives_index(first.root().string() + "/");
  ASSERT_TRUE(again.ok());
  // Comparing pointers proves that the held index itself came back, not an equal one built anew.
  EXPECT_EQ(again->get(), one->get());
  EXPECT_EQ((*again)->entries.size(), 1u);

  auto other = load_primitives_index(second.root());
  ASSERT_TRUE(other.ok());
  // Loading the second folder replaces the first in the slot, which is why the next load of the
  // first folder reads the disk again and now finds c.pkg as well.
  EXPECT_EQ(cached_primitives_index(), *other);
  auto rebuilt = load_primitives_index(first.root());
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_EQ((*rebuilt)->entries.size(), 2u);

  // A folder without packages fails and leaves the slot as it was.
  auto missing = load_primitives_index(dir / "nowhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Cannot read " + (dir / "nowhere" / "res" / "packages").string());
  // The top message names the folder; at least one cause must follow it in the chain.
  EXPECT_GE(missing.error().chain().size(), 2u);
  EXPECT_EQ(cached_primitives_index(), *rebuilt);
}

TEST(MapGeometryBuild, SceneryOfAGeneratedGame) {
  TempDir dir;
  write_scenery_game(dir / "game");
  // Bounds 100 m either side of the centre: the wall at x 300 lies beyond the 120 m margin.
  auto g = build_map_geometry(dir / "game", "m1", GeometryBounds{-100, -100, 100, 100}, kCommandTriangleBudget);
  ASSERT_TRUE(g.ok()) << g.error().to_string();
  ASSERT_EQ(g->meshes.size(), 2u);
  EXPECT_EQ(g->meshes[0].vertex_count(), 8u);  // the house rates first: 20 m at twice the size
  // Mesh coordinates stay in the model's own units: the house is 10 m here, and the doubling is
  // found in transform[0] of its second placement.
  EXPECT_FLOAT_EQ(g->meshes[0].vertices[3 * 7], 10.0f);
  EXPECT_FLOAT_EQ(g->meshes[1].vertices[3 * 7], 20.0f);
  ASSERT_EQ(g->instances.size(), 3u);
  EXPECT_EQ(g->instances[0].mesh, 0u);
  EXPECT_EQ(g->instances[1].mesh, 0u);
  EXPECT_FLOAT_EQ(g->instances[1].transform[0], 2.0f);
  EXPECT_FLOAT_EQ(g->instances[1].transform[14], 60.0f);
  EXPECT_EQ(g->instances[2].mesh, 1u);
  EXPECT_FLOAT_EQ(g->instances[2].transform[14], -20.0f);
  EXPECT_EQ(g->dropped_small + g->dropped_budget, 0u);

  auto unbounded = build_map_geometry(dir / "game", "m1", std::nullopt, kNoTriangleBudget);
  ASSERT_TRUE(unbounded.ok());
  EXPECT_EQ(unbounded->instances.size(), 4u);
  // A budget below the house's 12 triangles keeps only the wall... which has 12 as well: nothing.
  auto tight = build_map_geometry(dir / "game", "m1", std::nullopt, 11);
  ASSERT_TRUE(tight.ok());
  EXPECT_TRUE(tight->meshes.empty());
  EXPECT_EQ(tight->dropped_budget, 4u);

  auto none = build_map_geometry(dir / "game", "zz", std::nullopt, kCommandTriangleBudget);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "no spaces/zz/space.bin in the game packages");
}

// Four kinds of damage with different outcomes: junk bytes, a cut file and a space without BWT2
// are errors, while the space written with bsmi off succeeds and has no scenery.
TEST(MapGeometryBuild, DamagedSpacesAreErrorsWithTheirCauses) {
  TempDir dir;
  SpaceSpec no_bwt2 = scenery_space();
  no_bwt2.bwt2 = false;
  SpaceSpec empty = scenery_space();
  empty.bsmi = false;
  GameInstall game(dir / "game");
  game.packaged("spaces/junk/space.bin", std::string(30, 'x'), "junk.pkg");
  game.packaged("spaces/nobwt2/space.bin", build_space_bin(no_bwt2), "nobwt2.pkg");
  game.packaged("spaces/empty/space.bin", build_space_bin(empty), "empty.pkg");
  const std::string whole = build_space_bin(scenery_space());
  // Three bytes short, so the file still starts correctly and the failure comes while BWT2 is
  // being parsed.
  game.packaged("spaces/cut/space.bin", whole.substr(0, whole.size() - 3), "cut.pkg");
  game.write();
  // The report carries the whole chain of causes.
  Json cut = map_geometry_report(game.root(), "cut");
  EXPECT_EQ(cut["ok"], false);
  // The chain is joined with colons: the step that failed comes first, then its cause.
  EXPECT_EQ(cut["error"], "Failed to parse BWT2: failed to fill whole buffer");
  EXPECT_FALSE(cut.contains("index_ms"));
  auto junk = build_map_geometry(game.root(), "junk", std::nullopt, kCommandTriangleBudget);
  ASSERT_FALSE(junk.ok());
  // 120 is the byte value of 'x', so the message shows the first four bytes found in decimal.
  EXPECT_EQ(junk.error().message(), "Expected BWTB root section, got [120, 120, 120, 120]");
  auto no_terrain = build_map_geometry(game.root(), "nobwt2", std::nullopt, kCommandTriangleBudget);
  ASSERT_FALSE(no_terrain.ok());
  EXPECT_EQ(no_terrain.error().message(), "BWT2 section not found");
  auto nothing = build_map_geometry(game.root(), "empty", std::nullopt, kCommandTriangleBudget);
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->meshes.empty() && nothing->instances.empty());
}

// A stamp is the size and then the modification time in seconds, both in lower-case hex with
// nothing between: 255 and 16 give "ff" and "10". A negative time counts as 0. A package that
// cannot be read gives an empty stamp, which leaves two dots together in the file name.
TEST(GeometryCache, StampsAndFileNames) {
  EXPECT_EQ(package_stamp(255, 16), "ff10");
  EXPECT_EQ(package_stamp(0, -7), "00");
  EXPECT_EQ(package_stamp(4096, 0x5f5e100), "10005f5e100");
  EXPECT_EQ(geometry_cache_file_name("05_prohorovka", ""), "05_prohorovka.v1..vrg");
  EXPECT_EQ(package_stamp("/nonexistent/package.pkg"), "");
  TempDir dir;
  write_file(dir / "p.pkg", std::string(255, 'x'));
  const fs::path p = dir / "p.pkg";
  // The file clock may count from another epoch than the system clock, so 16 seconds after the
  // Unix epoch has to be converted before it is set.
  fs::last_write_time(p, fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(16))));
  EXPECT_EQ(package_stamp(p), "ff10");
}

// Each test gets a new fixture with a freshly written game and no cache folder, so what one test
// stores cannot answer another.
class GeometryCacheFiles : public ::testing::Test {
 protected:
  void SetUp() override { write_scenery_game(game()); }
  fs::path game() const { return dir / "game"; }
  fs::path cache() const { return dir / "mapgeo"; }
  // The stamp is taken from the map's package at the moment of the call. A test that changed
  // m1.pkg would get a different path from here on.
  fs::path cache_file() const {
    return cache() / geometry_cache_file_name("m1", package_stamp(game() / "res" / "packages" / "m1.pkg"));
  }
  Result<std::string> load() {
    return load_map_geometry_blob(cache(), game(), "m1", GeometryBounds{-100, -100, 100, 100});
  }
  TempDir dir;
};

TEST_F(GeometryCacheFiles, TheFirstAnswerIsStoredAndServedWithoutTheModels) {
  auto first = load();
  ASSERT_TRUE(first.ok()) << first.error().to_string();
  EXPECT_EQ(files_in(cache()), std::vector<fs::path>{cache_file().filename()});  // no temporary left
  EXPECT_EQ(read_file(cache_file()), *first);
  const std::string blob = gunzip(*first);
  ASSERT_GE(blob.size(), 12u);
  EXPECT_EQ(blob.substr(0, 4), "VRG1");

  // With the model packages gone the scenery could not be built again, so equal bytes must come
  // from the cache. m1.pkg has to stay, as the cache file's name depends on it.
  fs::remove(game() / "res" / "packages" / "models_a.pkg");
  fs::remove(game() / "res" / "packages" / "models_b.pkg");
  auto second = load();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
}

// The limit lies between 20 and 21 bytes: a file of 20 is treated as unusable and overwritten
// under the same name, one of 21 is answered.
TEST_F(GeometryCacheFiles, ShortCacheFilesAreRebuilt) {
  fs::create_directories(cache());
  const std::string twenty(20, 'z'), twenty_one(21, 'z');
  write_file(cache_file(), twenty);
  auto rebuilt = load();
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_NE(*rebuilt, twenty);
  EXPECT_EQ(gunzip(*rebuilt).substr(0, 4), "VRG1");
  EXPECT_EQ(read_file(cache_file()), *rebuilt);

  write_file(cache_file(), twenty_one);
  auto kept = load();
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, twenty_one);  // served as it is, unchecked
}

TEST_F(GeometryCacheFiles, BadNamesAndFailedWrites) {
  // Dots, the empty name, both kinds of slash and a colon are refused, since the name becomes part
  // of a file name. The refusal comes before any work, so the cache folder is not even created.
  for (const char* name : {"..", ".", "", "a/b", "..\\x", "c:x"}) {
    auto bad = load_map_geometry_blob(cache(), game(), name, std::nullopt);
    ASSERT_FALSE(bad.ok()) << name;
    EXPECT_EQ(bad.error().message(), std::string("bad map name ") + name);
  }
  EXPECT_FALSE(fs::exists(cache()));

  // A cache "folder" that is a file: the build's bytes are dropped and the write's error answered.
  write_file(cache(), "in the way");
  auto failed = load();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "Not a directory");
  // The cache path is still blocked here, yet the answer is the missing space: a failed build is
  // reported before any write could fail.
  auto none = load_map_geometry_blob(cache(), game(), "zz", std::nullopt);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "no spaces/zz/space.bin in the game packages");
}

TEST(GeometryReport, CountsTimesAndErrors) {
  TempDir dir;
  write_scenery_game(dir / "game");
  Json ok = map_geometry_report(dir / "game", "m1");
  ASSERT_EQ(ok["ok"], true) << ok.dump();
  EXPECT_EQ(ok["map"], "m1");
  EXPECT_EQ(ok["package"], (dir / "game" / "res" / "packages" / "m1.pkg").string());
  EXPECT_EQ(ok["meshes"], 2);
  EXPECT_EQ(ok["instances"], 4);  // no bounds here
  // Triangles are counted once per mesh, 2 x 12 = 24; counted per placement, the four instances
  // would give 48.
  EXPECT_EQ(ok["triangles"], 24);
  EXPECT_EQ(ok["dropped_small"], 0);
  EXPECT_EQ(ok["dropped_budget"], 0);
  EXPECT_GT(ok["bytes"].get<std::uint64_t>(), 20u);
  // Just the type is checked, as a quick run can take 0 ms.
  EXPECT_TRUE(ok["index_ms"].is_number_unsigned());
  EXPECT_TRUE(ok["ms"].is_number_unsigned());
  EXPECT_FALSE(ok.contains("error"));

  const auto index = cached_primitives_index();
  // Another map of the same game folder, so the index in the slot must be reused.
  Json other = map_geometry_report(dir / "game", "m3");
  EXPECT_EQ(other["ok"], true);
  EXPECT_EQ(cached_primitives_index(), index);  // the same index, not a new one

  // A failed report still names the map and the time taken, but leaves out the index time and the
  // counts, so readers must look at "ok" before using those.
  Json failed = map_geometry_report(dir / "game", "zz");
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["map"], "zz");
  EXPECT_EQ(failed["error"], "no spaces/zz/space.bin in the game packages");
  EXPECT_TRUE(failed["ms"].is_number_unsigned());
  EXPECT_FALSE(failed.contains("index_ms"));
  EXPECT_FALSE(failed.contains("meshes"));
}

}  // namespace
}  // namespace vantrel::maps
