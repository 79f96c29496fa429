// The mark commands through vantrel-invoke on a fresh HOME (each save read back with the list),
// on the real replays too, and their effect on the view cache in a started program.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/db/connection.h"
#include "core/status/feedback.h"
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

class FeedbackCommands : public testing::InvokeHome {
 protected:
  // Hands back the raw outcome, because the tests look at the exit code and error of refused saves
  // as well as at the new id.
  Outcome save(const Json& mark) { return run({"feedback_save", Json{{"mark", mark}}.dump()}); }
  Json list(const Json& args = Json::object()) { return call({"feedback_list", args.dump()}); }
  // The tests open this database themselves to read what the commands do not show.
  fs::path db_path() { return home / ".local/share/app.vantrel.desktop/vantrel.db"; }
  void mark_real_battle(const std::string& arena);
};

TEST_F(FeedbackCommands, SavesReadBackWithTheList) {
  // 2,500 one-byte characters, of which the first 2,000 are kept.
  const std::string note2500(2500, 'n');
  // 2,000 characters but 4,000 bytes, and stored whole: the limit of a note counts characters, not
  // bytes.
  std::string wide;
  for (int i = 0; i < 2000; ++i) wide += "\xc3\xa9";  // 2,000 two-byte characters
  struct Case {
    const char* what;
    Json mark;
    const char* error;  // nullptr: saved
    Json stored;        // what the list shows of the new mark (the keys given)
  };
  // The cases fix these rules. The rating is checked before the subject, and only the whole
  // numbers 1 and -1 pass, so 1.0 is refused. An empty scenario still counts as a subject. Unknown
  // reasons, other spellings such as "Route" and values that are not texts are dropped, while
  // repeats and their order stay. An id, player or plan of the wrong kind is ignored and does not
  // fail the save.
  const std::vector<Case> cases = {
      {"rating written with a fraction", R"({"arena_id":"a","rating":1.0})"_json,
       "A mark is either good (+1) or bad (-1).", nullptr},
      {"rating as a text", R"({"arena_id":"a","rating":"1"})"_json, "A mark is either good (+1) or bad (-1).", nullptr},
      {"rating 2", R"({"arena_id":"a","rating":2})"_json, "A mark is either good (+1) or bad (-1).", nullptr},
      {"rating 0", R"({"arena_id":"a","rating":0})"_json, "A mark is either good (+1) or bad (-1).", nullptr},
      {"rating before subject", R"({"rating":1.0})"_json, "A mark is either good (+1) or bad (-1).", nullptr},
      {"rating 2 without subject", R"({"rating":2})"_json, "A mark is either good (+1) or bad (-1).", nullptr},
      {"mark not an object", R"([1])"_json, "A mark is either good (+1) or bad (-1).", nullptr},
      {"battle as a number", R"({"arena_id":123,"rating":1})"_json, "A mark needs a battle or a planner scenario.",
       nullptr},
      {"empty scenario", R"({"scenario":"","rating":-1})"_json, nullptr,
       R"({"scenario":"","arena_id":null,"plan":null,"rating":-1,"reasons":[],"note":""})"_json},
      {"reasons filtered", R"({"arena_id":"a","rating":1,"reasons":["teamwork","Route","route",5,"route"]})"_json,
       nullptr, R"({"reasons":["teamwork","route","route"]})"_json},
      {"reasons as one text", R"({"arena_id":"a","rating":1,"reasons":"route"})"_json, nullptr,
       R"({"reasons":[]})"_json},
      {"long note", Json{{"arena_id", "a"}, {"rating", 1}, {"note", note2500}}, nullptr,
       Json{{"note", std::string(2000, 'n')}}},
      {"wide note", Json{{"arena_id", "a"}, {"rating", 1}, {"note", wide}}, nullptr, Json{{"note", wide}}},
      {"id with a fraction", R"({"id":5.0,"arena_id":"a","rating":1})"_json, nullptr, R"({"arena_id":"a"})"_json},
      {"id as a text", R"({"id":"5","arena_id":"a","rating":1})"_json, nullptr, R"({"arena_id":"a"})"_json},
      {"player as a text", R"({"arena_id":"a","account_id":"7","rating":1})"_json, nullptr,
       R"({"account_id":null})"_json},
      {"player", R"({"arena_id":"a","account_id":7,"plan":5,"rating":1})"_json, nullptr,
       R"({"account_id":7,"plan":null})"_json},
  };
  std::size_t stored = 0;
  std::int64_t last_id = 0;
  for (const Case& c : cases) {
    const Outcome r = save(c.mark);
    // Read after refused saves too, so that the count shows they stored nothing.
    const Json marks = list();
    if (c.error) {
      EXPECT_EQ(r.exit_code, 1) << c.what;
      EXPECT_EQ(testing::error_line(r), c.error) << c.what;
      EXPECT_EQ(marks.size(), stored) << c.what << ": a refused save wrote nothing";
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
    const std::int64_t id = Json::parse(r.out).get<std::int64_t>();
    // Ids must grow with each save. This also shows that the marks sent with an id of 5.0 or "5"
    // were stored as new ones and not taken as edits.
    EXPECT_GT(id, last_id) << c.what << ": a new mark";
    last_id = id;
    ++stored;
    ASSERT_EQ(marks.size(), stored) << c.what;
    const Json* mine = nullptr;
    for (const Json& m : marks) {
      // The pointer leads into marks, which stays unchanged until the end of this round.
      if (m["id"] == id) mine = &m;
    }
    ASSERT_NE(mine, nullptr) << c.what;
    // Only the keys a case names are compared, so a case can state just the field it is about.
    for (const auto& [key, value] : c.stored.items()) EXPECT_EQ((*mine)[key], value) << c.what << ": " << key;
    // A mark that was never edited has the same time in both fields.
    EXPECT_EQ((*mine)["ts"], (*mine)["updated"]) << c.what;
  }

  // An edit of a mark deleted meanwhile says so and writes nothing.
  EXPECT_EQ(call({"feedback_delete", Json{{"id", last_id}}.dump()}), nullptr);
  // The id is a valid one whose mark is gone. The list must stay at stored - 1: the edit must not
  // bring the mark back as a new row.
  const Outcome gone = save(Json{{"id", last_id}, {"arena_id", "a"}, {"rating", -1}});
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_EQ(testing::error_line(gone), "This mark no longer exists.");
  EXPECT_EQ(list().size(), stored - 1);
}

TEST_F(FeedbackCommands, ListAndDeleteArguments) {
  EXPECT_EQ(call({"feedback_list"}), Json::array());
  // A null filter means the same as a missing one.
  EXPECT_EQ(call({"feedback_list", R"({"arenaId":null,"plan":null})"}), Json::array());
  // Deleting an id that no mark has succeeds with null, and a negative id is a valid argument.
  EXPECT_EQ(call({"feedback_delete", R"({"id":424242})"}), nullptr);
  EXPECT_EQ(call({"feedback_delete", R"({"id":-3})"}), nullptr);
  // The first number is 2^63, one more than a signed 64-bit integer holds. The others are a
  // fraction, a text and a missing key.
  for (const char* bad : {R"({"id":9223372036854775808})", R"({"id":1.5})", R"({"id":"5"})", "{}"}) {
    const Outcome r = run({"feedback_delete", bad});
    EXPECT_EQ(r.exit_code, 1) << bad;
    // rfind with position 0 tests the start of the message only, so the detail that follows the
    // colon may differ from case to case.
    EXPECT_EQ(testing::error_line(r).rfind("invalid args `id` for command `feedback_delete`: ", 0), 0u)
        << bad << ": " << testing::error_line(r);
  }
  Outcome r = run({"feedback_list", R"({"arenaId":5})"});
  EXPECT_EQ(testing::error_line(r).rfind("invalid args `arenaId` for command `feedback_list`: ", 0), 0u)
      << testing::error_line(r);
  r = run({"feedback_save", "{}"});
  EXPECT_EQ(testing::error_line(r).rfind("invalid args `mark` for command `feedback_save`: ", 0), 0u)
      << testing::error_line(r);
  // A null mark is present, so it gets past the argument check that refuses "{}" and is then
  // turned down by the check of the rating.
  r = run({"feedback_save", R"({"mark":null})"});
  EXPECT_EQ(testing::error_line(r), "A mark is either good (+1) or bad (-1).");
}

// A good mark on the battle and a bad one on one of its players, listed newest first and summed
// for that player.
void FeedbackCommands::mark_real_battle(const std::string& arena) {
  const fs::path db = db_path();
  std::int64_t account = 0;
  {
    auto conn = db::Connection::open_raw(db.string());
    ASSERT_TRUE(conn.ok());
    // The order makes the choice of player the same on every run.
    auto row = (*conn)->query_row("SELECT account_id FROM battle_players WHERE arena_id=?1 ORDER BY account_id LIMIT 1",
                                  {arena});
    // A failed query and a query without a row are different outcomes; both are ruled out before
    // the double dereference below.
    ASSERT_TRUE(row.ok() && row->has_value()) << arena;
    account = (**row).i64(0);
  }
  const Json good =
      call({"feedback_save", Json{{"mark", {{"arena_id", arena}, {"rating", 1}, {"reasons", {"teamwork"}}}}}.dump()});
  // The list puts the newest `updated` first: the player's mark is written a second later.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const Json bad = call({"feedback_save", Json{{"mark",
                                                {{"arena_id", arena},
                                                 {"account_id", account},
                                                 {"rating", -1},
                                                 {"reasons", {"positioning"}},
                                                 {"note", "stayed back"}}}}
                                              .dump()});
  const Json listed = call({"feedback_list", Json{{"arenaId", arena}}.dump()});
  ASSERT_EQ(listed.size(), 2u) << listed.dump(1);
  EXPECT_EQ(listed[0]["id"], bad);
  EXPECT_EQ(listed[0]["account_id"], account);
  EXPECT_TRUE(listed[0]["player"].is_string()) << listed[0].dump();
  EXPECT_EQ(listed[0]["reasons"], R"(["positioning"])"_json);
  EXPECT_EQ(listed[1]["id"], good);
  // A mark on the battle as a whole has no player, so the field is null and not an empty text.
  EXPECT_EQ(listed[1]["player"], nullptr);
  EXPECT_EQ(listed[1]["reasons"], R"(["teamwork"])"_json);
  auto conn = db::Connection::open_raw(db.string());
  ASSERT_TRUE(conn.ok());
  const auto marks = status::read_player_marks(**conn, {arena});
  // Only the mark on the player is summed; the good mark on the battle belongs to no account and
  // adds no entry.
  ASSERT_EQ(marks.size(), 1u);
  // No good mark, one bad one, and the reason "positioning" at -1, the rating of the mark that
  // gave it.
  EXPECT_EQ(marks.at(account), (status::PlayerMarks{0, 1, {{"positioning", -1}}}));
}

