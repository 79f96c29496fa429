// model_diagnostics through vantrel-invoke on a fresh HOME (USERPROFILE unset): the archive in
// $HOME/Downloads with its report, sample space files and the tank's game files, replaced by a
// second request; the refusals before any work.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/util/json.h"
#include "core/util/zip.h"
#include "tests/support/chunk_writer.h"
#include "tests/support/invoke.h"
#include "tests/support/tank_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::error_line;
using testing::Outcome;
using testing::TempDir;

// Builds a small game installation, asks for a tank's diagnostics through the command-line tool
// and opens the resulting archive to check its entries. The three temporary folders keep the
// program's home, the tool's input and output and the game apart. A call to write_game has to come
// before any request that should succeed, since it also stores the replays folder through
// save_settings, and later calls find that setting again because they get the same HOME. The
// second test depends on the opposite order and asks once before the game exists.
class ModelDiagnosticsCommand : public ::testing::Test {
 protected:
  fs::path game() const { return dir / "World_of_Tanks"; }
  fs::path downloads() const { return home.path() / "Downloads"; }
  Outcome invoke(std::vector<std::string> args) { return run_invoke(args, {"HOME=" + home.str()}, io); }
  void write_game() {
    testing::GameInstall install(game());
    testing::add_fixture_tank(install);
    testing::add_terrain_chunks(install, "05_prohorovka", 0, 2, 16, [](double, double) { return 1000; });
    // One million bytes more than the 12,000,000 the test reads back, so the copy in the archive
    // has to be cut.
    install.packaged("spaces/05_prohorovka/space.bin", std::string(13'000'000, 'b'), "terrain.pkg");
    // Fourteen small files, extra00.xml to extra13.xml, together with space.bin are already more
    // than the 12 space entries the archive may hold.
    for (int i = 0; i < 14; ++i)
      install.packaged(fmt::format("spaces/05_prohorovka/extra{:02}.xml", i), "x", "terrain.pkg");
    install.write();
    fs::create_directories(game() / "replays");
    // The game folder is found from the replays folder, so this one setting is enough to point the
    // program at the generated installation.
    Outcome saved = invoke({"save_settings", Json{{"values", {{"replay_dir", (game() / "replays").string()}}}}.dump()});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
  }
  TempDir home, io, dir;
};

TEST_F(ModelDiagnosticsCommand, WritesTheArchiveIntoDownloadsAndReplacesIt) {
  write_game();
  const fs::path expected = downloads() / "vantrel-model-diagnostics-5265.zip";
  // The second round meets the archive of the first under the same name and must pass the same
  // checks.
  for (int round = 0; round < 2; ++round) {
    Outcome r = invoke({"model_diagnostics", R"({"tankId":5265})"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out), expected.string());
    auto archive = ZipArchive::open(expected);
    ASSERT_TRUE(archive.ok());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < archive.value().entry_count(); ++i) names.emplace_back(archive.value().entry_name(i));
    ASSERT_FALSE(names.empty());
    // The report has to be the first entry; the read of entry 0 further down relies on it.
    EXPECT_EQ(names[0], "report.txt");
    std::size_t space = 0, files = 0;
    for (const std::string& n : names) {
      if (n.starts_with("space/")) {
        ++space;
        // Processed terrain chunks are in the game but may not use up any of the 12 sample places.
        EXPECT_FALSE(n.ends_with(".cdata_processed")) << n;
      }
      if (n.starts_with("files/")) ++files;
    }
    EXPECT_EQ(space, 12u);
    EXPECT_GT(files, 0u);
    // Entry names are flattened: the slashes of spaces/05_prohorovka/space.bin become "__" behind
    // the "space/" prefix. The tank's files follow the same rule under "files/".
    const auto bin = archive.value().find("space/spaces__05_prohorovka__space.bin");
    ASSERT_TRUE(bin);
    EXPECT_EQ(archive.value().read(*bin).value().size(), 12'000'000u);
    EXPECT_TRUE(archive.value().find("files/scripts__item_defs__vehicles__poland__Pl21_CS_63.xml"));
    EXPECT_TRUE(archive.value().find("files/vehicles__poland__Pl21_CS_63__collision_client__Hull.model"));
    const std::string report = archive.value().read(0).value();
    EXPECT_TRUE(report.starts_with("Vantrel model diagnostics\ntank_id: 5265\ntag: poland:Pl21_CS_63\n")) << report;
    EXPECT_NE(report.find("\nTerrain:"), std::string::npos) << report;
    // One item in the folder after each round means that the old archive was replaced and no
    // temporary file stayed behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads()), fs::directory_iterator()), 1);
  }
}

TEST_F(ModelDiagnosticsCommand, RefusalsBeforeAnyWork) {
  // No replays folder: the game-folder message comes first, even without battles.
  Outcome none = invoke({"model_diagnostics", R"({"tankId":null})"});
  EXPECT_NE(none.exit_code, 0);
  EXPECT_EQ(error_line(none), "Set your replays folder in Settings first (the game folder is found from it).");
  write_game();
  // With the game in place and no tankId, the request gets as far as looking for a battle, and the
  // fresh database has none.
  Outcome no_rows = invoke({"model_diagnostics", "{}"});
  EXPECT_NE(no_rows.exit_code, 0);
  EXPECT_EQ(error_line(no_rows), "Query returned no rows");
  Outcome bad = invoke({"model_diagnostics", R"({"tankId":1.5})"});
  EXPECT_EQ(error_line(bad),
            "invalid args `tankId` for command `model_diagnostics`: invalid type: floating point `1.5`, expected i64");
  // None of the three refusals may have made the Downloads folder, which the fresh home lacks.
  EXPECT_FALSE(fs::exists(downloads()));
}

}  // namespace
}  // namespace vantrel
