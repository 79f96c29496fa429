// The three classification commands: the list on a fresh home and on stored battles, the user's
// corrections and season tiers with the view cache, bad arguments, failed writes, and the list on
// the real replay files.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/state.h"
#include "core/db/settings.h"
#include "core/maneuvers/verdict.h"
#include "tests/app/helpers.h"
#include "tests/support/invoke.h"
#include "tests/support/real_import.h"
#include "tests/support/skirmish_fixture.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::Skirmish;

// Falls inside the season of 8 to 24 November 2026, so battles on this day are measured against
// its tier 11.
constexpr std::int64_t kSkirmishDay = 1794312000;  // 2026-11-10 12:00 UTC
// The fixture's default clock. The November season still counts as current then, since a season
// stays current after its last day.
constexpr std::int64_t kDecember = 1797465600;     // 2026-12-17, after the last season

// Runs the commands in an app on the store's database file, which the tests fill and read through
// a connection of their own. The first invoke builds the app, so the clock value has to be set
// before it; a later change has no effect.
class ClassifyCommands : public ::testing::Test {
 protected:
  // Turns an error reply into an object with the key error, so a test reads the text like any
  // other field.
  Json invoke(const std::string& command, const std::string& args = "{}") {
    if (!app) {
      app = std::make_unique<app::App>(std::make_shared<app::ManualClock>(now));
      testing::register_bare_state(*app, store.path(), 1);
    }
    auto reply = testing::call_json(*app, command, args);
    if (reply.is_error()) return Json{{"error", reply.error}};
    return Json::parse(reply.json);
  }
  // Counts how often the view was worked out instead of answered from the cache. It reads under
  // the cache's lock and gives 0 while no app exists.
  std::uint64_t computed(const std::string& command) {
    app::AppState* state = app ? app::lookup_app_state(*app) : nullptr;
    if (!state) return 0;
    std::lock_guard lock(state->view_cache.lock);
    return state->view_cache.computed[command];
  }
  // Empty until the setting is first written, which tells a tier never stored from one stored as
  // 0.
  std::optional<std::string> tiers_setting() { return db::get_setting(store.conn(), "maneuvers_tiers"); }
  std::int64_t overrides() { return store.conn().query_row("SELECT count(*) FROM mode_overrides")->value().i64(0); }
  // The defaults pass the checks on bonus type and team size; a test overrides one of them to make
  // that check fail.
  void skirmish(const std::string& id, std::int64_t ts, std::int64_t bonus_type = 20, int per_side = 7) {
    Skirmish s;
    s.arena_id = id;
    s.ts = ts;
    s.bonus_type = bonus_type;
    s.players = testing::sides(s, per_side);
    testing::store_skirmish(store, s);
  }
  // The app works on the store's database, so it goes first.
  void TearDown() override { app.reset(); }

  std::int64_t now = kDecember;
  testing::StatsDb store;
  std::unique_ptr<app::App> app;
};

TEST_F(ClassifyCommands, ListsTheNewest400CandidatesWithTheirVerdicts) {
  store.tank(1, "Tier Ten", 10, "heavyTank");
  // Odd numbers get bonus type 20 and even ones 13; both kinds are candidates. Times rise by one
  // second, so s400 is the newest of these.
  for (int i = 0; i < 401; ++i) skirmish("s" + std::to_string(i), kSkirmishDay - 400 + i, i % 2 ? 20 : 13, 0);
  // Newer than the rest, so it would lead the list if bonus type 1 made a candidate.
  skirmish("random", kSkirmishDay + 10, 1, 7);
  Skirmish mate;
  mate.arena_id = "mate";
  mate.ts = kSkirmishDay + 5;
  mate.clan_mates = true;
  mate.account_id = 77;
  mate.players = testing::sides(mate, 7);
  testing::store_skirmish(store, mate);

  const Json list = invoke("maneuvers_classify");
  ASSERT_EQ(list["battles"].size(), 400u) << list;
  EXPECT_EQ(list["battles"][0]["arena_id"], "mate") << "clan mates' battles are listed";
  EXPECT_EQ(list["battles"][0]["players"], 7);
  EXPECT_EQ(list["battles"][0]["why"], "tier 10 tank; Maneuvers November 2026 is tier 11");
  EXPECT_EQ(list["battles"][1]["arena_id"], "s400");
  // Place 0 is mate and place 1 is s400, so place n holds s(401 - n): place 399 is s2, and s1 and
  // s0 drop out.
  EXPECT_EQ(list["battles"][399]["arena_id"], "s2") << "the two oldest of 402 candidates are left out";
  EXPECT_EQ(list["battles"][1]["players"], nullptr) << "a skirmish without player rows";
  EXPECT_EQ(list["battles"][1]["why"], "not a skirmish") << "bonus type 13";
  // This tank misses the season's tier too, yet the reason names the players: bonus type is judged
  // first, then team size, then tier, and the first failure is reported.
  EXPECT_EQ(list["battles"][2]["why"], "0 players per team, not 7");
  EXPECT_EQ(list["battles"][2]["tank"], "Tier Ten");
  EXPECT_EQ(list["battles"][2]["tier"], 10);
  EXPECT_EQ(list["battles"][2]["map"], "Malinovka");
  EXPECT_EQ(list["battles"][2]["result"], "win");
  for (const Json& b : list["battles"]) ASSERT_NE(b["arena_id"], "random");
  EXPECT_EQ(list["current"], "Maneuvers November 2026");
  ASSERT_EQ(list["seasons"].size(), 4u);
  EXPECT_EQ(list["seasons"][3], Json::parse(R"({"from":"2026-11-08","name":"Maneuvers November 2026","tier":11,
                                                 "to":"2026-11-24"})"));
  EXPECT_EQ(list["seasons"][0]["tier"], nullptr);
}

