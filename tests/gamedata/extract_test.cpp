/*
 * Runs the extraction of game data against temporary folders, from the models stage alone up to
 * the whole job, and checks the file counter. Model builders are lambdas that return fixed JSON or
 * errors, so the outcome for each tank id is known beforehand. Progress arrives through a callback
 * as JSON events, which the tests collect and compare with the returned counts and the files on
 * disk. The whole job runs minimaps before models and ends with a "done" event, and its database
 * file is opened separately by the test and by the job.
 */
#include <gtest/gtest.h>

#include "core/db/database.h"
#include "core/db/tanks.h"
#include "core/gamedata/extract.h"
#include "tests/support/game_install_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel::gamedata {
namespace {

using testing::GameInstall;
using testing::read_file;
using testing::solid_rgba_dds;
using testing::TempDir;
using testing::write_file;

// A model is written only if its errors and warnings are both empty or absent. Ids 1 and 2 pass, 5
// is already on disk, and 3, 4, 6 and 7 are counted as errors.
TEST(ModelsStage, WritesCompleteModelsOnlyAndNamesWhatWentWrong) {
  TempDir dir;
  const auto models = dir / "game" / "models4";
  write_file(models / "5.json", "{}");
  const ArmourModelBuilder builder = [](const std::filesystem::path&, std::int64_t id) -> Result<Json> {
    switch (id) {
      case 1: return Json{{"tag", "R01"}, {"errors", Json::array()}, {"warnings", Json::array()}, {"parts", 3}};
      case 2: return Json{{"tag", "R02"}};
      case 3: return Error("could not load any part (2 tried): hull").context("tank 3 failed");
      case 4: return Json{{"tag", "R04"}, {"errors", Json::array()}, {"warnings", {"thin armour", "x"}}};
      case 6: return Json{{"errors", {7, "second"}}, {"warnings", {"w"}}};
      case 7: return Json{{"tag", "R07"}, {"errors", {7}}, {"warnings", {8}}};
      // Id 5 would land here. Its absence from the error list shows that an existing file is
      // noticed before the builder is called.
      default: return Error("should not be built");
    }
  };
  std::vector<Json> events;
  auto counts = run_models_stage({1, 2, 3, 4, 5, 6, 7}, dir / "gamefolder", models, builder,
                                 [&](const Json& e) { events.push_back(e); });
  ASSERT_TRUE(counts.ok()) << counts.error().to_string();
  // A failed build is reported with its outermost context only, "tank 3 failed", without the cause
  // beneath it. An incomplete one names the tag, or "?" without one, and a text from its lists; id
  // 7 has only numbers there, so nothing follows the colon.
  EXPECT_EQ(counts->to_json(), Json::parse(R"({"added":2,"already":1,"error_count":4,"errors":[
      "3: tank 3 failed","4 (R04): incomplete: thin armour","6 (?): incomplete: w","7 (R07): incomplete: "]})"));
  EXPECT_EQ(read_file(models / "1.json"), R"({"errors":[],"parts":3,"tag":"R01","warnings":[]})");
  EXPECT_EQ(read_file(models / "2.json"), R"({"tag":"R02"})");
  EXPECT_EQ(read_file(models / "5.json"), "{}");
  // Leaving no file matters for the next run: a file that exists counts as already done, so a
  // partial model on disk would not be built again.
  EXPECT_FALSE(std::filesystem::exists(models / "4.json"));
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[0], (Json{{"stage", "models"}, {"done", 0}, {"total", 7}}));
  // An event goes out before each tank and carries the number already handled, so seven tanks end
  // at 6 of 7. Skipped and failed tanks have their events too.
  EXPECT_EQ(events[6], (Json{{"stage", "models"}, {"done", 6}, {"total", 7}}));

  // Without a builder the stage creates the folder and reports zeros.
  auto none = run_models_stage({1, 2}, dir / "gamefolder", dir / "other" / "models4", nullptr, nullptr);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->to_json(), Json::parse(R"({"added":0,"already":0,"error_count":0,"errors":[]})"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "other" / "models4"));
}

