// The builders of the career view on the worked examples: snapshot intervals and dates, tracker
// and calendar rows, window order, breakdowns, tank rows and lifetime figures, Tomato figures.
#include "core/career/figures.h"

#include <gtest/gtest.h>

#include "core/career/series.h"
#include "core/career/store.h"
#include "tests/support/local_time.h"
#include "tests/support/sql_battles.h"

namespace vantrel::career {
namespace {

using testing::FixtureDb;
using testing::ScopedTz;

// Tests compare whole rows with `==`, so a builder that leaves out one of these keys, or adds
// another, fails even when its figures are right.
const std::vector<std::string> kStatKeys = {"assist", "battles",  "decap", "dmg_ratio", "dpg", "frags", "kd",
                                            "spots",  "survival", "tier",  "winrate",   "wn8", "wnx"};

// A compact statistics row of nulls with the given figures set.
Json stats(const Json& set = Json::object()) {
  Json row = Json::object();
  for (const auto& k : kStatKeys) row[k] = nullptr;
  // Keys outside `kStatKeys` are added as well, which is how expected rows get their `date`.
  for (auto it = set.begin(); it != set.end(); ++it) row[it.key()] = it.value();
  return row;
}

// One snapshot a day from 2023-11-14T22:13:20Z, in the order ts, battles, wins, damage, frags,
// spotted, survived, wn8. The totals stay proportional to the battles, so an interval with a
// rising count has winrate 50, 1000 damage and 1 frag per battle, and 25 percent survival.
std::vector<SnapshotPoint> points_of(const std::vector<double>& battles) {
  std::vector<SnapshotPoint> out;
  double ts = 1700000000;
  for (double b : battles) {
    out.push_back(SnapshotPoint{ts, b, b / 2, b * 1000, b, b, b / 4, 1500});
    ts += 86400;
  }
  return out;
}

TEST(CareerSeries, SnapshotIntervalsAndTheirDates) {
  struct Case {
    std::vector<double> battles;
    std::vector<double> rows;  // battles of each interval row
  } cases[] = {
      {{1000, 1000, 1050}, {50}}, {{1000, 900, 950}, {50}}, {{1000}, {}}, {{}, {}}, {{10, 20, 30}, {10, 10}},
  };
  // An unchanged count gives no row, and neither does a falling one, but the lower count becomes
  // the new base: 1000, 900, 950 gives 50 battles, not -50. Fewer than two points give no rows.
  for (const auto& c : cases) {
    const Json rows = snapshot_intervals(points_of(c.battles));
    ASSERT_EQ(rows.size(), c.rows.size()) << rows;
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]["battles"], c.rows[i]) << rows;
  }
  // 1000 -> 900 -> 950: the row goes from 900 to 950 (winrate from 450 to 475 wins).
  const Json down = snapshot_intervals(points_of({1000, 900, 950}));
  // The damage difference is 50000 over 50 battles, and survived goes from 225 to 237.5, which is
  // 25 percent. The date is that of the interval's later point, two days after the first.
  EXPECT_EQ(down[0], Json::parse(R"({"date":"2023-11-16","battles":50.0,"winrate":50.0,"dpg":1000.0,
      "frags":1.0,"survival":25.0,"lifetime_wn8":1500.0})"));

  // 23:30 UTC on 2024-05-01 is 01:30 on 2024-05-02 two hours east.
  {
    // POSIX zone strings count hours west of UTC as positive, so `XST-2` lies two hours east.
    ScopedTz tz("XST-2");
    const double t = 1714606200;  // 2024-05-01T23:30:00Z
    EXPECT_EQ(local_date(t), "2024-05-02");
    auto pts = points_of({1, 2});
    pts[1].ts = t;
    // The first point still dates from November 2023, so this holds only if the row takes its date
    // from the second.
    EXPECT_EQ(snapshot_intervals(pts)[0]["date"], "2024-05-02");
  }
  // The same instant falls on the earlier day here, which needs the surrounding zone to be less
  // than half an hour ahead of UTC.
  EXPECT_EQ(local_date(1714606200), "2024-05-01");
  // A time far beyond any calendar date gives no date instead of an overflowed one.
  EXPECT_EQ(local_date(1e300), std::nullopt);