TEST_F(ClassifyCommands, ACorrectionListsARandomBattleAndEmptiesTheCache) {
  skirmish("random", kSkirmishDay, 1, 7);
  EXPECT_EQ(invoke("maneuvers_classify")["battles"], Json::array());
  // A correction alone makes a battle a candidate. The command replies null when it succeeds.
  EXPECT_EQ(invoke("maneuvers_override", R"({"arenaId":"random","maneuvers":true,"note":"ours"})"), nullptr);
  EXPECT_EQ(overrides(), 1);
  const Json row = invoke("maneuvers_classify")["battles"][0];
  EXPECT_EQ(row["arena_id"], "random");
  EXPECT_EQ(row["auto"], false);
  EXPECT_EQ(row["why"], "not a skirmish");
  // Seven a side are stored, but the count stays null for a battle that is not a skirmish.
  EXPECT_EQ(row["players"], nullptr);
  EXPECT_EQ(row["override"], true);
  // The automatic verdict is no and the correction yes; the correction wins.
  EXPECT_EQ(row["maneuvers"], true);
  // One for the empty list and one after the correction. Had the cache been kept, the second call
  // would have repeated the empty list.
  EXPECT_EQ(computed("maneuvers_classify"), 2u);

  // A second correction replaces the first, its note included.
  EXPECT_EQ(invoke("maneuvers_override", R"({"arenaId":"random","maneuvers":false})"), nullptr);
  auto stored = store.conn().query_row("SELECT maneuvers, note FROM mode_overrides WHERE arena_id='random'");
  ASSERT_TRUE(stored.ok() && stored->has_value());
  EXPECT_EQ((**stored)[0].as_i64(), 0);
  // The second call gave no note, so the first one's is cleared.
  EXPECT_TRUE((**stored)[1].is_null());
  // A correction to false keeps the battle listed: what counts is that a correction exists, not
  // its value.
  EXPECT_EQ(invoke("maneuvers_classify")["battles"][0]["maneuvers"], false);

  // Null removes it; removing a missing one is no error and still empties the cache.
  EXPECT_EQ(invoke("maneuvers_override", R"({"arenaId":"random","maneuvers":null})"), nullptr);
  EXPECT_EQ(overrides(), 0);
  // Leaving the key out means the same as null.
  EXPECT_EQ(invoke("maneuvers_override", R"({"arenaId":"never"})"), nullptr);
  EXPECT_EQ(invoke("maneuvers_classify")["battles"], Json::array());
  // The two removals share the one list that follows them, so they add one computation to the
  // three before.
  EXPECT_EQ(computed("maneuvers_classify"), 4u);
  EXPECT_EQ(invoke("maneuvers_classify")["battles"], Json::array());
  EXPECT_EQ(computed("maneuvers_classify"), 4u) << "an unchanged database answers from the cache";
}