TEST_F(FeedbackCommands, MarksOnTheRealReplays) {
  const fs::path real = testing::real_replays_dir();
  if (real.empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  import_from(real, "replays");
  mark_real_battle("88846021570415095");
  const fs::path older = testing::older_replays_dir();
  if (older.empty() || !fs::exists(older)) GTEST_SKIP() << "no older replays here";
  import_from(older, "older");
  mark_real_battle("53267650937985");
  // Two marks for each of the two battles; without arguments the list covers all battles.
  EXPECT_EQ(list().size(), 4u);
}

// Works on an App inside the test, where the keys of its view cache can be read between calls.
class FeedbackCache : public testing::StartedApp {};

TEST_F(FeedbackCache, OnlyASuccessfulWriteEmptiesTheViewCache) {
  // Puts one known page into the cache, stored as the command name, a colon and its arguments.
  // Whether that key is still there shows if a later command emptied the cache.
  auto fill = [&] {
    auto health = testing::call_json(*app, "data_health", "{}");
    ASSERT_FALSE(health.is_error()) << health.error;
    ASSERT_EQ(cache_keys().count("data_health:null"), 1u);
  };
  fill();
  // The first two are refused for their content, a bad rating and a missing subject. The third is
  // well formed but edits a mark that does not exist.
  for (const char* refused : {R"({"mark":{"arena_id":"a","rating":2}})", R"({"mark":{"rating":1}})",
                              R"({"mark":{"id":999,"scenario":"s","rating":1}})"}) {
    auto r = testing::call_json(*app, "feedback_save", refused);
    EXPECT_TRUE(r.is_error()) << refused;
    EXPECT_EQ(cache_keys().count("data_health:null"), 1u) << refused;
  }
  // The trigger makes SQLite itself abort the insert, so a valid mark fails at the write. The
  // cache must survive that as well, and the trigger's text comes back as the error.
  exec("CREATE TRIGGER keep BEFORE INSERT ON feedback BEGIN SELECT RAISE(ABORT, 'marks are read only'); END;");
  auto failed = testing::call_json(*app, "feedback_save", R"({"mark":{"arena_id":"a","rating":1}})");
  EXPECT_EQ(failed.error, "marks are read only");
  EXPECT_EQ(cache_keys().count("data_health:null"), 1u);
  exec("DROP TRIGGER keep;");

  auto saved = testing::call_json(*app, "feedback_save", R"({"mark":{"arena_id":"a","rating":1}})");
  ASSERT_FALSE(saved.is_error()) << saved.error;
  EXPECT_TRUE(cache_keys().empty());
  // The cache is filled again before each write; otherwise the next check for an empty cache would
  // pass without proving anything.
  fill();
  auto edited =
      testing::call_json(*app, "feedback_save",
                         Json{{"mark", {{"id", Json::parse(saved.json)}, {"rating", -1}, {"scenario", ""}}}}.dump());
  ASSERT_FALSE(edited.is_error()) << edited.error;
  EXPECT_TRUE(cache_keys().empty());
  fill();
  // No mark has this id, yet the delete succeeds and empties the cache like any other successful
  // write.
  auto deleted = testing::call_json(*app, "feedback_delete", R"({"id":777})");
  ASSERT_FALSE(deleted.is_error()) << deleted.error;
  EXPECT_EQ(Json::parse(deleted.json), nullptr);
  EXPECT_TRUE(cache_keys().empty());
  // One row is left, with the edited rating: the edit changed the saved mark in place and the
  // delete of 777 did not touch it.
  EXPECT_EQ(rows("SELECT rating FROM feedback"), std::vector<std::string>{"-1"});
}

}  // namespace
}  // namespace vantrel
