// The privacy commands through vantrel-invoke on a fresh HOME with the real replays imported, and
// the clean-up's effect on the view cache in a started program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/util/json.h"
#include "tests/app/helpers.h"
#include "tests/app/invoke_home.h"
#include "tests/app/started_app.h"
#include "tests/support/invoke.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::Outcome;
using testing::TempDir;

// Checks what the privacy report, the name search and the clean-up answer, and what the clean-up
// does to stored rows and cached views. The first fixture runs each command through the tool on
// one home, so imports and settings carry over from call to call within a test. The second keeps
// one app running, because the view cache can only be watched inside a living program. Tests that
// need real replays skip themselves when there are none.
class PrivacyCommands : public testing::InvokeHome {
 protected:
  // Returns the first hit with that label, or a JSON null when there is none, so callers check
  // is_object before they read fields of a hit that may be missing.
  static Json hit(const Json& answer, const std::string& where) {
    for (const Json& h : answer["hits"]) {
      if (h["where"] == where) return h;
    }
    return nullptr;
  }
};

TEST_F(PrivacyCommands, TheRealReplaysTheirRecordersAndAName) {
  const fs::path real = testing::real_replays_dir();
  if (real.empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  import_from(real, "replays");
  // The app id is a marker that must not turn up in any output, and a key made only of spaces has
  // to count as "not set".
  call({"save_settings", R"({"values":{"wg_app_id":"SENTINEL-APP-77aa","tomato_key":"   "}})"});

  // Uses run instead of call because the raw text of both output streams is searched for the
  // marker before anything is parsed.
  const Outcome raw = run({"privacy_report"});
  ASSERT_EQ(raw.exit_code, 0) << raw.err;
  EXPECT_EQ(raw.out.find("SENTINEL-APP-77aa"), std::string::npos);
  EXPECT_EQ(raw.err.find("SENTINEL-APP-77aa"), std::string::npos);
  const Json report = Json::parse(raw.out);
  EXPECT_EQ(report["keys"], R"({"tomato_key":"not set","wargaming_app_id":"set"})"_json);
  EXPECT_EQ(report["identity"]["replay_recorders"].size(), 4u);
  EXPECT_EQ(report["stored"]["tomato_battles"], 0);
  EXPECT_GT(report["stored"]["other_players_in_battles"].get<std::int64_t>(), 60);
  const Json w = report["warnings"];
  // Searched for in the list instead of compared with the whole of it, so other warnings may stand
  // beside this one.
  EXPECT_NE(
      std::find(w.begin(), w.end(),
                Json("3 battle(s) in your database were recorded by 3 other account(s): replays from someone else "
                     "in your replays folder. They count as yours in most pages.")),
      w.end())
      << w.dump(1);

  // The name is trimmed and matched without regard to case: " gravitybomb " is echoed as
  // "gravitybomb" and finds "GravityBomb".
  const Json found = call({"privacy_find", R"({"name":" gravitybomb "})"});
  EXPECT_EQ(found["name"], "gravitybomb");
  EXPECT_EQ(found["found"], true);
  const Json own = hit(found, "database: battles.player_name");
  ASSERT_TRUE(own.is_object()) << found.dump(1);
  EXPECT_EQ(own["rows"], 1);
  ASSERT_EQ(own["examples"].size(), 1u);
  EXPECT_EQ(own["examples"][0]["recorded_by"], "GravityBomb");
  // Arena ids are given as strings. This one is above 2^53, so a reader that keeps JSON numbers as
  // doubles would lose its last digits.
  EXPECT_EQ(own["examples"][0]["arena_id"], "88846021570415095");
  EXPECT_EQ(own["examples"][0]["file"], "20221107_2010_ussr-R119_Object_777_112_eiffel_tower_ctf.wotreplay");
  const Json met = hit(found, "database: battle_players.name");
  ASSERT_TRUE(met.is_object()) << found.dump(1);
  EXPECT_GE(met["rows"].get<int>(), 1);
  EXPECT_FALSE(met["examples"].empty());
  const Json replays = hit(found, "replays folder (headers)");
  EXPECT_EQ(replays["rows"], 1);
  EXPECT_EQ(replays["meaning"], "4 replay files checked");
  ASSERT_EQ(replays["examples"].size(), 1u);
  EXPECT_EQ(replays["examples"][0]["recorded_by"], "GravityBomb");
  EXPECT_EQ(replays["examples"][0]["as"], "the player who recorded it");

  // The older replays too, set as the replays folder: the account in use is the one that recorded
  // two of them.
  const fs::path older = testing::older_replays_dir();
  // Skips only what follows; the checks on the first set of replays have already run.
  if (older.empty() || !fs::exists(older)) GTEST_SKIP() << "no older replays here";
  import_from(older, "older");
  const Json settings = call({"get_settings"});
  ASSERT_TRUE(settings["account"].is_object()) << settings.dump(1);
  EXPECT_EQ(settings["account"]["name"], "Lieutenant_Peter") << settings["account"].dump();
  // Four battles from the first folder and three from the older one make seven; two belong to the
  // account now in use, which leaves five by others.
  const Json w2 = call({"privacy_report"})["warnings"];
  EXPECT_NE(
      std::find(w2.begin(), w2.end(),
                Json("5 battle(s) in your database were recorded by 5 other account(s): replays from someone else "
                     "in your replays folder. They count as yours in most pages.")),
      w2.end())
      << w2.dump(1);
  // Three files and not seven: the header search reads the replays folder set now, not those
  // imported earlier.
  const Json peter = hit(call({"privacy_find", R"({"name":"lieutenant_peter"})"}), "replays folder (headers)");
  EXPECT_EQ(peter["meaning"], "3 replay files checked");
  int recording = 0;
  for (const Json& e : peter["examples"]) recording += e["as"] == "the player who recorded it";
  EXPECT_EQ(recording, 2) << peter.dump(1);
}

TEST_F(PrivacyCommands, ArgumentsAndTheShortName) {
  // Four characters as typed, but only two once the spaces are trimmed, so it is under the minimum
  // of three.
  Outcome r = run({"privacy_find", R"({"name":" ab "})"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(testing::error_line(r), "Type at least 3 characters.");
  // Unlike the name, this argument is not trimmed, and the leading space makes it an unknown
  // choice.
  r = run({"privacy_cleanup", R"({"what":" identity"})"});
  EXPECT_EQ(testing::error_line(r), "Unknown clean-up.");
  r = run({"privacy_cleanup", "{}"});
  EXPECT_EQ(testing::error_line(r),
            "invalid args `what` for command `privacy_cleanup`: command privacy_cleanup missing required key what");
  EXPECT_EQ(call({"privacy_cleanup", R"({"what":"online"})"}), R"({"removed":0})"_json);
}

class PrivacyCleanupCache : public testing::StartedApp {};

TEST_F(PrivacyCleanupCache, OnlyASuccessfulCleanupEmptiesTheViewCache) {
  // Called for its side effect: the answer is put in the view cache under "data_health:null", the
  // entry the later checks watch.
  auto health = testing::call_json(*app, "data_health", "{}");
  ASSERT_FALSE(health.is_error()) << health.error;
  ASSERT_EQ(cache_keys().count("data_health:null"), 1u);

  auto unknown = testing::call_json(*app, "privacy_cleanup", R"({"what":" identity"})");
  EXPECT_EQ(unknown.error, "Unknown clean-up.");
  EXPECT_EQ(cache_keys().count("data_health:null"), 1u);

  // The trigger makes any delete from account_snapshots fail, which gives the identity clean-up a
  // database error to run into.
  exec(
      "INSERT INTO cache(key, ts, value) VALUES('wg:clan', 1, '{}');"
      "INSERT INTO account_snapshots(ts) VALUES(1);"
      "CREATE TRIGGER keep BEFORE DELETE ON account_snapshots BEGIN SELECT RAISE(ABORT, 'snapshots are kept'); END;");
  auto failed = testing::call_json(*app, "privacy_cleanup", R"({"what":"identity"})");
  EXPECT_EQ(failed.error, "snapshots are kept");
  EXPECT_EQ(cache_keys().count("data_health:null"), 1u);
  // The stored row is still there after the failure, so a failed clean-up leaves neither
  // half-deleted data nor an emptied view cache.
  EXPECT_EQ(rows("SELECT key FROM cache"), std::vector<std::string>{"wg:clan"});

  auto done = testing::call_json(*app, "privacy_cleanup", R"({"what":"online"})");
  ASSERT_FALSE(done.is_error()) << done.error;
  // The one row removed is "wg:clan". The trigger and its snapshot are still in place, so success
  // also shows that this clean-up deletes no snapshots.
  EXPECT_EQ(Json::parse(done.json), R"({"removed":1})"_json);
  EXPECT_TRUE(cache_keys().empty());
}

}  // namespace
}  // namespace vantrel
