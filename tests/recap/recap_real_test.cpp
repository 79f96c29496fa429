// The recap periods and the recap of the oldest day over the real replay files (TZ=UTC): the
// newer four first, then with the three of older clients beside them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app.h"
#include "tests/app/helpers.h"
#include "tests/support/real_import.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {
namespace {
namespace recap_real {

namespace fs = std::filesystem;

// Imports real replays into a fresh database and checks the period lists and one day's recap
// against known numbers. Each question goes through answer(), which sets up its own app on the
// database file, so the second import is seen without any state carried over. The order matters:
// the counts after the older replays include the first four.
Json answer(const fs::path& db_path, const std::string& command, const std::string& args) {
  app::App a;
  register_bare_state(a, db_path, 1);
  auto reply = call_json(a, command, args);
  // A non-fatal check, as ASSERT_ macros need a function returning void; after an error the caller
  // goes on with a null value.
  EXPECT_FALSE(reply.is_error()) << command << ": " << reply.error;
  return reply.is_error() ? Json() : Json::parse(reply.json);
}

TEST(RecapRealReplays, PeriodsAndTheOldestDay) {
  if (real_replays_dir().empty()) GTEST_SKIP() << real_replays_skip_reason();
  TempDir dir;
  const fs::path db_path = dir.path() / "db" / "vantrel.db";
  fs::create_directories(db_path.parent_path());
  import_real_replays(db_path, dir.path() / "replays", {real_replays_dir()});

  Json periods = answer(db_path, "recap_periods", R"({"filter":{}})");
  // Four battles on four days and in four weeks, but two of them share a month.
  EXPECT_EQ(periods["day"].size(), 4u) << periods;
  EXPECT_EQ(periods["week"].size(), 4u);
  EXPECT_EQ(periods["month"].size(), 3u);
  ASSERT_EQ(periods["year"].size(), 2u);
  EXPECT_EQ(periods["year"][1], Json::parse(R"({"battles":3,"key":"2022","label":"2022"})"));
  EXPECT_EQ(periods["year"][0]["key"], "2024");

  // The oldest battle's day: 4,114 damage, nothing before it.
  const std::string oldest = periods["day"].back()["key"].get<std::string>();
  // The key comes from the list just read, so both commands must agree on it.
  const Json day = answer(db_path, "recap", Json{{"filter", Json::object()}, {"kind", "day"}, {"key", oldest}}.dump());
  EXPECT_EQ(day["stats"]["total_damage"], 4114) << day;
  EXPECT_EQ(day["stats"]["battles"], 1);
  EXPECT_EQ(day["prev"], nullptr);
  EXPECT_EQ(day["records"]["damage_before"], 0);
  // Without earlier battles there is nothing to beat, so no highlight may be a record.
  for (const Json& h : day["highlights"]) EXPECT_NE(h["kind"], "record");
  EXPECT_EQ(day["best"]["damage"], 4114);
  EXPECT_EQ(day["maps"][0]["key"], "45_north_america");

  const fs::path older = older_replays_dir();
  ASSERT_TRUE(fs::is_directory(older)) << older;
  import_real_replays(db_path, dir.path() / "replays", {older});
  periods = answer(db_path, "recap_periods", R"({"filter":{}})");
  // Three more days; the older battles add two months and two years, as the two from 2016 share a
  // month.
  EXPECT_EQ(periods["day"].size(), 7u) << periods;
  EXPECT_EQ(periods["week"].size(), 7u);
  EXPECT_EQ(periods["month"].size(), 5u);
  ASSERT_EQ(periods["year"].size(), 4u);
  EXPECT_EQ(periods["year"][3]["key"], "2016");
  EXPECT_EQ(periods["year"][3]["battles"], 2);
}

}  // namespace recap_real
}  // namespace
}  // namespace vantrel::testing
