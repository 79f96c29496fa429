// Map terrain: the space index of terrain chunks, the heights of one chunk, the sampled height
// grid, the terrain cache and the terrain section of the diagnostics report, on generated games.
#include "core/maps/space_index.h"
#include "core/maps/terrain.h"
#include "core/maps/terrain_cache.h"
#include "core/util/zip.h"
#include "tests/support/chunk_writer.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace vantrel::maps {
namespace {

namespace fs = std::filesystem;
using namespace vantrel::testing;

// Copies the names in index order, so that a test can compare the order as well as the contents.
std::vector<std::string> names_of(const std::vector<ChunkRef>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) out.push_back(r.name);
  return out;
}

// Entries are grouped under the lower-cased folder name that follows spaces/, with a backslash
// accepted as a separator. The space.bin, the .dds file and the chunks in caps.PKG and
// sub/deep.pkg leave nothing in the index: it takes .cdata_processed entries from the .pkg files
// directly in res/packages.
TEST(SpaceIndex, KeysOrderAndWhatIsPassedBy) {
  TempDir dir;
  GameInstall game(dir.path() / "game");
  const std::string flat = flat_chunk(8, 0);
  game.packaged("Spaces\\05_Prohorovka\\FFFE0001o.CDATA_PROCESSED", flat, "b.pkg")
      .packaged("spaces/05_prohorovka/terrain/x.cdata_processed", flat, "b.pkg")
      .packaged("spaces/05_prohorovka/space.bin", "bin", "b.pkg")
      .packaged("spaces/05_prohorovka/mmap_hd.dds", "dds", "b.pkg")
      .packaged("spaces/05_prohorovka/00000000o.cdata_processed", flat, "a.pkg")
      .packaged("spaces//00000000o.cdata_processed", flat, "a.pkg")
      .packaged("spaces/caps/00000000o.cdata_processed", flat, "caps.PKG")
      .packaged("spaces/deep/00000000o.cdata_processed", flat, "sub/deep.pkg")
      .write();
  // A package that can't be opened is passed over; the load below still succeeds with the chunks
  // of the other packages.
  write_file(game.root() / "res/packages/broken.pkg", "not an archive");
  auto index = load_space_index(game.root());
  ASSERT_TRUE(index.ok()) << index.error().to_string();
  const SpaceIndex& maps = **index;
  ASSERT_EQ(maps.size(), 2u);  // 05_prohorovka and the empty key
  const auto& refs = maps.at("05_prohorovka");
  // Names keep their own spelling, but they are not ordered by their raw bytes: the capital S
  // (0x53) would put the FFFE0001o name ahead of the two that begin with a small s (0x73).
  EXPECT_THAT(names_of(refs), ::testing::ElementsAre("spaces/05_prohorovka/00000000o.cdata_processed",
                                                     "Spaces\\05_Prohorovka\\FFFE0001o.CDATA_PROCESSED",
                                                     "spaces/05_prohorovka/terrain/x.cdata_processed"));
  EXPECT_EQ(refs[0].package, game.root() / "res/packages/a.pkg");
  EXPECT_EQ(refs[1].package, game.root() / "res/packages/b.pkg");
  EXPECT_EQ(maps.at("").size(), 1u);

  // The same folder with a trailing separator is the slot's; another folder replaces it.
  auto again = load_space_index(game.root().string() + "/");
  ASSERT_TRUE(again.ok());
  // Equal pointers show that the held snapshot itself was answered. An index built again would
  // have another address, since the first one is still alive here.
  EXPECT_EQ(again->get(), index->get());
  GameInstall other(dir.path() / "other");
  other.packaged(chunk_entry("m2", 0, 0), flat).write();
  auto rebuilt = load_space_index(other.root());
  ASSERT_TRUE(rebuilt.ok());
  EXPECT_EQ((*rebuilt)->count("m2"), 1u);
  EXPECT_EQ((*index)->count("m2"), 0u);  // the earlier snapshot is unchanged

  auto missing = load_space_index(dir.path() / "nowhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(), "No such file or directory");
  EXPECT_EQ(load_space_index(other.root())->get(), rebuilt->get());  // the slot kept what it held
}

// One chunk archive and its outcome. A non-empty error means a refusal with exactly that text, and
// then first and side are not looked at. The list first may be shorter than the side * side
// heights read; the rest go unchecked.
struct HeightsCase {
  const char* what;
  std::string chunk;
  std::string error;         // empty: read
  std::vector<float> first;  // the first heights expected
  std::uint32_t side = 0;
};

// Heights in millimetres, row by row, all 0 but the leading ones. The list first must not hold
// more than w * h values, or the copy runs past the end of mm.
std::vector<std::int32_t> flat_mm(unsigned w, unsigned h, std::vector<std::int32_t> first) {
  std::vector<std::int32_t> mm(std::size_t{w} * h, 0);
  std::copy(first.begin(), first.end(), mm.begin());
  return mm;
}

// Heights are stored as 32-bit millimetres in the four colour bytes of a pixel, red lowest, and
// are read as metres. 10000 mm is 0x2710, so red is 0x10, green 0x27 and the other two 0, which
// gives 10 m.
TEST(ChunkHeights, WorkedExamples) {
  const std::string png8 = heights_png(8, 8, flat_mm(8, 8, {10000, -10000, 0, 1234}));
  const std::string grey = test_png(8, 8, PngKind::grey8, std::vector<std::uint16_t>(64, 100));
  std::vector<std::uint16_t> wide(64 * 4, 0);
  wide[0] = 0x10ff, wide[1] = 0x2780;  // 16-bit samples keep their high byte: 0x10, 0x27 = 10 m
  const std::string png16 = test_png(8, 8, PngKind::rgba16, wide);
  std::int32_t grey_mm;
  // Grey 100 is 0x64 in red, green and blue with alpha 0xFF on top. As a signed number 0xFF646464
  // is -10197916 mm, about -10198 m. The bits are copied with memcpy because the unsigned value
  // doesn't fit an int32_t.
  const std::uint32_t grey_bits = 0xFF646464u;
  std::memcpy(&grey_mm, &grey_bits, 4);
  const std::string not_zip = "this is no archive at all";
  // The ZIP reader is asked for its own message, so the last case checks that the text is passed
  // on unchanged without fixing its wording here.
  const std::string zip_text = ZipArchive::open_memory(not_zip).error().message();
  // An empty text would mark the last case as one that reads, and the loop would then check the
  // wrong branch.
  ASSERT_FALSE(zip_text.empty());

  // The entry is found by the end of its name, whatever the letter case, separator or leading
  // folders, while heights2 doesn't match. With two matches the a/ entry wins: it holds 10 m where
  // b/ holds 0. Of the sizes tried, 8 x 8 is read, while 7 x 7 is too small and 37 x 36 is not
  // square.
  const std::vector<HeightsCase> cases = {
      {"eleven junk bytes, then the PNG", chunk_file(png8), "", {10.0f, -10.0f, 0.0f, 1234 * 0.001f}, 8},
      {"no junk at all", chunk_file(png8, "terrain2/heights", ""), "", {10.0f}, 8},
      {"TERRAIN2\\HEIGHTS", chunk_file(png8, "TERRAIN2\\HEIGHTS"), "", {10.0f}, 8},
      {"lod0/terrain2/heights", chunk_file(png8, "lod0/terrain2/heights"), "", {10.0f}, 8},
      {"terrain2/heights2 only", chunk_file(png8, "terrain2/heights2"), "no terrain2/heights", {}, 0},
      {"the first of two heights entries",
       chunk_file(heights_png(8, 8, flat_mm(8, 8, {0})), "b/terrain2/heights", "",
                  {{"a/terrain2/heights", png8, false}}),
       "",
       {10.0f},
       8},
      {"grey 100", chunk_file(grey), "", {static_cast<float>(grey_mm) * 0.001f}, 8},
      {"16-bit RGBA", chunk_file(png16), "", {10.0f}, 8},
      {"7 x 7", chunk_file(heights_png(7, 7, flat_mm(7, 7, {}))), "heights: unexpected size 7x7", {}, 0},
      {"37 x 36", chunk_file(heights_png(37, 36, flat_mm(37, 36, {}))), "heights: unexpected size 37x36", {}, 0},
      {"no PNG signature", chunk_file(png8.substr(4), "terrain2/heights", "abc"), "heights: no PNG inside", {}, 0},
      {"a three-byte entry", build_zip({{"terrain2/heights", "\x89PN", false}}), "heights: no PNG inside", {}, 0},
      {"not a ZIP archive", not_zip, zip_text, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = read_chunk_heights(c.chunk);
    if (!c.error.empty()) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error().to_string();
    EXPECT_EQ(read->side, c.side);
    // This has to stop the test on a wrong count, since the loop below indexes the heights
    // directly.
    ASSERT_EQ(read->heights.size(), std::size_t{c.side} * c.side);
    // Exact comparison works because the expected values are written as the float products
    // themselves: 1234 * 0.001f may differ in its last bit from 1.234f.
    for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(read->heights[i], c.first[i]) << i;
  }
  // Grey images read as R = G = B = grey, A = 255: a large negative height.
  EXPECT_LT(read_chunk_heights(chunk_file(grey))->heights[0], -6000.0f);
}

// The last path component begins with eight hex digits: four for x, four for z, each a signed
// 16-bit number. So fffe is -2 and 0001 is 1.
TEST(ChunkCoordinates, FromTheFileName) {
  using P = std::pair<std::int32_t, std::int32_t>;
  EXPECT_EQ(chunk_coordinates("spaces/m/fffe0001o.cdata_processed"), (P{-2, 1}));
  EXPECT_EQ(chunk_coordinates("Spaces\\05_Prohorovka\\FFFE0001o.CDATA_PROCESSED"), (P{-2, 1}));
  // The ends of the signed range: 7fff is 32767 and ffff is -1. The name needs neither a folder
  // nor an extension.
  EXPECT_EQ(chunk_coordinates("7fffffff"), (P{32767, -1}));
  EXPECT_EQ(chunk_coordinates("spaces/m/0000000.x"), std::nullopt);  // seven bytes before the end
  EXPECT_EQ(chunk_coordinates("spaces/m/g0000000o.cdata_processed"), std::nullopt);
  // The blank opens the second group of four, " 000". Number parsers that skip leading blanks
  // would take it for 0; here it makes the name invalid.
  EXPECT_EQ(chunk_coordinates("spaces/m/0000 000o.cdata_processed"), std::nullopt);
}

// Each height equals its column number, so a sampled height tells directly which pixel column, or
// which blend of two, was read.
ChunkHeights column_chunk(std::uint32_t k) {
  ChunkHeights c;
  c.side = k;
  for (std::uint32_t r = 0; r < k; ++r)
    for (std::uint32_t col = 0; col < k; ++col) c.heights.push_back(static_cast<float>(col));
  return c;
}

// Samples lie in the middle of the grid's cells, and chunk (0, 0) covers 0 to 100 m on both axes.
// A position inside the chunk maps to px = border + fraction * span, so the border pixels at the
// lower edge are skipped.
TEST(TerrainGridSampling, PixelPositionsAndFilling) {
  // k = 37 (border 3, span 31): the chunk's lower x edge reads column 3 exactly.
  ChunkTable table;
  table[{0, 0}] = column_chunk(37);
  // The middle of the single 100 m cell is -50 + 50 = 0, so px = 3 + 0 * 31 = 3.
  TerrainGrid edge = sample_terrain(table, {-50, -50, 100}, 1);  // one sample at (0, 0)
  ASSERT_EQ(edge.heights.size(), 1u);
  EXPECT_EQ(edge.heights[0], 3.0f);
  EXPECT_EQ(edge.min, 3.0f);
  // k = 9 (border 2, span 5): halfway, px = 4.5 blends columns 4 and 5 equally.
  table[{0, 0}] = column_chunk(9);
  // The sample is at 50 m, half the chunk, so px = 2 + 0.5 * 5 = 4.5.
  TerrainGrid middle = sample_terrain(table, {0, 0, 100}, 1);
  EXPECT_EQ(middle.heights[0], 4.5f);
  EXPECT_EQ(middle.max, 4.5f);

  // An area larger than the chunk: the samples outside take the minimum.
  TerrainGrid wide = sample_terrain(table, {-100, 0, 300}, 3);  // columns at x -50, 50, 150
  ASSERT_EQ(wide.heights.size(), 9u);
  // Sample 1 is the first row's middle column, at (50, 50), and the one sample inside the chunk.
  // The minimum that fills the other eight is therefore its own height, 4.5.
  EXPECT_EQ(wide.heights[1], 4.5f);
  EXPECT_EQ(wide.heights[0], 4.5f);
  EXPECT_EQ(wide.heights[2], 4.5f);
  // An area touching no chunk: everything 0.
  TerrainGrid away = sample_terrain(table, {1000, 1000, 100}, 2);
  // With no sample read there is no minimum to fill with, so heights, min and max fall back to 0.
  EXPECT_EQ(away.heights, std::vector<float>(4, 0.0f));
  EXPECT_EQ(away.min, 0.0f);
  EXPECT_EQ(away.max, 0.0f);
  // n = 0: no samples, min and max 0.
  TerrainGrid none = sample_terrain(table, {0, 0, 100}, 0);
  EXPECT_TRUE(none.heights.empty());
  EXPECT_EQ(none.max, 0.0f);
}

// The game sits one level below the temporary folder, which leaves room beside it for cache
// folders and further installations.
class TerrainGame : public ::testing::Test {
 protected:
  fs::path root() const { return dir.path() / "World_of_Tanks"; }
  TempDir dir;
};

TEST_F(TerrainGame, TheGridOfAMap) {
  GameInstall game(root());
  // 12.34 m everywhere on chunks (-2..1, -2..1), one corrupt chunk, one without coordinates, and
  // a duplicate of chunk (0, 0) in a second package.
  add_terrain_chunks(game, "05_Prohorovka", -2, 2, 16, [](double, double) { return 12340; });
  game.packaged("spaces/05_Prohorovka/00020000o.cdata_processed", chunk_file("\x89PNG broken"), "terrain.pkg")
      .packaged("spaces/05_Prohorovka/zz.cdata_processed", flat_chunk(8, 0), "terrain.pkg")
      .packaged(chunk_entry("05_prohorovka", 0, 0), flat_chunk(16, 12340), "z.pkg")
      .write();
  // Cells of 100 m put the samples at -150, -50, 50 and 150 on each axis, one in each of the 16
  // chunks.
  auto grid = build_terrain_grid(root(), "05_Prohorovka", {-200, -200, 400}, 4);
  ASSERT_TRUE(grid.ok()) << grid.error().to_string();
  // The duplicate of (0, 0) adds nothing to the count, and the chunk named zz is in neither count
  // because its name gives no coordinates. The broken PNG alone makes up failed.
  EXPECT_EQ(grid->chunks, 16u);
  EXPECT_EQ(grid->failed, 1u);
  Json json = terrain_grid_json(*grid);
  EXPECT_EQ(json["map"], "05_Prohorovka");
  EXPECT_EQ(json["n"], 4);
  EXPECT_EQ(json["bounds"], Json::array({-200.0, -200.0, 400.0}));
  // The JSON number is a double, so the float product is widened before comparing; the double
  // 12.34 would not be equal to it.
  EXPECT_EQ(json["max"].get<double>(), static_cast<double>(12340 * 0.001f));
  EXPECT_EQ(json["min"].get<double>(), static_cast<double>(12340 * 0.001f));
  ASSERT_EQ(json["heights"].size(), 16u);
  const std::string text = json.dump();
  // Each height is rounded to a tenth of a metre, 12.34 to 12.3, while min and max keep their full
  // value. The long digits are the floats written out as doubles, and the keys come out in
  // alphabetical order.
  EXPECT_THAT(text, ::testing::StartsWith(
                        R"({"bounds":[-200.0,-200.0,400.0],"chunks":16,"failed":1,"heights":[12.300000190734863,)"));
  EXPECT_THAT(text,
              ::testing::EndsWith(R"(],"map":"05_Prohorovka","max":12.34000015258789,"min":12.34000015258789,"n":4})"));

  // n = 0 still reads the chunks.
  auto empty = build_terrain_grid(root(), "05_prohorovka", {-200, -200, 400}, 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->chunks, 16u);
  EXPECT_TRUE(empty->heights.empty());
}

TEST_F(TerrainGame, MapsThatCannotBeRead) {
  GameInstall game(root());
  game.packaged(chunk_entry("m1", 0, 0), "not a zip", "m1.pkg")
      .packaged(chunk_entry("m1", 1, 0), chunk_file("no png here"), "m1.pkg")
      .packaged(chunk_entry("m2", 0, 0), flat_chunk(8, 100), "m2.pkg")
      .packaged(chunk_entry("m2", 0, 1), flat_chunk(8, 100), "m2b.pkg")
      .write();
  auto none = build_terrain_grid(root(), "m3", {0, 0, 100}, 4);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "no terrain for m3 in the game packages");
  auto bad = build_terrain_grid(root(), "m1", {0, 0, 100}, 4);
  ASSERT_FALSE(bad.ok());
  // Both m1 chunks fail for different reasons, one as an archive and one for want of a PNG. Single
  // failures are counted, but a map with no readable chunk at all is an error.
  EXPECT_EQ(bad.error().message(), "could not read any terrain chunk for m1 (2 failed)");
  // A package of the map that has gone since the index was built ends the call.
  fs::remove(root() / "res/packages/m2b.pkg");
  // The calls above have already built the index, so it still lists m2b.pkg. Unlike a damaged
  // chunk, a missing package is not counted in failed, even though the chunk in m2.pkg could be
  // read.
  auto gone = build_terrain_grid(root(), "m2", {0, 0, 100}, 4);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(), "No such file or directory");
}