  // Stored rows: a NULL wn8 reads 0, a real one stays, a row with a text or NULL total is skipped.
  FixtureDb fx;
  // Of the six rows, those at 100, 300 and 600 remain. The text wn8 at 500 costs its row, unlike
  // the NULL at 300, which becomes 0.
  fx.exec(R"(INSERT INTO account_snapshots(ts,battles,wins,damage,frags,spotted,survived,wn8) VALUES
      (100,1000,500,1,1,1,1,1500.5),(200,'x',1,1,1,1,1,1),(300,1050,530,1,1,1,1,NULL),
      (400,NULL,1,1,1,1,1,1),(500,1100,560,1,1,1,1,'text'),(600,1200,600,1,1,1,1,1700))");
  auto query = fx.conn().prepare(kSnapshotPointsSql);
  ASSERT_TRUE(query.ok());
  auto points = snapshot_points(**query);
  ASSERT_TRUE(points.ok()) << points.error().to_string();
  ASSERT_EQ(points->size(), 3u);
  EXPECT_EQ((*points)[0].wn8, 1500.5);
  EXPECT_EQ((*points)[1].ts, 300);
  EXPECT_EQ((*points)[1].wn8, 0);
  EXPECT_EQ(snapshot_intervals(*points)[0]["lifetime_wn8"], 0.0);
  // JSON equality treats 0 and 0.0 as the same number, so the floating type needs its own check.
  EXPECT_TRUE(snapshot_intervals(*points)[0]["lifetime_wn8"].is_number_float());

  // An error while stepping is an error, not a shorter history.
  auto failing = fx.conn().prepare(
      "SELECT 1,1,1,1,1,1,1,0 UNION ALL SELECT json_extract('not json','$'),1,1,1,1,1,1,0 ORDER BY 1 DESC");
  // Preparing succeeds because `json_extract` rejects malformed JSON when the statement runs, so
  // the failure reaches `snapshot_points` from a step.
  ASSERT_TRUE(failing.ok());
  EXPECT_FALSE(snapshot_points(**failing).ok());
}