TEST(GameDataJob, RunsTheStagesInOrderWithTheirEvents) {
  TempDir dir;
  GameInstall game(dir / "World_of_Tanks");
  // Only 01_a has an arena definition, but all three spaces have a map image, and the minimaps
  // stage below handles all three.
  game.version("<version.xml>v</version.xml>")
      .packaged("scripts/item_defs/vehicles/ussr/list.xml", "<list.xml><R01><id>1</id></R01></list.xml>")
      .packaged("scripts/arena_defs/01_a.xml",
                "<01_a.xml><boundingBox><bottomLeft>0 0</bottomLeft><upperRight>1 1</upperRight></boundingBox></01_a.xml>")
      .packaged("spaces/01_a/mmap.dds", solid_rgba_dds(1, 1, 1, 1, 1, 255))
      .packaged("spaces/02_b/mmap.dds", solid_rgba_dds(1, 1, 2, 2, 2, 255))
      .packaged("spaces/03_c/mmap.dds", solid_rgba_dds(1, 1, 3, 3, 3, 255));
  game.write();
  {
    // Creates the database file. The inner scope closes this connection before the job opens its
    // own.
    auto conn = db::open_database((dir / "vantrel.db").string());
    ASSERT_TRUE(conn.ok());
  }

  GameDataJob job;
  job.db_path = dir / "vantrel.db";
  job.game_folder = game.root();
  job.tank_ids = {273, 17};
  job.maps_folder = dir / "Vantrel" / "maps";
  job.data_dir = dir / "Vantrel" / "game";
  job.build_model = [](const std::filesystem::path&, std::int64_t id) -> Result<Json> {
    return Json{{"tag", fmt::format("t{}", id)}};
  };
  std::vector<Json> events;
  auto summary = extract_game_data_job(job, [&](const Json& e) { events.push_back(e); });
  ASSERT_TRUE(summary.ok()) << summary.error().to_string();
  EXPECT_EQ(summary->to_json(), Json::parse(R"({
      "minimaps":{"added":3,"already":0,"error_count":0,"errors":[]},
      "models":{"added":2,"already":0,"error_count":0,"errors":[]}})"));
  // Compared as compact text, so the order of events and their exact fields both count: minimap
  // events carry an "item", model events do not.
  std::vector<std::string> seen;
  for (const auto& e : events) seen.push_back(to_compact(e));
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"({"done":0,"item":"01_a","stage":"minimaps","total":3})",
                      R"({"done":1,"item":"02_b","stage":"minimaps","total":3})",
                      R"({"done":2,"item":"03_c","stage":"minimaps","total":3})",
                      R"({"done":0,"stage":"models","total":2})",
                      R"({"done":1,"stage":"models","total":2})",
                      R"({"stage":"done"})",
                  }));
  // The lists step ran on its own connection.
  EXPECT_TRUE(std::filesystem::exists(job.data_dir / "arenas.json"));
  auto conn = db::open_database((dir / "vantrel.db").string());
  // The single row is R01 from list.xml. The job's tank_ids, 273 and 17, choose which models to
  // build and add no rows.
  EXPECT_EQ(db::load_tanks(**conn)->size(), 1u);

  // A second run skips what is present, also with overwrite for the models.
  job.overwrite = true;
  // Emptied so that the count below covers the second run alone: three minimaps, two models and
  // the final event make 6.
  events.clear();
  auto again = extract_game_data_job(job, [&](const Json& e) { events.push_back(e); });
  ASSERT_TRUE(again.ok());
  // With overwrite set, the minimaps are made again and count as added, while the two model files
  // are left as they are.
  EXPECT_EQ(again->minimaps.added, 3u);
  EXPECT_EQ(again->models.already, 2u);
  EXPECT_EQ(events.size(), 6u);
}

// The database path is unusable in both runs. Only the missing packages folder makes the job fail,
// and it does so before the first event.
TEST(GameDataJob, FailsWithoutPackagesAndWhenTheDatabaseCannotOpenGoesOn) {
  TempDir dir;
  GameDataJob job;
  job.db_path = dir / "no" / "such" / "folder" / "vantrel.db";
  job.game_folder = dir / "nothing";
  job.maps_folder = dir / "maps";
  job.data_dir = dir / "game";
  std::vector<Json> events;
  auto failed = extract_game_data_job(job, [&](const Json& e) { events.push_back(e); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), "No such file or directory");
  EXPECT_TRUE(events.empty());

  std::filesystem::create_directories(job.game_folder / "res" / "packages");
  // An empty packages folder is enough to succeed. There are no spaces and no tank ids, so "done"
  // is the only event, and the models folder is created all the same.
  auto empty = extract_game_data_job(job, [&](const Json& e) { events.push_back(e); });
  ASSERT_TRUE(empty.ok()) << empty.error().to_string();
  EXPECT_EQ(empty->minimaps.added + empty->models.added, 0u);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Json{{"stage", "done"}}));
  EXPECT_TRUE(std::filesystem::is_directory(job.data_dir / "models4"));
}

TEST(CountFilesByExtension, ExactExtensionsOfEveryKindOfEntry) {
  TempDir dir;
  for (const char* name : {"a.png", "b.webp", "c.jpg", "d.jpeg", "e.PNG", ".png", "f.json", "g.tar.png"})
    write_file(dir / "maps" / name, "x");
  std::filesystem::create_directories(dir / "maps" / "h.png");
  // The five are a.png, b.webp, c.jpg, g.tar.png and the directory h.png. The name ".png" counts
  // as a stem without extension, "e.PNG" differs in case, and "jpeg" is not in the list.
  EXPECT_EQ(count_files_by_extension(dir / "maps", {"png", "webp", "jpg"}), 5u);
  write_file(dir / "models4" / "1.json", "{}");
  write_file(dir / "models4" / "2.json.tmp", "{}");
  std::filesystem::create_directories(dir / "models4" / "3.json");
  // 1.json and the directory 3.json count; 2.json.tmp has the extension "tmp", so a half-written
  // file is left out.
  EXPECT_EQ(count_files_by_extension(dir / "models4", {"json"}), 2u);
  EXPECT_EQ(count_files_by_extension(dir / "missing", {"json"}), 0u);
}

}  // namespace
}  // namespace vantrel::gamedata