TEST(TerrainRequest, AreaNameAndGridSize) {
  struct Case {
    Json meta;
    double x0, z0, side;
    std::uint32_t n;
    std::string name;
  };
  // Each bound that is missing or not a number takes its own default (-500, -500, 1000), and a
  // geometry that isn't text gives way to the argument. The grid size fits side / 4 held between
  // 256 and 768: 2000 gives 500, 800 would give 200 and becomes 256, 4000 would give 1000 and
  // becomes 768.
  const std::vector<Case> cases = {
      {Json{{"bounds", {-400, -400, 800}}, {"geometry", "m1"}}, -400, -400, 800, 256, "m1"},
      {Json{{"bounds", {-1000, -1000, 2000}}}, -1000, -1000, 2000, 500, "arg"},
      {Json{{"bounds", {-2000, -2000, 4000.0}}, {"geometry", "05_Prohorovka"}}, -2000, -2000, 4000, 768,
       "05_Prohorovka"},
      {Json{{"bounds", nullptr}, {"geometry", 5}}, -500, -500, 1000, 256, "arg"},
      {Json{{"bounds", {-300, -200}}}, -300, -200, 1000, 256, "arg"},
      {Json{{"bounds", {"x", -200, -50}}}, -500, -200, -50, 256, "arg"},
      {Json(nullptr), -500, -500, 1000, 256, "arg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meta.dump());
    TerrainRequest r = terrain_request(c.meta, "arg");
    EXPECT_EQ(r.area.x0, c.x0);
    EXPECT_EQ(r.area.z0, c.z0);
    EXPECT_EQ(r.area.side, c.side);
    EXPECT_EQ(r.n, c.n);
    EXPECT_EQ(r.name, c.name);
  }
  // NaN compares false with both limits and has no integer value, so it needs an answer of its
  // own: the lower limit.
  EXPECT_EQ(terrain_grid_size(NAN), 256u);
  EXPECT_EQ(terrain_grid_size(1e300), 768u);
  EXPECT_EQ(terrain_cache_file_name("05_Prohorovka", 256), "terrain2-05_prohorovka-256.json");
}

TEST_F(TerrainGame, TheCacheFile) {
  GameInstall game(root());
  add_terrain_chunks(game, "m1", -1, 1, 8, [](double x, double) { return static_cast<std::int32_t>(x * 10); });
  game.write();
  const fs::path cache = dir.path() / "cache" / "terrain";
  // The name's letter case survives in the JSON as "M1", while the cache file is named in lower
  // case.
  const TerrainRequest request{"M1", {-100, -100, 200}, 256};
  const fs::path file = cache / "terrain2-m1-256.json";

  auto built = load_map_terrain(cache, root(), request);
  ASSERT_TRUE(built.ok()) << built.error().to_string();
  EXPECT_EQ((*built)["map"], "M1");
  EXPECT_EQ((*built)["chunks"], 4);
  EXPECT_EQ(read_file(file), built->dump());

  write_file(file, "{}");  // any JSON is answered as it stands
  EXPECT_EQ(*load_map_terrain(cache, root(), request), Json::object());
  write_file(file, "{\"n\":");  // a syntax error is rebuilt and overwritten
  // The grid built again equals the first one, and the check below shows that it also replaced the
  // damaged file.
  EXPECT_EQ(*load_map_terrain(cache, root(), request), *built);
  EXPECT_EQ(read_file(file), built->dump());

  // A folder where the file should be: the grid is built and answered, nothing is written.
  fs::create_directories(cache / "terrain2-m1-300.json");
  auto beside = load_map_terrain(cache, root(), TerrainRequest{"m1", {-100, -100, 200}, 300});
  ASSERT_TRUE(beside.ok()) << beside.error().to_string();
  EXPECT_EQ((*beside)["n"], 300);

  // These names are refused before they can become part of a path: a separator or ".." could lead
  // out of the cache folder, and an empty name picks no map.
  for (const char* name : {"a/b", "..", "c:d", ""}) {
    auto refused = load_map_terrain(cache, root(), TerrainRequest{name, {0, 0, 100}, 256});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), std::string("bad map name ") + name);
  }
  auto none = load_map_terrain(cache, root(), TerrainRequest{"m9", {0, 0, 100}, 256});
  ASSERT_FALSE(none.ok());
  // A failure leaves no file behind, so a later call tries the packages again.
  EXPECT_FALSE(fs::exists(cache / "terrain2-m9-256.json"));
}