TEST(CareerSeries, TrackerCalendarWindowsAndBreakdowns) {
  // Tracker rows: a battle count that does not parse drops the element; the date is cut to a day.
  EXPECT_EQ(tracker_row(Json::parse(R"({"battles":"12,000","wn8":1})")), std::nullopt);
  EXPECT_EQ(tracker_row(Json::parse(R"({"wn8":1})")), std::nullopt);
  // `totalBattles` and `time` stand in for `battles` and `date`, and a numeric text is read as a
  // number. Wins alone do not yield a winrate: it stays null although 600 of 1200 would be 50
  // percent.
  EXPECT_EQ(*tracker_row(Json::parse(R"({"totalBattles":"1200","time":"2024-05-01T18:20:00Z","wins":600})")),
            stats({{"battles", 1200.0}, {"date", "2024-05-01"}}));
  std::vector<Json> tracker;
  for (const char* e : {R"({"battles":5000})", R"({"battles":1200})", R"({"battles":3000})"})
    tracker.push_back(*tracker_row(Json::parse(e)));
  // Pushed directly because `tracker_row` would drop an element without a battle count; the sort
  // still has to cope with a null.
  tracker.push_back(stats({{"battles", nullptr}, {"date", "x"}}));
  sort_tracker_rows(tracker);
  ASSERT_EQ(tracker.size(), 4u);
  EXPECT_EQ(tracker[0]["date"], "x");  // no number sorts first
  EXPECT_EQ(tracker[1]["battles"], 1200.0);
  EXPECT_EQ(tracker[2]["battles"], 3000.0);
  EXPECT_EQ(tracker[3]["battles"], 5000.0);

  // Calendar rows: only a date text counts; the figures may sit under `overview`.
  EXPECT_EQ(*calendar_row(Json::parse(R"({"timestamp":1714600000,"date":"2024-05-01","battles":3})")),
            stats({{"battles", 3.0}, {"date", "2024-05-01"}}));
  EXPECT_EQ(calendar_row(Json::parse(R"({"timestamp":1714600000,"battles":3})")), std::nullopt);
  // `day` serves as the date too. Once `overview` is there the figures come from it alone, so the
  // outer 9 battles are not taken over and `battles` stays null.
  EXPECT_EQ(*calendar_row(Json::parse(R"({"day":"2024-05-07T00:00","battles":9,"overview":{"wn8":"1500"}})")),
            stats({{"wn8", 1500.0}, {"date", "2024-05-07"}}));
  const Json sessions = Json::parse(R"({
      "sesmonth":[{"date":"2024-05-03","battles":1},{"date":"2024-04-30","battles":2},{"date":"2024-05-28","battles":3}],
      "sesday":[{"date":"2024-05-03","battles":1},{"date":"2024-05-03","battles":4},{"date":"2024-04-30"}],
      "sesweek":"text"})");
  // Months keep one row each. For May that is the element of the 28th with its own 3 battles, not
  // the sum of 1 and 3.
  const Json months = calendar_series(sessions, "sesmonth");
  ASSERT_EQ(months.size(), 2u) << months;
  EXPECT_EQ(months[0]["date"], "2024-04-30");
  EXPECT_EQ(months[1]["date"], "2024-05-28");
  EXPECT_EQ(months[1]["battles"], 3.0);
  const Json days = calendar_series(sessions, "sesday");  // days are not regrouped; ties keep order
  ASSERT_EQ(days.size(), 3u);
  // Listed last but sorted first; an element with a date and no battles still makes a row.
  EXPECT_EQ(days[0]["date"], "2024-04-30");
  EXPECT_EQ(days[1]["battles"], 1.0);
  EXPECT_EQ(days[2]["battles"], 4.0);
  // A member that is not a list, a missing member and a document that is not an object all give an
  // empty list, not an error.
  EXPECT_EQ(calendar_series(sessions, "sesweek"), Json::array());
  EXPECT_EQ(calendar_series(Json::parse(R"({"sesday":[]})"), "sesmonth"), Json::array());
  EXPECT_EQ(calendar_series(Json::array(), "sesday"), Json::array());

  // Window keys read as whole numbers; anything else is 0.
  for (auto [key, n] : std::vector<std::pair<const char*, std::int64_t>>{{"1", 1},
                                                                         {"14", 14},
                                                                         {"+3", 3},
                                                                         {"-2", -2},
                                                                         {"abc", 0},
                                                                         {"", 0},
                                                                         {"-", 0},
                                                                         {"07", 7},
                                                                         {"99999999999999999999", 0},
                                                                         {"1 ", 0}}) {
    // The whole key must be a number: a trailing space gives 0, and so do twenty digits, which
    // overflow 64 bits. A sign is accepted, and a leading zero does not mean octal.
    EXPECT_EQ(window_number(key), n) << key;
  }

  // Breakdown rows in value text order; a 0-battle group has nulls for its rates.
  GroupTotals totals;
  // The totals are battles, wins, damage, frags and survived battles, so `{4, 3, 8000, 4, 1}` has
  // a winrate of 3 / 4, or 75.
  totals[{"tier", "8"}] = {10, 5, 10000, 10, 5};
  totals[{"tier", "10"}] = {4, 3, 8000, 4, 1};
  totals[{"tier", "2"}] = {0, 0, 0, 0, 0};
  totals[{"type", "heavyTank"}] = {1, 1, 1, 1, 1};
  GroupWn8Sums sums;
  sums[{"tier", "8"}] = db::Wn8Sums{1000, 10, 10, 10, 5, 1000, 10, 10, 10, 5, 10};
  sums[{"tier", "10"}] = db::Wn8Sums{1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 4};  // no expected damage
  const Json rows = breakdown_rows(totals, sums, "tier");
  // Keys compare as text, which puts "10" before "2" and "8". Tier 2 has no entry in `sums`, and
  // its wn8 is null for that reason as well.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["key"], "10");
  EXPECT_EQ(rows[0]["winrate"], 75.0);
  EXPECT_EQ(rows[0]["wn8"], nullptr);
  EXPECT_EQ(rows[1], Json::parse(R"({"key":"2","battles":0.0,"winrate":null,"damage":null,"frags":null,
      "survival":null,"wn8":null})"));
  EXPECT_EQ(rows[2]["key"], "8");
  EXPECT_EQ(rows[2]["damage"], 1000.0);
  EXPECT_EQ(rows[2]["survival"], 50.0);
  EXPECT_NEAR(rows[2]["wn8"].get<double>(), *db::wn8_of_sums(sums[{"tier", "8"}]), 1e-9);
  EXPECT_EQ(breakdown_rows(totals, sums, "type").size(), 1u);
  // The dimension name must match exactly, including case; an unknown one gives an empty list.
  EXPECT_EQ(breakdown_rows(totals, sums, "Tier"), Json::array());
}

