// The model diagnostics: the report text's worked examples (floats, look part lines, unknown and
// known tanks, package lines, mentions), the choice of copied files and sample space files, the
// archive's entry names for hostile package names, and the archive written into Downloads (run
// under the sanitizers by scripts/sanitize.sh, since damaged packages and chunks pass through it).
#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <set>

#include "core/armour/model_diagnostics.h"
#include "core/maps/space_index.h"
#include "core/maps/terrain.h"
#include "core/util/zip.h"
#include "tests/support/chunk_writer.h"
#include "tests/support/tank_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel::armour {
namespace {

namespace fs = std::filesystem;

// The space index as the diagnostics sample takes it.
std::vector<armour::SpaceMap> space_maps(const maps::SpaceIndex& index) {
  std::vector<armour::SpaceMap> out;
  // Takes the package of a map's first chunk to stand for the whole map; a map without chunks gets
  // an empty path.
  for (const auto& [key, chunks] : index) out.push_back({key, chunks.empty() ? fs::path() : chunks.front().package});
  return out;
}

std::vector<std::string> entry_names(const fs::path& zip) {
  auto archive = ZipArchive::open(zip);
  // EXPECT is used because gtest's ASSERT macros need a function returning void. On failure the
  // list stays empty, so callers check for that before they index it.
  EXPECT_TRUE(archive.ok()) << (archive.ok() ? "" : archive.error().message());
  std::vector<std::string> names;
  if (!archive.ok()) return names;
  for (std::size_t i = 0; i < archive.value().entry_count(); ++i) names.emplace_back(archive.value().entry_name(i));
  return names;
}

std::size_t count_prefix(const std::vector<std::string>& names, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(prefix); }));
}