TEST_F(ClassifyCommands, SeasonTiersAreKeptBesideEachOther) {
  // Without arguments the command reads the current season. No setting exists yet, so 11 is the
  // season's own tier.
  EXPECT_EQ(invoke("maneuvers_tier"), Json::parse(R"({"season":"Maneuvers November 2026","tier":11})"));
  EXPECT_EQ(tiers_setting(), std::nullopt) << "reading writes nothing";

  // Fills the cache, so that the count further down can show the tier changes emptied it.
  invoke("maneuvers_classify");
  EXPECT_EQ(invoke("maneuvers_tier", R"({"season":"Maneuvers Spring 2026","tier":10})"),
            Json::parse(R"({"season":"Maneuvers Spring 2026","tier":10})"));
  EXPECT_EQ(invoke("maneuvers_tier", R"({"season":"Maneuvers November 2025","tier":6})")["tier"], 6);
  EXPECT_EQ(invoke("maneuvers_tier", R"({"season":"Maneuvers Spring 2026","tier":9})")["tier"], 9);
  // Spring 2026 keeps its last value, 9. The names stand in alphabetical order, not in the order
  // they were stored.
  EXPECT_EQ(tiers_setting(), R"({"Maneuvers November 2025":6,"Maneuvers Spring 2026":9})");
  EXPECT_EQ(invoke("maneuvers_classify")["seasons"][2]["tier"], 9);
  EXPECT_EQ(computed("maneuvers_classify"), 2u);

  // Tier 0 is stored and means any tier; a tier without a season goes to the current one.
  EXPECT_EQ(invoke("maneuvers_tier", R"({"tier":0})"),
            Json::parse(R"({"season":"Maneuvers November 2026","tier":null})"));
  // The 0 has to be stored as such: without an entry the season would fall back to its own tier
  // 11.
  EXPECT_EQ(db::parse_maneuvers_tiers(*tiers_setting())->at("Maneuvers November 2026"), 0);
  EXPECT_EQ(invoke("maneuvers_classify")["seasons"][3]["tier"], nullptr);

  // A season name that would break the setting's text round-trips.
  const std::string odd = R"(Clan "Cup" \ 2026)";
  // The quotes and the backslash need escaping both in these arguments and in the stored setting.
  // The name need not be one of the listed seasons.
  EXPECT_EQ(invoke("maneuvers_tier", Json{{"season", odd}, {"tier", 8}}.dump())["tier"], 8);
  auto parsed = db::parse_maneuvers_tiers(*tiers_setting());
  ASSERT_TRUE(parsed.ok()) << *tiers_setting();
  // November 2025, Spring 2026, November 2026 and the odd name: a new tier leaves the others in
  // place.
  EXPECT_EQ(parsed->size(), 4u);
  EXPECT_EQ(parsed->at(odd), 8);

  // An unparsable setting is replaced.
  store.setting("maneuvers_tiers", "{broken");
  EXPECT_EQ(invoke("maneuvers_tier", R"({"season":"Maneuvers March 2025","tier":7})")["tier"], 7);
  // Nothing can be carried over from broken text, so the new tier stands alone and the four
  // earlier ones are gone.
  EXPECT_EQ(tiers_setting(), R"({"Maneuvers March 2025":7})");
}

TEST_F(ClassifyCommands, NoSeasonBeforeTheFirstOne) {
  // Has to come before the first invoke, which hands it to the app's clock.
  now = 1741435200;  // 2025-03-08
  EXPECT_EQ(invoke("maneuvers_tier")["error"], "No Maneuvers season known.");
  // A tier without a season name has no current season to go to, so it is refused and nothing is
  // stored.
  EXPECT_EQ(invoke("maneuvers_tier", R"({"tier":5})")["error"], "No Maneuvers season known.");
  EXPECT_EQ(tiers_setting(), std::nullopt);
  EXPECT_EQ(invoke("maneuvers_classify")["current"], nullptr);
}

TEST_F(ClassifyCommands, FailedWritesAndBadArgumentsChangeNothing) {
  skirmish("random", kSkirmishDay, 1, 7);
  // The trigger aborts the insert inside the database, so the write fails although the arguments
  // are good, and its message comes back unchanged as the error.
  store.sql(
      "CREATE TRIGGER no_settings BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'settings are locked'); END");
  store.sql(
      "CREATE TRIGGER no_overrides BEFORE INSERT ON mode_overrides BEGIN SELECT RAISE(ABORT, 'no corrections'); END");
  // The one computation that the count at the end allows for.
  invoke("maneuvers_classify");
  EXPECT_EQ(invoke("maneuvers_tier", R"({"season":"Maneuvers Spring 2026","tier":10})")["error"],
            "settings are locked");
  EXPECT_EQ(invoke("maneuvers_override", R"({"arenaId":"random","maneuvers":true})")["error"], "no corrections");
  struct Bad {
    const char* command;
    const char* args;
    const char* error;
  } bad[] = {
      {"maneuvers_override", R"({"arenaId":5})",
       "invalid args `arenaId` for command `maneuvers_override`: invalid type: integer `5`, expected a string"},
      {"maneuvers_override", R"({"maneuvers":true})",
       "invalid args `arenaId` for command `maneuvers_override`: command maneuvers_override missing required key "
       "arenaId"},
      {"maneuvers_override", R"({"arenaId":"random","maneuvers":"yes"})",
       "invalid args `maneuvers` for command `maneuvers_override`: invalid type: string \"yes\", expected a boolean"},
      {"maneuvers_tier", R"({"tier":1.5})",
       "invalid args `tier` for command `maneuvers_tier`: invalid type: floating point `1.5`, expected i64"},
      {"maneuvers_tier", R"({"season":3})",
       "invalid args `season` for command `maneuvers_tier`: invalid type: integer `3`, expected a string"},
  };
  for (const Bad& b : bad) EXPECT_EQ(invoke(b.command, b.args)["error"], b.error) << b.command << " " << b.args;
  // Counted in the tables themselves, because the list below is answered from the cache and could
  // not show a stray row.
  EXPECT_EQ(overrides(), 0);
  EXPECT_EQ(tiers_setting(), std::nullopt);
  EXPECT_EQ(invoke("maneuvers_classify")["battles"], Json::array());
  EXPECT_EQ(computed("maneuvers_classify"), 1u) << "no failed write empties the cache";
}

