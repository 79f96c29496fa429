// The snapshot writer on a fixture database: the skip test, marks, the statistics block, the
// assist total, the account WN8 and answers of the wrong shape.
#include "core/career/snapshots.h"

#include <gtest/gtest.h>

#include "core/career/store.h"
#include "tests/support/sql_battles.h"

namespace vantrel::career {
namespace {

using testing::FixtureDb;

// One call of write_career_snapshots: the second it is stamped with and three answers as JSON
// text. Left out, achievements is the text null, which parses to a JSON null and stands for a sync
// without that answer.
struct Sync {
  std::int64_t ts;
  const char* account;
  const char* tanks;
  const char* achievements = "null";
};

// accounts and tanks are compared with the whole tables after the last sync, so rows put in by the
// SQL in before have to be listed too. An empty list means the table must be empty.
struct Case {
  const char* name;
  std::string before;  // SQL run first (wn8_exp starts empty)
  std::vector<Sync> syncs;
  // ts|account_id|battles|wins|losses|damage|frags|spotted|def|survived|xp|shots|hits|damage_received|assist|
  // max_damage|scope
  std::vector<std::string> accounts;
  std::vector<std::string> tanks;  // ts|tank_id|battles|wins|damage|frags|spotted|def|survived|xp|mastery|marks
  std::optional<double> wn8;       // of the newest account row; nothing: NULL
};

// The random block has neither avg_damage_assisted nor max_damage, so both have to come from the
// all block: the average 412.5 is multiplied by the 800 random battles, which gives 330000, and
// 7777 is taken as it is.
const char* kFull = R"({"nickname":"Me","statistics":{
  "all":{"battles":1000,"wins":510,"losses":480,"damage_dealt":1500000,"frags":900,"spotted":1100,
         "dropped_capture_points":700,"survived_battles":300,"xp":600000,"shots":8000,"hits":6000,
         "damage_received":1400000,"avg_damage_assisted":412.5,"max_damage":7777},
  "random":{"battles":800,"wins":420,"losses":370,"damage_dealt":1200000,"frags":700,"spotted":900,
            "dropped_capture_points":500,"survived_battles":250,"xp":500000,"shots":6400,"hits":4800,
            "damage_received":1100000}}})";

// Reads the first column only, so a query joins its columns into one text. A failed query marks
// the test as failed and gives an empty list.
std::vector<std::string> lines(FixtureDb& f, const std::string& sql) {
  std::vector<std::string> out;
  auto rows = f.conn().query(sql);
  EXPECT_TRUE(rows.ok()) << rows.error().to_string();
  if (!rows.ok()) return out;
  for (const auto& r : *rows) out.push_back(r[0].is_int() ? std::to_string(r.i64(0)) : r.text(0));
  return out;
}