TEST(ModelReport, WorkedExamplesOfTheTextPieces) {
  // Floats are written with the fewest digits that read back as the same value, so 0.1f gives
  // "0.1" and not its longer decimal expansion. Whole numbers keep a ".0", while 1e16 and 1e-5
  // take the exponent form.
  const struct {
    float value;
    const char* text;
  } floats[] = {{2.0f, "2.0"},   {-0.125f, "-0.125"}, {FLT_MAX, "3.4028235e38"}, {1e-5f, "1e-5"}, {0.0f, "0.0"},
                {1e16f, "1e16"}, {0.1f, "0.1"}};
  for (const auto& row : floats) EXPECT_EQ(report_float(row.value), row.text) << row.text;

  // Positions are read in threes after dropping what is not a number. The hull's seven values make
  // two vertices and the spare 100 is ignored: (1, 2, 3) and (-4, 0.5, 6) give the minimum -4,
  // 0.5, 3 and the maximum 1, 2, 6. The gun loses "x" and keeps one vertex. Without vertices the
  // box stays at its starting limits, the largest float for the minimum and its negative for the
  // maximum. Missing groups print None, an empty list prints Some([]), and a group without a
  // usable path prints Null.
  const struct {
    Json part;
    const char* line;
  } parts[] = {
      {Json{{"part", "hull"}, {"positions", {1, 2, 3, -4, 0.5, 6, 100}}, {"turn", 1}},
       "  \"hull\": 2 vertices, bbox [-4.0, 0.5, 3.0, 1.0, 2.0, 6.0], turn 1, textures None\n"},
      {Json{{"part", "gun"}, {"positions", {"x", 1, 2, 3}}, {"groups", {{{"path", "a.dds"}}, {{"path", nullptr}}, 7}}},
       "  \"gun\": 1 vertices, bbox [1.0, 2.0, 3.0, 1.0, 2.0, 3.0], turn null, textures Some([String(\"a.dds\"), "
       "Null, Null])\n"},
      {Json{{"groups", Json::array()}},
       "  null: 0 vertices, bbox [3.4028235e38, 3.4028235e38, 3.4028235e38, -3.4028235e38, -3.4028235e38, "
       "-3.4028235e38], turn null, textures Some([])\n"},
      {Json(5),
       "  null: 0 vertices, bbox [3.4028235e38, 3.4028235e38, 3.4028235e38, -3.4028235e38, -3.4028235e38, "
       "-3.4028235e38], turn null, textures None\n"},
      {Json{{"part", "x"}, {"groups", {{{"path", "q\"\\"}}}}},
       "  \"x\": 0 vertices, bbox [3.4028235e38, 3.4028235e38, 3.4028235e38, -3.4028235e38, -3.4028235e38, "
       "-3.4028235e38], turn null, textures Some([String(\"q\\\"\\\\\")])\n"},
  };
  for (const auto& row : parts) EXPECT_EQ(look_part_line(row.part), row.line);

  EXPECT_EQ(diagnostics_file_name(5265), "vantrel-model-diagnostics-5265.zip");
  // The sign of a negative id is kept, hence the two dashes in a row.
  EXPECT_EQ(diagnostics_file_name(-17), "vantrel-model-diagnostics--17.zip");

  // Both the kind of file and its folder decide. Definition XML is copied, and so are model,
  // visual and primitives files from lod0 or a collision folder, whatever the case of the folder's
  // name. The same model under lod1 is left out, as are textures and text files.
  const struct {
    const char* name;
    bool copied;
  } mentions[] = {
      {"scripts/item_defs/vehicles/usa/A01_Example.xml", true},
      {"vehicles/american/A01_Example/normal/lod1/Hull.model", false},
      {"vehicles/american/A01_Example/collision/Hull.model", true},
      {"vehicles/american/A01_Example/normal/lod0/Hull.visual_processed", true},
      {"vehicles/american/A01_Example/Collision_Client/Gun.primitives_processed", true},
      {"vehicles/american/A01_Example/collision/hull.dds", false},
      {"scripts/item_defs/vehicles/usa/A01_Example.txt", false},
  };
  for (const auto& row : mentions) EXPECT_EQ(is_copied_mention(row.name), row.copied) << row.name;

  // Names from packages stay one plain component below their folder, or are passed over.
  const struct {
    // Both kinds of slash become two underscores and a colon becomes one. "../../etc/x.model"
    // turns into "..__..__etc__x.model", where the dots are only part of a longer name and no
    // longer climb out of the folder. Names that are empty or nothing but dots get no entry.
    const char* stored;
    std::optional<std::string> entry;
  } names[] = {
      {"vehicles/american/A01_Example/collision/Hull.model",
       "files/vehicles__american__A01_Example__collision__Hull.model"},
      {"a\\..\\b.model", "files/a__..__b.model"},
      {"c:x.visual", "files/c_x.visual"},
      {"../../etc/x.model", "files/..__..__etc__x.model"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
  };
  for (const auto& row : names) EXPECT_EQ(archive_entry_name("files", row.stored), row.entry) << row.stored;
}

TEST(ModelReport, UnknownTankAndDamagedPackages) {
  testing::TempDir dir;
  const fs::path game = dir / "game";
  {
    testing::GameInstall install(game);
    // One of the two files lies under vehicles/, which gives the "2 files, 1 under vehicles/"
    // expected for main.pkg below.
    install.packaged("vehicles/a.txt", "a").packaged("other/b.txt", "b");
    install.write();
  }
  // 999,999 bytes of junk: no archive, and 0 MB.
  testing::write_file(game / "res/packages/junk.pkg", std::string(999'999, 'j'));
  // An id that is not in the vehicle list still yields a full report: the lookup errors become
  // lines of the text, and the terrain section passed in is placed unchanged before the package
  // list.
  const ModelReport report = build_model_report_text(game, 999'999'999, "Terrain:\n\n");
  const std::string& t = report.text;
  EXPECT_TRUE(t.starts_with("Vantrel model diagnostics\ntank_id: 999999999\ntag: \ngame: " + game.string() + "\n\n"))
      << t;
  EXPECT_NE(t.find("Expected model paths:\n{\n  \"chassis\": null,\n  \"gun\": null,\n  \"hull\": null,\n  \"turret\": "
                   "null\n}\n\nPaths from the game's vehicle definition:\n{}\n\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("tank_model error: tank 999999999 could not be found in the game's vehicle list\n\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("tank_skin error: "), std::string::npos);
  // Packages are listed by name, so junk.pkg comes before main.pkg, and a file that cannot be
  // opened as a ZIP is listed rather than skipped.
  EXPECT_NE(t.find("\nTerrain:\n\n2 packages in " + (game / "res" / "packages").string() +
                   ":\n  junk.pkg (0 MB, NOT A "
                   "ZIP)\n  main.pkg (0 MB, 2 files, 1 under vehicles/)\n"),
            std::string::npos)
      << t;
  // An unknown tank has no tag to search for, so no file counts as a mention although main.pkg
  // holds two.
  EXPECT_TRUE(t.ends_with("\n0 files mention '':\n")) << t;
  EXPECT_TRUE(report.mentions.empty());

  // An empty or missing packages folder.
  for (const bool make : {true, false}) {
    // A folder that is absent must read the same as one that is empty: zero packages and no error.
    const fs::path empty = dir / (make ? "empty" : "missing");
    if (make) fs::create_directories(empty / "res" / "packages");
    const ModelReport none = build_model_report_text(empty, 1, "");
    EXPECT_NE(none.text.find("\n0 packages in " + (empty / "res" / "packages").string() + ":\n\n0 files mention"),
              std::string::npos)
        << none.text;
  }
}

TEST(ModelReport, TheFixtureTankItsMentionsAndTheListLimit) {
  testing::TempDir dir;
  // Builds the fixture tank's game with a chosen number of extra mentions. Their names spell the
  // tag as PL21_cs_63, so they count only if case is ignored.
  const auto write = [&](const fs::path& game, int extra) {
    testing::GameInstall install(game);
    testing::add_fixture_tank(install);
    for (int i = 0; i < extra; ++i) install.packaged(fmt::format("misc/PL21_cs_63_{:03}.txt", i), "x", "extra.pkg");
    // Differs from the fixture's tag in the last digit alone, so it must not be taken for a
    // mention.
    install.packaged("vehicles/poland/Pl21_CS_64/hull.model", "not ours", "extra.pkg");
    install.write();
  };
  write(dir / "a", 0);
  const ModelReport first = build_model_report_text(dir / "a", testing::kFixtureTankId, "");
  EXPECT_NE(first.text.find("\ntag: poland:Pl21_CS_63\n"), std::string::npos);
  EXPECT_NE(first.text.find("tank_model: OK (4 parts, errors: [])\n\n"), std::string::npos) << first.text;
  EXPECT_NE(first.text.find("tank_skin: "), std::string::npos);
  EXPECT_NE(first.text.find("\"hull\": [\n"), std::string::npos) << first.text;
  ASSERT_FALSE(first.mentions.empty());
  // Strictly ascending names prove two things at once: the mentions are sorted and none appears
  // twice.
  for (std::size_t i = 1; i < first.mentions.size(); ++i) EXPECT_LT(first.mentions[i - 1].name, first.mentions[i].name);
  for (const PackageMention& m : first.mentions) {
    EXPECT_NE(m.name.find("Pl21_CS_63"), std::string::npos) << m.name;
    EXPECT_EQ(m.package.filename(), m.name.starts_with("misc/") ? "extra.pkg" : "vehicles.pkg");
  }
  // The heading shows the tag in lower case and without its nation, as it is searched for, while
  // the listed names keep their own spelling.
  EXPECT_NE(first.text.find(fmt::format("\n{} files mention 'pl21_cs_63':\n  {}   [vehicles.pkg]\n",
                                        first.mentions.size(), first.mentions[0].name)),
            std::string::npos)
      << first.text;

  // 401 mentions: all counted, 400 listed.
  const int extra = 401 - static_cast<int>(first.mentions.size());
  // The fixture's own mentions are already subtracted from the extra files, so the total is 401,
  // one more than the list shows.
  write(dir / "b", extra);
  const ModelReport many = build_model_report_text(dir / "b", testing::kFixtureTankId, "");
  ASSERT_EQ(many.mentions.size(), 401u);
  const auto at = many.text.find("\n401 files mention 'pl21_cs_63':\n");
  ASSERT_NE(at, std::string::npos);
  const std::string tail = many.text.substr(at + 1);
  // Counting from the heading, one heading line and 400 names make 401 line ends. Any line after
  // the list, or a 401st name, would raise the count.
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 401);
}

// A terrain game folder with the given maps, plus extra files in the package of their chunks.
fs::path terrain_game(const fs::path& root, const std::vector<std::string>& maps,
                      const std::vector<std::pair<std::string, std::string>>& files) {
  testing::GameInstall install(root);
  for (const std::string& map : maps)
    testing::add_terrain_chunks(install, map, 0, 2, 16, [](double, double) { return 0; });
  // A map is passed to the sampling with a single package path, so its other files must lie in
  // that package to be found.
  for (const auto& [name, bytes] : files) install.packaged(name, bytes, "terrain.pkg");
  install.write();
  return root;
}

TEST(ModelReport, SampleSpaceFiles) {
  testing::TempDir dir;
  // 05_prohorovka is preferred; its 13,000,000-byte space.bin is cut at 12,000,000; 20 other files
  // give 12 entries in central-directory order; no chunk appears.
  std::vector<std::pair<std::string, std::string>> files = {
      {"spaces/05_prohorovka/space.bin", std::string(13'000'000, 's')}};
  for (int i = 0; i < 20; ++i) files.emplace_back(fmt::format("spaces/05_prohorovka/f{:02}.bin", i), "f");
  files.emplace_back("spaces/aa_first/space.bin", "aa");
  const fs::path game = terrain_game(dir / "a", {"aa_first", "05_prohorovka"}, files);
  auto index = maps::load_space_index(game);
  ASSERT_TRUE(index.ok());
  const auto sampled = sample_space_files(space_maps(*index.value()));
  ASSERT_EQ(sampled.size(), 12u);
  EXPECT_EQ(sampled[0].first, "spaces/05_prohorovka/space.bin");
  EXPECT_EQ(sampled[0].second.size(), kMaxSpaceFileBytes);
  // After space.bin come f00 to f10, which fill the twelve places; f11 to f19 are left out.
  for (std::size_t i = 1; i < sampled.size(); ++i)
    EXPECT_EQ(sampled[i].first, fmt::format("spaces/05_prohorovka/f{:02}.bin", i - 1));

  // None of the preferred maps: the first key in byte order.
  const fs::path other = terrain_game(dir / "b", {"zz_last", "aa_first"},
                                      {{"spaces/aa_first/space.bin", "aa"}, {"spaces/zz_last/space.bin", "zz"}});
  auto other_index = maps::load_space_index(other);
  ASSERT_TRUE(other_index.ok());
  // The package was written with zz_last first, so picking aa_first shows that the key order
  // decides and not the order of the files.
  const auto first = sample_space_files(space_maps(*other_index.value()));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], (std::pair<std::string, std::string>{"spaces/aa_first/space.bin", "aa"}));
  EXPECT_TRUE(sample_space_files({}).empty());
}

TEST(ModelReport, TheArchiveInDownloads) {
  testing::TempDir dir;
  const fs::path game = dir / "game";
  {
    testing::GameInstall install(game);
    testing::add_fixture_tank(install);
    testing::add_terrain_chunks(install, "01_karelia", 0, 2, 16, [](double, double) { return 5000; });
    install.packaged("spaces/01_karelia/space.bin", "space", "terrain.pkg");
    // A damaged chunk: the terrain section reports it, nothing fails.
    install.packaged("spaces/01_karelia/00000000o.cdata_processed", "not a zip", "terrain_broken.pkg");
    // Hostile and repeated names, and more selectable files than are copied.
    install.packaged("vehicles/poland/Pl21_CS_63/collision/a\\..\\b.model", "hostile", "odd.pkg");
    install.packaged("vehicles/poland/Pl21_CS_63/collision/c:x.visual", "colon", "odd.pkg");
    // Together with the two odd names above and the fixture's own files, these exceed
    // kMaxCopiedFiles, so the limit has to cut the selection.
    for (int i = 0; i < 31; ++i) {
      install.packaged(fmt::format("vehicles/poland/Pl21_CS_63/collision/x{:02}.model", i), "m", "odd.pkg");
    }
    install.write();
  }
  // The same name again in a second package (sorted after odd.pkg), stored uncompressed.
  testing::write_zip(game / "res/packages/zz.pkg", {{"vehicles/poland/Pl21_CS_63/collision/x00.model", "second"}});
  const fs::path downloads = dir / "home/Downloads";
  auto index = maps::load_space_index(game);
  ASSERT_TRUE(index.ok());
  const std::string terrain = maps::terrain_diagnostics(game);
  auto path = model_diagnostics_report(game, testing::kFixtureTankId, downloads, terrain, space_maps(*index.value()));
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(path.value(), downloads / "vantrel-model-diagnostics-5265.zip");
  // The Downloads folder did not exist before the call. It is created and holds the archive alone,
  // with no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 1);
  const auto names = entry_names(path.value());
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "report.txt");
  // A set drops repeats, so equal sizes mean that no entry name occurs twice, although x00.model
  // is in two packages.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  EXPECT_EQ(count_prefix(names, "files/"), kMaxCopiedFiles);
  // The terrain package also holds chunks, but only space.bin is taken from it as a sample.
  EXPECT_EQ(count_prefix(names, "space/"), 1u);
  EXPECT_NE(std::find(names.begin(), names.end(), "space/spaces__01_karelia__space.bin"), names.end());
  for (const std::string& n : names) {
    EXPECT_EQ(n.find('\\'), std::string::npos) << n;
    EXPECT_EQ(n.find(':'), std::string::npos) << n;
    if (n.starts_with("files/")) {
      // The search starts at 6, the length of "files/", so a further slash would mean a nested
      // folder.
      EXPECT_EQ(n.find('/', 6), std::string::npos) << n;
    }
  }
  // The first local header (report.txt): DEFLATE (8), time 00:00:00, date 1980-01-01 (0x21).
  const std::string zip_bytes = testing::read_file(path.value());
  ASSERT_GT(zip_bytes.size(), 14u);
  // ZIP header fields are little-endian. The mask is needed because char may be signed, and a byte
  // of 0x80 or more would otherwise turn negative.
  const auto u16 = [&](std::size_t o) { return (zip_bytes[o] & 0xff) | ((zip_bytes[o + 1] & 0xff) << 8); };
  EXPECT_EQ(zip_bytes.substr(0, 4), "PK\x03\x04");
  EXPECT_EQ(u16(8), 8);
  EXPECT_EQ(u16(10), 0);
  // The date packs years since 1980 from bit 9, the month from bit 5 and the day below: 0 + 32 + 1
  // = 33, or 0x21. A fixed date keeps the time of writing out of the archive.
  EXPECT_EQ(u16(12), 0x21);
  auto archive = ZipArchive::open(path.value());
  ASSERT_TRUE(archive.ok());
  auto report = archive.value().read(0);
  ASSERT_TRUE(report.ok());
  EXPECT_NE(report.value().find("\nTerrain:"), std::string::npos);
  // The package itself is a readable ZIP with one entry; only the chunk inside it is damaged, so
  // it is listed like any other.
  EXPECT_NE(report.value().find("terrain_broken.pkg (0 MB, 1 files, 0 under vehicles/)"), std::string::npos);
  const auto x00 = archive.value().find("files/vehicles__poland__Pl21_CS_63__collision__x00.model");
  ASSERT_TRUE(x00);
  EXPECT_EQ(archive.value().read(*x00).value(), "m");  // the first package's copy

  // A selected file whose data fails its checksum fails the request; the earlier archive stays.
  const std::string before = testing::read_file(path.value());
  std::string bytes = testing::read_file(game / "res/packages/zz.pkg");
  // The file is stored uncompressed, so its text can be found in the package's bytes. Changing one
  // letter breaks the checksum but leaves the package's directory readable.
  const auto data = bytes.find("second");
  ASSERT_NE(data, std::string::npos);
  bytes[data] = 'S';
  testing::write_file(game / "res/packages/zz.pkg", bytes);
  // Of files with the same name, the first package's copy is used. As aa.pkg sorts before odd.pkg,
  // the damaged x00.model is now the one selected; in zz.pkg alone it would be passed over.
  testing::write_file(game / "res/packages/aa.pkg", testing::read_file(game / "res/packages/zz.pkg"));
  auto failed = model_diagnostics_report(game, testing::kFixtureTankId, downloads, terrain, space_maps(*index.value()));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "Invalid checksum");
  // The earlier archive must match byte for byte, so a failed request may not open it for writing
  // before all the selected files have been read. The count below shows that no partial file is
  // left either.
  EXPECT_EQ(testing::read_file(path.value()), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace vantrel::armour