TEST(ClassifyTool, AFreshHomeAnswersTheSeasonsAndRefusesBadArguments) {
  testing::TempDir home, io;
  // HOME points at an empty directory, so the command starts with nothing stored.
  const std::vector<std::string> env = {"HOME=" + home.str()};
  const testing::Outcome list = testing::run_invoke({"maneuvers_classify"}, env, io);
  ASSERT_EQ(list.exit_code, 0) << list.err;
  const Json j = Json::parse(list.out);
  EXPECT_EQ(j["battles"], Json::array());
  ASSERT_EQ(j["seasons"].size(), 4u);
  EXPECT_EQ(j["seasons"][3]["tier"], 11);
  // The tool has no manual clock here, so the expected season is worked out from the real time and
  // may be missing.
  const auto current = maneuvers::current_maneuvers_season(std::time(nullptr));
  EXPECT_EQ(j["current"], current ? Json(*current) : Json(nullptr));

  const testing::Outcome override_bad = testing::run_invoke({"maneuvers_override", R"({"arenaId":5})"}, env, io);
  EXPECT_EQ(override_bad.exit_code, 1);
  EXPECT_EQ(testing::error_line(override_bad),
            "invalid args `arenaId` for command `maneuvers_override`: invalid type: integer `5`, expected a string");
  const testing::Outcome tier_bad = testing::run_invoke({"maneuvers_tier", R"({"tier":1.5})"}, env, io);
  EXPECT_EQ(tier_bad.exit_code, 1);
  EXPECT_EQ(testing::error_line(tier_bad),
            "invalid args `tier` for command `maneuvers_tier`: invalid type: floating point `1.5`, expected i64");
  // The same answer as before the refused calls, so they left no trace in the list.
  const testing::Outcome again = testing::run_invoke({"maneuvers_classify"}, env, io);
  EXPECT_EQ(Json::parse(again.out), j);
}

// The real replay files imported with their key; the three of older clients beside them when
// `with_older`.
class RealClassify : public ::testing::Test {
 protected:
  // A skip here keeps the test body from running, so the tests need no check of their own.
  // TearDown still runs, with no app to drop.
  void SetUp() override {
    if (testing::real_replays_dir().empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  }
  void TearDown() override { app.reset(); }
  // The newer files first, then the older ones added to the same database.
  Json import_and_list(bool with_older) {
    const fs::path db_path = dir.path() / "db" / "vantrel.db";
    std::vector<fs::path> from{testing::real_replays_dir()};
    if (with_older) from.push_back(testing::older_replays_dir());
    // The import is finished before the app is given the database.
    testing::import_real_replays(db_path, dir.path() / "replays", from);
    app = std::make_unique<app::App>();
    testing::register_bare_state(*app, db_path, 1);
    auto reply = testing::call_json(*app, "maneuvers_classify", "{}");
    EXPECT_FALSE(reply.is_error()) << reply.error;
    return reply.is_error() ? Json() : Json::parse(reply.json);
  }
  testing::TempDir dir;
  std::unique_ptr<app::App> app;
};

TEST_F(RealClassify, OnlyThe124TrainingBattleIsACandidate) {
  // Both rounds share one directory, so the second imports the newer files again along with the
  // older ones. A single entry both times shows that neither repeated nor older battles add a
  // candidate.
  for (bool with_older : {false, true}) {
    const Json list = import_and_list(with_older);
    ASSERT_EQ(list["battles"].size(), 1u) << list;
    const Json& b = list["battles"][0];
    EXPECT_EQ(b["auto"], false);
    EXPECT_EQ(b["maneuvers"], false);
    // Being a candidate does not make it a skirmish: it is listed, but its players are not
    // counted.
    EXPECT_EQ(b["why"], "not a skirmish");
    EXPECT_EQ(b["players"], nullptr);
    EXPECT_EQ(b["override"], nullptr);
    // Drops the app before the next round imports into the same database.
    app.reset();
  }
}

}  // namespace
}  // namespace vantrel
