// The `film_data` command: its answer on a fresh home through the command tool, on the real
// replays after an import (the 2024 battle of another mode left out, the left-early battle
// counted), and a failure that aborts the bundle and leaves nothing in the view cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/state.h"
#include "tests/app/helpers.h"
#include "tests/support/invoke.h"
#include "tests/support/real_import.h"
#include "tests/support/stats_fixture.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

TEST(FilmCommand, AFreshHomeAnswersTheEmptyBundle) {
  TempDir home, io;
  const std::vector<std::string> env = {"HOME=" + home.str()};
  const Outcome film = run_invoke({"film_data"}, env, io);
  ASSERT_EQ(film.exit_code, 0) << film.err;
  const Json f = Json::parse(film.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : f.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"armor",       "bands",     "battles", "career",  "crew",     "damage",
                                            "damage_bins", "days",      "dve",     "fatigue", "hits",     "hours",
                                            "last_day",    "map_count", "map_wr",  "maps",    "montage",  "name",
                                            "pens",        "recent",    "shots",   "stats",   "survival", "tanks"}));
  EXPECT_EQ(f["battles"], 0);
  EXPECT_EQ(f["damage_bins"], Json(std::vector<int>(16, 0)));
  ASSERT_EQ(f["bands"].size(), 7u);
  for (const Json& band : f["bands"]) EXPECT_EQ(band["n"], 0);
  EXPECT_EQ(f["survival"], Json(std::vector<double>(21, 0.0)));
  EXPECT_EQ(f["last_day"], "");
  EXPECT_EQ(f["career"], nullptr);
  EXPECT_EQ(f["recent"], nullptr);
  const Outcome armor = run_invoke({"armor", R"({"filter":{"bonus_types":[1]}})"}, env, io);
  ASSERT_EQ(armor.exit_code, 0) << armor.err;
  EXPECT_EQ(f["armor"], Json::parse(armor.out)["received"]);
}

TEST(FilmCommand, TheRealReplaysCountTheirRandomBattles) {
  if (real_replays_dir().empty()) GTEST_SKIP() << real_replays_skip_reason();
  TempDir dir;
  const fs::path db_path = dir.path() / "vantrel.db";
  import_real_replays(db_path, dir.path() / "replays", {real_replays_dir()});
  app::App a;
  register_bare_state(a, db_path, 1);
  auto film = [&] {
    const app::CommandReply r = call(a, "film_data", Json(nullptr));
    EXPECT_FALSE(r.is_error()) << r.error;
    return r.is_error() ? Json() : Json::parse(r.json);
  };
  Json f = film();
  // The 1.16 and 1.18 battles and the 1.18 battle left early; the 2024 battle is of bonus type 13.
  EXPECT_EQ(f["battles"], 3);
  EXPECT_EQ(f["last_day"], "2022-11-07");
  EXPECT_EQ(f["days"].size(), 3u);
  EXPECT_GT(f["damage"].get<double>(), 4114 + 5402 - 1);

  const fs::path older = real_replays_dir().parent_path() / "replays-older";
  if (!fs::is_directory(older)) return;
  import_real_replays(db_path, dir.path() / "replays", {older});
  f = film();
  EXPECT_EQ(f["battles"], 6);
  EXPECT_EQ(f["last_day"], "2022-11-07");
  // The older battles' days come first, in calendar order.
  ASSERT_EQ(f["days"].size(), 6u);
  for (std::size_t i = 1; i < f["days"].size(); ++i) {
    EXPECT_LT(f["days"][i - 1][0].get<std::string>(), f["days"][i][0].get<std::string>());
  }
  EXPECT_TRUE(f["days"].front()[0].get<std::string>().starts_with("2016-06-"));
}

TEST(FilmCommand, AnAbortedBundleAnswersItsMessageAndIsNotCached) {
  StatsDb store;
  StoredBattle b;
  b.arena_id = "1";
  store.battle(b);
  // The recorded routes cannot be read: the map sections fail.
  store.sql("DROP TABLE tracks");
  store.sql("CREATE VIEW tracks AS SELECT arena_id, data FROM lost_tracks");
  app::App a;
  app::AppState& state = register_bare_state(a, store.path(), 1);
  for (int i = 0; i < 2; ++i) {
    const app::CommandReply r = call(a, "film_data", Json(nullptr));
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(r.error, "no such table: main.lost_tracks");
  }
  std::lock_guard lock(state.view_cache.lock);
  EXPECT_FALSE(state.view_cache.cache.entries.contains("film_data:null"));
  EXPECT_EQ(state.view_cache.computed["film_data"], 2u);
}

}  // namespace
}  // namespace vantrel::testing