TEST(CareerSnapshots, OneTableOfCases) {
  // Sync keeps bare pointers, so this string has to outlive the table below. In the unchanged case
  // it must leave no tank row; after the change of account it gives one with 10 battles and
  // mastery 3.
  const std::string one_tank = R"([{"tank_id":1,"mark_of_mastery":3,"all":{"battles":10}}])";
  // For the two-tank WN8, expected damage is 10 x 1000 + 10 x 500 = 15000 against 17000 dealt, so
  // rDAMAGEc is about 1.171 and the rating about 1768.42. Tank 3 has no expected values: its
  // 900000 damage stays out, though its row is written. With expected spots of 0, five spots hold
  // the term at 1.1 and give 1580.5; no spots give 1410. In the wrong-type case a number in
  // quotes, a floating-point 1.0 and a count above the signed 64-bit range all read as 0.
  const std::vector<Case> cases = {
      {"the random block: its counts, the assist from the all block, scope random",
       "",
       {{100, kFull, "[]"}},
       {"100|5|800|420|370|1200000|700|900|500|250|500000|6400|4800|1100000|330000|7777|'random'"},
       {},
       std::nullopt},
      {"unchanged battle count of the same account: nothing written, though another account synced since",
       "INSERT INTO account_snapshots(ts, account_id, battles) VALUES (50, 5, 900), (70, 9, 400);",
       {{100, R"({"statistics":{"all":{"battles":900,"wins":1}}})", one_tank.c_str()}},
       {"50|5|900|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL",
        "70|9|400|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"},
       {},
       std::nullopt},
      {"after a change of account, the new account's count equal to the old one's is written",
       "INSERT INTO account_snapshots(ts, account_id, battles) VALUES (50, 9, 900);",
       {{100, R"({"statistics":{"all":{"battles":900,"wins":1}}})", one_tank.c_str()}},
       {"50|9|900|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL",
        "100|5|900|1|0|0|0|0|0|0|0|0|0|0|0|0|'all'"},
       {"100|1|10|0|0|0|0|0|0|0|3|0"},
       std::nullopt},
      {"random with 0 battles: everything from the all block; 0.5 x 901 cut to 450",
       "",
       {{100,
         R"({"statistics":{"all":{"battles":901,"wins":3,"avg_damage_assisted":0.5},"random":{"battles":0,"wins":99}}})",
         "null"}},
       {"100|5|901|3|0|0|0|0|0|0|0|0|0|0|450|0|'all'"},
       {},
       std::nullopt},
      {"marks: a tank listed twice keeps its last value, one not listed has 0; a tank's random block "
       "with 0 battles gives way to its all block",
       "",
       {{100, R"({"statistics":{"all":{"battles":3}}})",
         R"([{"tank_id":1,"mark_of_mastery":4,"all":{"battles":7,"wins":4},"random":{"battles":0,"wins":9}},
             {"tank_id":2,"all":{"battles":2},"random":{"battles":1,"wins":1,"damage_dealt":50}}])",
         R"([{"tank_id":1,"achievements":{"marksOnGun":2}},{"tank_id":3,"achievements":{"marksOnGun":1}},
             {"tank_id":1,"achievements":{"marksOnGun":3}}])"}},
       {"100|5|3|0|0|0|0|0|0|0|0|0|0|0|0|0|'all'"},
       {"100|1|7|4|0|0|0|0|0|0|4|3", "100|2|1|1|50|0|0|0|0|0|0|0"},
       std::nullopt},
      {"a second sync in the same second replaces the first",
       "",
       {{100, R"({"statistics":{"all":{"battles":10}}})", R"([{"tank_id":1,"all":{"battles":10}}])"},
        {100, R"({"statistics":{"all":{"battles":11}}})", R"([{"tank_id":1,"all":{"battles":11}}])"}},
       {"100|5|11|0|0|0|0|0|0|0|0|0|0|0|0|0|'all'"},
       {"100|1|11|0|0|0|0|0|0|0|0|0"},
       std::nullopt},
      {"two tanks with expected values and one without: the account WN8 worked by hand",
       "INSERT INTO wn8_exp VALUES (1, 1, 1, 1, 1000, 50), (2, 0.5, 0.5, 1, 500, 50);",
       {{100, R"({"statistics":{"all":{"battles":30}}})",
         R"([{"tank_id":1,"all":{"battles":1},"random":{"battles":10,"damage_dealt":12000,"spotted":10,"frags":10,
               "dropped_capture_points":10,"wins":5}},
             {"tank_id":2,"all":{"battles":10,"damage_dealt":5000,"spotted":10,"frags":5,"dropped_capture_points":5,
               "wins":5}},
             {"tank_id":3,"all":{"battles":10,"damage_dealt":900000,"wins":10}}])"}},
       {"100|5|30|0|0|0|0|0|0|0|0|0|0|0|0|0|'all'"},
       {"100|1|10|5|12000|10|10|10|0|0|0|0", "100|2|10|5|5000|5|10|5|0|0|0|0", "100|3|10|10|900000|0|0|0|0|0|0|0"},
       // rDAMAGEc = (17000/15000 - 0.22) / 0.78; the other four terms are at 1.
       980 * ((17000.0 / 15000 - 0.22) / 0.78) + 210 * ((17000.0 / 15000 - 0.22) / 0.78) + 155 + 75 + 145},
      {"expected spots of 0 with spots: the spot term is held at rDAMAGEc + 0.1",
       "INSERT INTO wn8_exp VALUES (1, 1, 1, 0, 1000, 50);",
       {{100, R"({"statistics":{"all":{"battles":10}}})",
         R"([{"tank_id":1,"all":{"battles":10,"damage_dealt":10000,"spotted":5,"frags":10,"dropped_capture_points":10,
             "wins":5}}])"}},
       {"100|5|10|0|0|0|0|0|0|0|0|0|0|0|0|0|'all'"},
       {"100|1|10|5|10000|10|5|10|0|0|0|0"},
       980 + 210 + 155 * 1.1 + 75 + 145},
      {"expected spots of 0 and no spots: the spot term is 0",
       "INSERT INTO wn8_exp VALUES (1, 1, 1, 0, 1000, 50);",
       {{100, R"({"statistics":{"all":{"battles":10}}})",
         R"([{"tank_id":1,"all":{"battles":10,"damage_dealt":10000,"frags":10,"dropped_capture_points":10,"wins":5}}])"}},
       {"100|5|10|0|0|0|0|0|0|0|0|0|0|0|0|0|'all'"},
       {"100|1|10|5|10000|10|0|10|0|0|0|0"},
       980 + 210 + 75 + 145},
      {"every member of the wrong type: a row of zeros",
       "INSERT INTO wn8_exp VALUES (1, 1, 1, 1, 1000, 50);",
       {{100, R"({"nickname":5,"statistics":{"all":{"battles":"900","wins":1.0,"losses":18446744073709551615,
                  "avg_damage_assisted":"3","max_damage":[1]},"random":{"battles":5.0}}})",
         R"([{"tank_id":"1","mark_of_mastery":1.0,"all":[],"random":"x"},7,null])",
         R"([{"tank_id":"1","achievements":5},"x"])"}},
       {"100|5|0|0|0|0|0|0|0|0|0|0|0|0|0|0|'all'"},
       {"100|0|0|0|0|0|0|0|0|0|0|0"},
       std::nullopt},
      {"an account entry that is not an object",
       "",
       {{100, "[]", "{}", "{}"}},
       {"100|5|0|0|0|0|0|0|0|0|0|0|0|0|0|0|'all'"},
       {},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureDb f;
    // The deletes come first, so whatever the fixture put into these three tables is gone and the
    // rows from before are kept.
    f.exec("DELETE FROM wn8_exp; DELETE FROM account_snapshots; DELETE FROM tank_snapshots;" + c.before);
    // The syncs of a case share one database and write account 5. With two syncs at second 100,
    // the second has to replace both rows of the first: 11 battles, not 10.
    for (const Sync& s : c.syncs) {
      auto st = write_career_snapshots(f.conn(), 5, s.ts, Json::parse(s.account), Json::parse(s.tanks),
                                       Json::parse(s.achievements));
      ASSERT_TRUE(st.ok()) << st.error().to_string();
    }
    // In SQLite, || with a NULL makes the whole text NULL. quote() turns it into the word NULL
    // instead, which lets a case tell a column never filled from a 0; it also puts the scope in
    // quotes.
    EXPECT_EQ(lines(f,
                    "SELECT ts||'|'||quote(account_id)||'|'||quote(battles)||'|'||quote(wins)||'|'||quote(losses)"
                    "||'|'||quote(damage)||'|'||quote(frags)||'|'||quote(spotted)||'|'||quote(def)||'|'||"
                    "quote(survived)||'|'||quote(xp)||'|'||quote(shots)||'|'||quote(hits)||'|'||"
                    "quote(damage_received)||'|'||quote(assist)||'|'||quote(max_damage)||'|'||quote(scope) "
                    "FROM account_snapshots ORDER BY ts"),
              c.accounts);
    // No quote() here, so a single NULL column would turn the whole line into NULL; a tank row
    // must have a value in each of these columns.
    EXPECT_EQ(lines(f,
                    "SELECT ts||'|'||tank_id||'|'||battles||'|'||wins||'|'||damage||'|'||frags||'|'||spotted||'|'||"
                    "def||'|'||survived||'|'||xp||'|'||mastery||'|'||marks FROM tank_snapshots ORDER BY ts, tank_id"),
              c.tanks);
    // When the skip test held the sync back, the newest row is the one from before, whose wn8 was
    // never set.
    auto wn8 = f.conn().query_row("SELECT wn8 FROM account_snapshots ORDER BY ts DESC LIMIT 1");
    ASSERT_TRUE(wn8.ok() && *wn8);
    if (c.wn8) {
      ASSERT_TRUE((**wn8).opt_f64(0).has_value());
      EXPECT_NEAR(*(**wn8).opt_f64(0), *c.wn8, 1e-9);
    } else {
      // NULL and not 0: without a tank that has expected values there is nothing to rate.
      EXPECT_TRUE((**wn8).is_null(0));
    }
  }
}

