/*
 * Stores event battles with a phase log, shots and hits, and checks how compute_phase_stats
 * spreads damage and time over the phases. In the fixture, event_battle writes the battle with its
 * phase columns and the user's row, store adds the shots and hits under the same id, and page
 * reads the figures back. Each test gets a fixture object of its own, so battles do not carry
 * over. The last test asks through the app's command instead, which is given the path of the same
 * database.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "core/pages/phase_stats.h"
#include "tests/app/helpers.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::pages {
namespace {

using testing::StatsDb;
using testing::StoredBattle;
using testing::StoredPlayer;

class PhaseStats : public ::testing::Test {
 protected:
  // An event battle of the user (account 500, vehicle 1) with its phase log and difficulty.
  void event_battle(const std::string& id, std::int64_t ts, const std::string& log,
                    const std::optional<std::string>& difficulty, std::int64_t phases_total = 3) {
    StoredBattle b;
    b.arena_id = id;
    b.ts = ts;
    b.duration = 600;
    b.damage = 0;  // no scaling: the recorded hits are the phase damage
    store.battle(b);
    // The phase columns are set after the insert; an empty log and an absent difficulty are bound
    // as NULL, not as empty text.
    store.sql("UPDATE battles SET phases_total=?1, phase_reached=1, phase_log=?2, difficulty=?3 WHERE arena_id=?4",
              {phases_total, log.empty() ? db::Value(nullptr) : db::Value(log),
               difficulty ? db::Value(*difficulty) : db::Value(nullptr), id});
    StoredPlayer me;
    me.arena_id = id;
    store.player(me);
  }
  Json page(const std::string& filter = "{}") {
    auto out = compute_phase_stats(store.conn(), db::read_filter(Json::parse(filter)).value());
    // A failure is recorded here and a null Json returned, so the calling test goes on to its own
    // checks without touching a missing value.
    EXPECT_TRUE(out.ok()) << out.error().to_string();
    return out.ok() ? out.value() : Json();
  }
  // Returns a pointer into p, so the page must outlive it; null when no phase has the label.
  const Json* entry(const Json& p, const std::string& label) {
    for (const auto& e : p["phases"]) {
      if (e["label"] == label) return &e;
    }
    return nullptr;
  }

  StatsDb store;
};

TEST_F(PhaseStats, StagesMergeIntoTheirPhaseAndAveragesOverReachingBattles) {
  // Battle a: Phase 1 0-100 s, Phase 2 100-200 s, its boss stage 200-600 s.
  event_battle("a", 1700000000,
               R"([{"t":0,"label":"Phase 1"},{"t":100,"label":"Phase 2"},)"
               R"({"t":200,"label":"Phase 2 \u00b7 boss stage 1"}])",
               "Hard");
  store.shot("a", 50, 1, 9, 300);   // Phase 1
  store.shot("a", 150, 1, 9, 100);  // Phase 2
  store.shot("a", 300, 1, 9, 200);  // boss stage: Phase 2
  // At 120 s the battle is in Phase 2, so these 40 are damage received there.
  store.event("a", 1, "hit", 120.0, 40);
  // Battle b: Phase 1 only, the whole battle.
  event_battle("b", 1700001000, R"([{"t":0,"label":"Phase 1"}])", std::nullopt);
  store.shot("b", 10, 1, 9, 500);

  const Json p = page();
  EXPECT_EQ(p["battles"], 2);
  EXPECT_EQ(p["difficulties"], (Json{{"Hard", 1}, {"Unknown", 1}}));
  ASSERT_EQ(p["phases"].size(), 2u);
  const Json& one = p["phases"][0];
  EXPECT_EQ(one["label"], "Phase 1");
  EXPECT_EQ(one["battles"], 2);
  EXPECT_DOUBLE_EQ(one["reached"].get<double>(), 100.0);
  EXPECT_DOUBLE_EQ(one["dealt"].get<double>(), 400.0);    // (300 + 500) / 2
  EXPECT_DOUBLE_EQ(one["seconds"].get<double>(), 350.0);  // (100 + 600) / 2
  // Taken from the sums, 60 * 800 / 700, about 68.6. The mean of the two battles' own rates, 180
  // and 50, would be 115.
  EXPECT_DOUBLE_EQ(one["dpm"].get<double>(), 60.0 * 800 / 700);
  const Json& two = p["phases"][1];
  EXPECT_EQ(two["label"], "Phase 2");
  EXPECT_EQ(two["battles"], 1);
  EXPECT_DOUBLE_EQ(two["reached"].get<double>(), 50.0);
  EXPECT_DOUBLE_EQ(two["dealt"].get<double>(), 300.0);  // stage included
  EXPECT_DOUBLE_EQ(two["received"].get<double>(), 40.0);
  // 100 s of the phase itself and 400 s of its boss stage, which ends with the battle at 600 s.
  EXPECT_DOUBLE_EQ(two["seconds"].get<double>(), 500.0);
  EXPECT_EQ(p["phases"][0].size(), 7u);
}

TEST_F(PhaseStats, PhaseNumbersOrderTheLabels) {
  event_battle("a", 1700000000,
               R"([{"t":0,"label":"Phase 10"},{"t":10,"label":"Final"},{"t":20,"label":"Phase 2"},)"
               R"({"t":30,"label":"Boss"},{"t":40,"label":"Alpha"},{"t":50,"label":"Wave 12"}])",
               "Normal");
  const Json p = page();
  std::vector<std::string> labels;
  for (const auto& e : p["phases"]) labels.push_back(e["label"]);
  // Labels with a number come first by its value, so 2 is before 10 although text order says
  // otherwise; the three without one follow by name.
  EXPECT_EQ(labels, (std::vector<std::string>{"Phase 2", "Phase 10", "Wave 12", "Alpha", "Boss", "Final"}));

  struct Case {
    const char* label;
    std::int64_t number;
  };
  // Only a number that ends the label counts. One inside it or in front, none at all, or one too
  // big for 64 bits gives 99, which sorts behind the lower phase numbers.
  for (const Case& c : {Case{"Phase 1", 1}, Case{"Wave 12", 12}, Case{"Phase 3 boss", 99}, Case{"Final", 99},
                        Case{"2nd push", 99}, Case{"Phase 99999999999999999999", 99}, Case{"", 99}}) {
    EXPECT_EQ(phase_number(c.label), c.number) << c.label;
  }
}

TEST_F(PhaseStats, BattlesWithoutUsablePhasesAreNotCounted) {
  // No phases at all: never asked; phases announced but no log, or no user row: not counted.
  StoredBattle plain;
  plain.arena_id = "plain";
  store.battle(plain);
  event_battle("nolog", 1700000100, "", "Hard");
  // A log alone is not enough: with phases_total 0 the battle is left out, and its Hard does not
  // reach the difficulties.
  event_battle("unset", 1700000200, R"([{"t":0,"label":"Phase 1"}])", "Hard", 0);
  event_battle("ok", 1700000300, R"([{"t":0,"label":"Phase 1"},{"t":5,"label":"Phase 2"}])", "Easy");
  store.sql("UPDATE battles SET duration=5 WHERE arena_id='ok'");

  const Json p = page();
  EXPECT_EQ(p["battles"], 1);
  EXPECT_EQ(p["difficulties"], (Json{{"Easy", 1}}));
  // Phase 2 runs from 5 s to the end at 5 s: no length, dpm 0.
  const Json* two = entry(p, "Phase 2");
  ASSERT_NE(two, nullptr);
  EXPECT_DOUBLE_EQ((*two)["seconds"].get<double>(), 0.0);
  EXPECT_EQ((*two)["dpm"], 0.0);

  const Json none = page(R"({"tank_id":77})");
  EXPECT_EQ(none, (Json{{"battles", 0}, {"difficulties", Json::object()}, {"phases", Json::array()}}));
}

TEST_F(PhaseStats, CommandAnswersThroughTheCache) {
  event_battle("a", 1700000000, R"([{"t":0,"label":"Phase 1"}])", "Hard");
  app::App a;
  testing::register_bare_state(a, store.path(), 1);
  auto reply = testing::call_json(a, "phase_stats", R"({"filter":{}})");
  ASSERT_FALSE(reply.is_error()) << reply.error;
  EXPECT_EQ(Json::parse(reply.json)["battles"], 1);
  auto bad = testing::call_json(a, "phase_stats", R"({"filter":7})");
  ASSERT_TRUE(bad.is_error());
  EXPECT_NE(bad.error.find("invalid args `filter` for command `phase_stats`"), std::string::npos) << bad.error;
}

}  // namespace
}  // namespace vantrel::pages