// Pairs an answer with the time it was stored, which comes back in the results as `as_of` or
// `synced`.
StoredAnswer stored(const char* text, std::int64_t ts = 1700000000) { return std::make_pair(ts, Json::parse(text)); }

TEST(CareerFigures, TankRowsAndLifetime) {
  db::TanksMap tanks;
  tanks[1] = db::TankInfo{1, "T-34", "T-34", 5, "mediumTank", "ussr", false, "ussr:R04_T-34", ""};
  tanks[2] = db::TankInfo{2, "IS", "IS", 7, "heavyTank", "ussr", true, "ussr:R01_IS", ""};
  // The maps overlap only in part: tank 1 has both info and expected values, tank 2 only info,
  // tank 3 only expected values, and tank 77 neither.
  db::Wn8Map expected;
  expected[1] = db::Exp{1, 1, 1, 1, 500, 50};
  expected[3] = db::Exp{3, 1, 1, 1, 0, 50};  // expected damage 0
  // `random` has 0 battles, so the lifetime falls back to `all`. The stray 11 wins are there to
  // show up if the two blocks are ever mixed.
  const auto account = stored(R"({"nickname":"Bob","created_at":1300000000,"statistics":{
      "all":{"battles":30,"max_damage":4000,"max_frags":7},
      "random":{"battles":0,"wins":11}}})");
  const auto list = stored(R"([
      {"tank_id":1,"mark_of_mastery":4,"random":{"battles":0,"wins":9},
       "all":{"battles":12,"wins":6,"damage_dealt":6000,"damage_received":0,"frags":12,"spotted":15,
              "survived_battles":3,"xp":6000,"shots":0,"hits":0,"radio_assisted_damage":600,
              "track_assisted_damage":480,"stun_assisted_damage":120,"max_damage":1500}},
      {"tank_id":2,"random":{"battles":4,"wins":2,"damage_dealt":4000,"damage_received":2000,"shots":10,"hits":7,
                             "avg_damage_assisted":55.5},
       "all":{"battles":9,"avg_damage_blocked":321}},
      {"tank_id":77,"all":{"battles":2,"wins":1,"damage_dealt":1000}},
      {"tank_id":3,"all":{"battles":5,"damage_dealt":1000,"wins":2}},
      {"tank_id":4,"random":{"battles":0},"all":{"battles":0,"wins":4}},
      "not a tank"])");
  const auto marks = stored(R"([{"tank_id":2,"achievements":{"marksOnGun":1}},{"tank_id":1,"achievements":{}},
      {"tank_id":9,"achievements":{"marksOnGun":3}},{"tank_id":2,"achievements":{"marksOnGun":2}}])");

  const WargamingFigures f = wargaming_career_figures(account, list, marks, tanks, expected);
  // Tank 4 has no battles in either block and the text is not an object, so four of the six
  // elements become rows.
  ASSERT_EQ(f.tanks.size(), 4u) << f.tanks;
  const Json& t34 = f.tanks[0];  // random 0 -> all 12
  EXPECT_EQ(t34["battles"], 12.0);
  EXPECT_EQ(t34["winrate"], 50.0);
  EXPECT_EQ(t34["assist"], 100.0);  // (600 + 480 + 120) / 12
  EXPECT_EQ(t34["hit_rate"], 0.0);  // 0 shots
  // A zero divisor, here no damage received, gives 0, while a figure absent from the answer, such
  // as `blocked` below, gives null.
  EXPECT_EQ(t34["damage_ratio"], 0.0);
  EXPECT_EQ(t34["blocked"], nullptr);
  EXPECT_EQ(t34["marks"], 0);  // listed without marksOnGun
  EXPECT_EQ(t34["mastery"], 4);
  EXPECT_EQ(t34["exp_damage"], 500.0);
  EXPECT_TRUE(t34["wn8"].is_number_float());
  const Json& is = f.tanks[1];
  // `random` has battles, so it is used and the 9 battles under `all` are not.
  EXPECT_EQ(is["battles"], 4.0);
  // Without the separate assistance totals, the ready average is taken as it stands.
  EXPECT_EQ(is["assist"], 55.5);
  EXPECT_EQ(is["blocked"], 321.0);  // from `all`
  EXPECT_EQ(is["hit_rate"], 70.0);
  EXPECT_EQ(is["damage_ratio"], 2.0);
  EXPECT_EQ(is["marks"], 2);  // the later entry wins
  EXPECT_EQ(is["mastery"], nullptr);
  EXPECT_EQ(is["premium"], true);
  EXPECT_EQ(is["exp_damage"], nullptr);
  EXPECT_EQ(is["wn8"], nullptr);
  const Json& unknown = f.tanks[2];
  EXPECT_EQ(unknown["name"], "#77");
  EXPECT_EQ(unknown["tier"], 0);
  EXPECT_EQ(unknown["type"], "");
  EXPECT_EQ(unknown["nation"], "");
  EXPECT_EQ(unknown["premium"], false);
  // Tank 77 is not in the marks answer, so its marks are unknown, unlike the 0 of a tank listed
  // there without any.
  EXPECT_EQ(unknown["marks"], nullptr);
  const Json& zero_exp = f.tanks[3];  // expected damage 0: no WN8 of its own, still in the account sums
  EXPECT_EQ(zero_exp["exp_damage"], 0.0);
  EXPECT_EQ(zero_exp["wn8"], nullptr);

  // Groups: only tanks with info; the IS (tier 7) and the T-34 (tier 5).
  EXPECT_EQ(f.totals.size(), 5u);
  EXPECT_EQ((f.totals.at({"nation", "ussr"})[0]), 16.0);
  // The IS has no expected values, so its tier gets totals but no WN8 sums.
  EXPECT_EQ(f.wn8_sums.count({"tier", "7"}), 0u);
  // Rebuilds the account sums by hand: the T-34's group plus tank 3, which belongs to no group.
  // Its 5 battles add 1000 damage, 2 wins, 5 for each expected value of 1, and 5 * 50 / 100 = 2.5
  // expected wins. Expected damage gains nothing because it is 0. Tank 77 has no expected values
  // and stays out.
  db::Wn8Sums account_sums = f.wn8_sums.at({"tier", "5"});
  account_sums[db::kWn8Damage] += 1000;
  account_sums[db::kWn8Spot] += 0;
  account_sums[db::kWn8Wins] += 2;
  account_sums[db::kWn8ExpSpot] += 5;
  account_sums[db::kWn8ExpFrag] += 5;
  account_sums[db::kWn8ExpDef] += 5;
  account_sums[db::kWn8ExpWin] += 2.5;
  account_sums[db::kWn8Weight] += 5;

  const Json& l = f.lifetime;
  EXPECT_EQ(l["scope"], "all");
  EXPECT_EQ(l["battles"], 30.0);
  EXPECT_EQ(l["winrate"], 0.0);  // all block without wins
  EXPECT_EQ(l["damage_ratio"], 0.0);
  EXPECT_EQ(l["max_damage"], 4000);
  EXPECT_EQ(l["max_frags"], 7);
  EXPECT_EQ(l["assist"], nullptr);
  EXPECT_EQ(l["global_rating"], nullptr);
  EXPECT_EQ(l["created_at"], 1300000000);
  EXPECT_EQ(l["as_of"], 1700000000);
  EXPECT_EQ(l["tanks_played"], 4);
  // The slots count tanks with one, two and three marks. The IS counts once, under two, since its
  // later entry replaces the earlier one.
  EXPECT_EQ(l["marks"], Json::parse("[0,1,1]"));  // tank 9 has no row but counts
  // Slot four is mastery level 4, held by the T-34.
  EXPECT_EQ(l["mastery"], Json::parse("[0,0,0,1]"));
  // Weighted by battles over the tanks with info: 88 / 16 = 5.5. Counting tank 77 with its tier 0
  // would pull the average down.
  EXPECT_NEAR(l["avg_tier"].get<double>(), (5 * 12 + 7 * 4) / 16.0, 1e-12);
  EXPECT_NEAR(l["wn8"].get<double>(), *db::wn8_of_sums(account_sums), 1e-9);
  // The member counts make this test fail when a member is added or dropped without being checked
  // here.
  EXPECT_EQ(l.size(), 26u);
  EXPECT_EQ(f.tanks[0].size(), 22u);

  // No tanks answer: nothing at all; a tanks answer that is not a list: an empty lifetime.
  const WargamingFigures none = wargaming_career_figures(account, std::nullopt, marks, tanks, expected);
  // The lifetime needs the tanks answer even when the account answer is present.
  EXPECT_EQ(none.lifetime, nullptr);
  EXPECT_TRUE(none.tanks.empty());
  EXPECT_TRUE(none.totals.empty());
  const WargamingFigures odd = wargaming_career_figures(account, stored("{}"), std::nullopt, tanks, {});
  EXPECT_EQ(odd.lifetime["tanks_played"], 0);
  EXPECT_EQ(odd.lifetime["mastery"], Json::parse("[0,0,0,0]"));
  EXPECT_EQ(odd.lifetime["marks"], Json::parse("[0,0,0]"));
  // With no battles to weigh, the average tier is 0 while wn8 is null.
  EXPECT_EQ(odd.lifetime["avg_tier"], 0.0);
  EXPECT_EQ(odd.lifetime["wn8"], nullptr);
  const WargamingFigures not_object = wargaming_career_figures(stored("[1]"), list, std::nullopt, tanks, {});
  EXPECT_EQ(not_object.lifetime["scope"], "all");
  // An account answer that is not an object does not stop the build: the battles read 0 and the
  // nickname null, though the tank list is still given.
  EXPECT_EQ(not_object.lifetime["battles"], 0.0);
  EXPECT_EQ(not_object.lifetime["nickname"], nullptr);
}