TEST_F(TerrainGame, DiagnosticsSection) {
  GameInstall empty(root());
  empty.write();
  EXPECT_EQ(terrain_diagnostics(root()), "Terrain:\n  0 maps with terrain chunks\n\n");
  // A failed index becomes a line of the report; the function returns text in either case.
  EXPECT_EQ(terrain_diagnostics(dir.path() / "nowhere"), "Terrain:\n  index failed: No such file or directory\n\n");

  // Nine maps; the first in byte order ("a1") holds a 37 x 37 chunk from 12.04 m to 98.36 m.
  const fs::path nine = dir.path() / "nine";
  GameInstall game(nine);
  for (const char* map : {"m7", "b", "a10", "m1", "a2", "zz", "a1x", "c", "a1"}) {
    game.packaged(chunk_entry(map, 0, 0), flat_chunk(8, 0), std::string(map) + ".pkg");
  }
  // This only holds the place: a1.pkg is written anew below, before the first report on this
  // folder builds its index.
  game.packaged(chunk_entry("a1", 0, 0), "replaced below", "a1.pkg");
  game.write();
  std::vector<std::int32_t> mm(37 * 37, 50000);
  // These two set the range, and 12.04 and 98.36 are shown as 12.0 and 98.4. Pixel 5 lies in row
  // 0, within the border that sampling skips, so the range covers the whole image.
  mm[5] = 12040, mm[700] = 98360;
  write_zip(
      nine / "res/packages/a1.pkg",
      {{chunk_entry("a1", 0, 0),
        chunk_file(heights_png(37, 37, mm), "terrain2/heights", "junk", {{"terrain2/colormap", "x", false}}), true},
       {chunk_entry("a1", 1, 0), flat_chunk(8, 0), true}});
  // Six maps are listed although the total says nine; m1, m7 and zz are left out. In byte order
  // a10 comes before a1x, and both before a2.
  EXPECT_EQ(terrain_diagnostics(nine),
            "Terrain:\n"
            "  9 maps with terrain chunks\n"
            "  a1: 2 chunks, e.g. spaces/a1/00000000o.cdata_processed\n"
            "  a10: 1 chunks, e.g. spaces/a10/00000000o.cdata_processed\n"
            "  a1x: 1 chunks, e.g. spaces/a1x/00000000o.cdata_processed\n"
            "  a2: 1 chunks, e.g. spaces/a2/00000000o.cdata_processed\n"
            "  b: 1 chunks, e.g. spaces/b/00000000o.cdata_processed\n"
            "  c: 1 chunks, e.g. spaces/c/00000000o.cdata_processed\n"
            "  first chunk files: terrain2/colormap, terrain2/heights\n"
            "  heights: 37x37, 12.0..98.4 m\n"
            "\n");

  // The first chunk is no archive: no files, the ZIP reader's text.
  const fs::path broken = dir.path() / "broken";
  GameInstall bad(broken);
  bad.packaged(chunk_entry("m", 0, 0), "garbage bytes").write();
  const std::string zip_text = ZipArchive::open_memory(std::string("garbage bytes")).error().message();
  EXPECT_EQ(terrain_diagnostics(broken),
            "Terrain:\n  1 maps with terrain chunks\n"
            "  m: 1 chunks, e.g. spaces/m/00000000o.cdata_processed\n"
            "  first chunk files: \n  heights: error: " +
                zip_text + "\n\n");
  // The chunk has vanished from its package since the index was built.
  write_zip(broken / "res/packages/main.pkg", {{"other", "x", false}});
  // The index from the report above still lists the chunk, so the map's line stays and the read
  // fails; the heights line is then left out.
  const std::string vanished = terrain_diagnostics(broken);
  EXPECT_THAT(vanished, ::testing::HasSubstr("\n  chunk read failed: spaces/m/00000000o.cdata_processed not in "));
  EXPECT_THAT(vanished, ::testing::Not(::testing::HasSubstr("heights:")));
  EXPECT_THAT(vanished, ::testing::EndsWith("main.pkg\n\n"));
}

}  // namespace
}  // namespace vantrel::maps
