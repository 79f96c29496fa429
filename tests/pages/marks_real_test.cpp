// The marks page and the mark history over the real replay files: first the four newer ones, then
// with the three of older clients beside them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "tests/app/helpers.h"
#include "tests/support/real_import.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

// A failed command is recorded as a test failure and yields a null Json, so the reply is parsed
// only when it holds an answer.
Json answer_of(app::App& a, const std::string& command, const std::string& args) {
  auto reply = call_json(a, command, args);
  EXPECT_FALSE(reply.is_error()) << command << ": " << reply.error;
  return reply.is_error() ? Json() : Json::parse(reply.json);
}

// The distance runs to the next threshold: 23 with no mark has 42 to go to 65, and 93 with two
// marks has 2 to go to 95.
struct ExpectedMark {
  std::int64_t tank_id;
  double pct;
  double to_next;
  std::int64_t marks;
};

// Compares by position, so the expected tanks must be in the page's order. Each tank has one
// battle here, which gives no trend and therefore a null estimate.
void expect_marks(const Json& page, const std::vector<ExpectedMark>& expected) {
  ASSERT_EQ(page["tanks"].size(), expected.size()) << page;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].tank_id);
    const Json& t = page["tanks"][i];
    EXPECT_EQ(t["tank_id"], expected[i].tank_id);
    EXPECT_EQ(t["pct"], expected[i].pct);
    EXPECT_EQ(t["to_next"], expected[i].to_next);
    EXPECT_EQ(t["marks"], expected[i].marks);
    EXPECT_EQ(t["battles"], 1);
    EXPECT_EQ(t["eta_battles"], nullptr);
    EXPECT_TRUE(t["name"].is_string() && !t["name"].get<std::string>().empty());
  }
}

TEST(RealReplayMarks, TanksOfTheRandomBattlesWithTheirMarks) {
  if (real_replays_dir().empty()) GTEST_SKIP() << real_replays_skip_reason();
  TempDir dir;
  const fs::path db_path = dir.path() / "db" / "vantrel.db";
  const fs::path replays = dir.path() / "replays";
  // A fatal failure inside a helper only leaves the helper; this wrapper also stops the test,
  // which would otherwise query a database that was not filled.
  ASSERT_NO_FATAL_FAILURE(import_real_replays(db_path, replays, {real_replays_dir()}));
  {
    // The block destroys this application before the second import writes to the same database.
    app::App a;
    register_bare_state(a, db_path, 1);
    // The battle of bonus type 13 and the one left before its end (no mark, 0 %) stay out.
    expect_marks(answer_of(a, "marks", R"({"filter":{}})"), {{44545, 23.0, 42.0, 0}, {60977, 55.0, 10.0, 0}});
    // The history gives the percentage as an integer, whereas the marks page gives it as a float.
    const Json history = answer_of(a, "mark_history", R"({"tankId":60977})");
    ASSERT_EQ(history["points"].size(), 1u) << history;
    EXPECT_EQ(history["points"][0]["pct"], 55);
    EXPECT_TRUE(history["points"][0]["pct"].is_number_integer());
    EXPECT_TRUE(history["name"].is_string());
  }

  // The older files are optional: without them the test ends here, with the checks on the newer
  // ones done.
  if (older_replays_dir().empty()) return;
  // Imports into the same database, so the two tanks from before stay and three join them.
  ASSERT_NO_FATAL_FAILURE(import_real_replays(db_path, replays, {older_replays_dir()}));
  app::App a;
  register_bare_state(a, db_path, 1);
  expect_marks(answer_of(a, "marks", R"({"filter":{}})"), {{44545, 23.0, 42.0, 0},
                                                           {60977, 55.0, 10.0, 0},
                                                           {51361, 63.0, 2.0, 0},
                                                           {16673, 85.0, 10.0, 2},
                                                           {64273, 93.0, 2.0, 2}});
  const Json page = answer_of(a, "marks", R"({"filter":{}})");
  // Index 3 is tank 16673: at 85 with two marks its next threshold is 95, which matches the 10 to
  // go above.
  EXPECT_EQ(page["tanks"][3]["next"], 95.0);
}

}  // namespace
}  // namespace vantrel::testing