TEST(CareerFigures, TomatoFigures) {
  // With no answers at all the result keeps its full set of members, so a reader finds empty lists
  // and nulls, not missing keys.
  const Json empty = tomato_career_figures(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(empty, Json::parse(R"({"daily":[],"maps":[],"monthly":[],"overall":null,"recents":[],"synced":null,
      "tracker":[],"weekly":[]})"));

  const Json t = tomato_career_figures(
      stored(R"({"overallWN8":"1800","wn8":1,"overallWNX":null,"wnx":1700,"battles":5000,"winrate":"52.5%",
                 "avgTier":7.9})",
             11),
      stored(R"({"days":{"30":{"battles":100,"winrate":0.5},"7":{"overall":{"battles":20,"wins":10},"battles":1},
                 "1":{"battles":2},"365":null,"abc":4},
                 "battles":{"100":{"battles":100,"wn8":2000}}})"),
      stored(R"({"sesday":[{"date":"2024-05-01","battles":3}]})", 22),
      stored(R"({"tracker":[{"battles":1}],"data":[{"battles":300},{"battles":100}]})"),
      stored(R"({"display_name":"Himmelsdorf"})"));
  // The overall answer's time wins over the 22 of the sessions.
  EXPECT_EQ(t["synced"], 11);
  // `overallWN8` goes before `wn8`, but a null `overallWNX` gives way to `wnx`. A percent sign in
  // a text is accepted, so "52.5%" reads 52.5.
  EXPECT_EQ(t["overall"], Json::parse(R"({"avg_tier":7.9,"battles":5000.0,"dpg":null,"winrate":52.5,
      "wn8":1800.0,"wnx":1700.0})"));
  std::vector<std::string> windows;
  for (const Json& r : t["recents"])
    windows.push_back(r["window"].get<std::string>() + "/" + r["kind"].get<std::string>() + "/" +
                      std::to_string(r["n"].get<std::int64_t>()));
  // Rows follow the window number, not the key text, which would put 30 before 7. The unreadable
  // "abc" counts as 0 and leads, the null "365" gives no row, and one day takes the singular
  // label.
  EXPECT_EQ(windows, (std::vector<std::string>{"abc days/days/0", "1 day/days/1", "7 days/days/7", "30 days/days/30",
                                               "100 battles/battles/100"}));
  const Json& seven = t["recents"][2];
  EXPECT_EQ(seven["battles"], 20.0);  // from its `overall` object
  // Worked out from 10 wins in 20 battles, as the object carries no winrate.
  EXPECT_EQ(seven["winrate"], 50.0);
  EXPECT_EQ(t["recents"][3]["winrate"], 50.0);  // a fraction of a counted window
  Json abc = stats();
  abc["window"] = "abc days";
  abc["kind"] = "days";
  abc["n"] = 0;
  EXPECT_EQ(t["recents"][0], abc);     // a number: a row of nulls with its label
  ASSERT_EQ(t["tracker"].size(), 2u);  // `data` before `tracker`
  EXPECT_EQ(t["tracker"][0]["battles"], 100.0);
  EXPECT_EQ(t["daily"].size(), 1u);
  EXPECT_EQ(t["maps"], Json::array());  // an object, not a list

  // Only the sessions stored: synced is theirs. Maps rows keep elements without a name.
  const Json s = tomato_career_figures(
      std::nullopt, stored(R"({"days":{"30":{"battles":1}}})"), stored("{}", 33), stored("[{\"battles\":5}]"),
      stored(R"([{"display_name":"Prokhorovka","battles":50,"winrate":52,"avg_life_time":300,"avg_blocked":"100",
                  "avg_base_xp":"n/a"},{"map":7,"name":"Ensk","battles":3},{"battles":1}])"));
  EXPECT_EQ(s["synced"], 33);
  EXPECT_EQ(s["overall"], nullptr);
  // The tracker answer may also be a bare list, without a `tracker` or `data` member around it.
  EXPECT_EQ(s["tracker"].size(), 1u);
  ASSERT_EQ(s["maps"].size(), 3u);
  // A winrate of 52 is already a percentage and stays as it is, unlike the 0.5 above, which became
  // 50.
  Json prok = stats({{"battles", 50.0}, {"winrate", 52.0}});
  prok["map"] = "Prokhorovka";
  prok["life_time"] = 300.0;
  prok["credits"] = nullptr;
  // "n/a" does not parse and becomes null, whereas the text "100" for `blocked` is read as a
  // number.
  prok["base_xp"] = nullptr;
  prok["blocked"] = 100.0;
  EXPECT_EQ(s["maps"][0], prok);
  // `map` is a number here, so the name comes from `name`.
  EXPECT_EQ(s["maps"][1]["map"], "Ensk");
  EXPECT_EQ(s["maps"][2]["map"], nullptr);
  EXPECT_EQ(s["recents"].size(), 1u);  // no "battles" member: only days
}

}  // namespace
}  // namespace vantrel::career