// The skip test compares with the battle count of the account's newest row. When that count is
// NULL there is nothing to compare with, and the write has to fail instead of taking it as a
// change or as 0.
TEST(CareerSnapshots, ADamagedNewestSnapshotIsAnErrorAndWritesNothing) {
  FixtureDb f;
  f.exec("INSERT INTO account_snapshots(ts, account_id, battles) VALUES (50, 5, NULL);");
  EXPECT_FALSE(write_career_snapshots(f.conn(), 5, 100, Json::parse(kFull), Json::array(), nullptr).ok());
  EXPECT_EQ(lines(f, "SELECT count(*) FROM account_snapshots"), std::vector<std::string>{"1"});
}

TEST(CareerStore, RawAnswersReadBackOrReadAsAbsent) {
  FixtureDb f;
  EXPECT_FALSE(remote_raw_get(f.conn(), "wg:account").has_value());
  ASSERT_TRUE(remote_raw_put(f.conn(), "wg:account", Json::parse(R"({"b":[1,2],"a":"x"})")).ok());
  ASSERT_TRUE(remote_raw_put(f.conn(), "wg:account", Json::parse(R"({"b":2,"a":null})")).ok());
  // The second put replaces the first under the same key. The text is compact with its keys
  // sorted, whatever their order in the answer, and a null member is kept.
  EXPECT_EQ(lines(f, "SELECT value FROM remote_raw"), std::vector<std::string>{R"({"a":null,"b":2})"});
  auto got = remote_raw_get(f.conn(), "wg:account");
  ASSERT_TRUE(got.has_value());
  // first is the time of the put in Unix seconds, second the parsed answer. The bound only shows
  // that a real clock was read.
  EXPECT_GT(got->first, 1'700'000'000);
  EXPECT_EQ(got->second, Json::parse(R"({"a":null,"b":2})"));
  // Plain SQL gets rows in that a put of parsed JSON would not give: text that is not JSON, a row
  // without a time, and brackets nested one level deeper than kMaxJsonDepth.
  f.exec(
      "INSERT INTO remote_raw VALUES ('bad', 1, 'not json'), ('null ts', NULL, '1'),"
      "('deep', 1, '" +
      std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']') + "');");
  for (const char* key : {"bad", "null ts", "deep"}) EXPECT_FALSE(remote_raw_get(f.conn(), key).has_value()) << key;
  // Applying the schema again keeps the rows.
  ASSERT_TRUE(ensure_career_tables(f.conn()).ok());
  EXPECT_TRUE(remote_raw_get(f.conn(), "wg:account").has_value());
}

}  // namespace
}  // namespace vantrel::career
