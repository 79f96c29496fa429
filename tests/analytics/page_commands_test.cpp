// The commands of the mode progress, platoons, tank history and loadouts pages: their arguments
// and one answer each through the view cache.
#include <gtest/gtest.h>

#include <string>

#include "tests/analytics/fixture.h"

namespace vantrel::analytics {
namespace {

using testing::StatsDb;
using testing::StoredBattle;

class PageCommands : public testing::PageTest {};

TEST_F(PageCommands, ModeProgress) {
  StoredBattle b;
  b.arena_id = "1";
  b.event = "Mirny";
  b.difficulty = "Hard";
  b.phase_reached = 2;
  b.phases_total = 3;
  store.battle(b);
  Json page = invoke("mode_progress", R"({"filter":{}})");
  ASSERT_FALSE(page.contains("error")) << page;
  EXPECT_EQ(page["events"][0]["attempts"], 1);
  EXPECT_EQ(invoke("mode_progress", R"({"filter":{"tank_id":9}})")["events"], Json::array());
  EXPECT_EQ(invoke("mode_progress", "{}")["error"],
            "invalid args `filter` for command `mode_progress`: command mode_progress missing required key filter");
}

}  // namespace
}  // namespace vantrel::analytics
