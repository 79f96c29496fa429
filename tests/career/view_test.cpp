// The career view and the `career` command: the empty view of a fresh HOME through vantrel-invoke,
// the golden view of a fixture database, the view cache, the hard and soft failures, and stored
// answers of every shape.
#include "core/career/view.h"

#include <gtest/gtest.h>

#include <random>

#include "app/state.h"
#include "app/view_cache.h"
#include "core/career/store.h"
#include "core/db/settings.h"
#include "tests/app/helpers.h"
#include "tests/app/started_app.h"
#include "tests/support/invoke.h"
#include "tests/support/sql_battles.h"

namespace vantrel {
namespace {

using testing::TempDir;

// Compared with the command's output as raw text, not as parsed JSON, so key order, spacing and
// null versus [] all count here. Keys stand in alphabetical order at each level, and lists without
// data are [], while single records without data are null.
constexpr const char* kEmptyView =
    R"({"account":null,"by_nation":[],"by_tier":[],"by_type":[],"coverage":{"replay_battles":0,"replay_first":null},)"
    R"("lifetime":null,"snapshots":{"days":[],"wn8":[]},"synced":null,"tanks":[],"tomato":{"daily":[],"maps":[],)"
    R"("monthly":[],"overall":null,"recents":[],"synced":null,"tracker":[],"weekly":[]}})";

TEST(CareerCommand, AFreshHomeAnswersTheEmptyView) {
  TempDir home, io;
  // HOME points into a new temporary directory, so no stored data from the machine running the
  // test can reach the view.
  std::vector<std::string> env = {"HOME=" + home.str(), "TZ=UTC"};
  auto r = testing::run_invoke({"career"}, env, io);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Cuts the trailing newlines before comparing. With empty output find_last_not_of gives npos,
  // npos + 1 wraps to 0, and the comparison fails against an empty string instead of throwing.
  EXPECT_EQ(r.out.substr(0, r.out.find_last_not_of('\n') + 1), kEmptyView);
}

// Numbers equal within a relative 1e-12 and of the same form (an integer is not a float), every
// other value equal, objects with the same keys.
void expect_same(const Json& got, const Json& want, const std::string& at = "$") {
  // Numbers are handled before the type check because the JSON library has separate types for
  // signed and unsigned integers; 5 may carry either one, and that difference must not fail the
  // test. Integer against float still does: 20 is not accepted for 20.0.
  if (want.is_number() && got.is_number()) {
    EXPECT_EQ(got.is_number_float(), want.is_number_float()) << at << ": " << got << " vs " << want;
    const double g = got.get<double>(), w = want.get<double>();
    // The max with 1.0 keeps the tolerance from shrinking to nothing near zero: a wanted 0.0 still
    // allows 1e-12, while a wanted 1823.19 allows about 1.8e-9.
    EXPECT_NEAR(g, w, 1e-12 * std::max(1.0, std::fabs(w))) << at;
    return;
  }
  ASSERT_EQ(got.type(), want.type()) << at << ": " << got << " vs " << want;
  if (want.is_object()) {
    std::vector<std::string> gk, wk;
    for (auto it = got.begin(); it != got.end(); ++it) gk.push_back(it.key());
    for (auto it = want.begin(); it != want.end(); ++it) wk.push_back(it.key());
    // Stops this level when the key lists differ, because indexing a const object with a missing
    // key is undefined. An ASSERT leaves just the current call, so the caller goes on with the
    // sibling values and one run can report several differences.
    ASSERT_EQ(gk, wk) << at;
    for (const auto& k : wk) expect_same(got[k], want[k], at + "." + k);
  } else if (want.is_array()) {
    // The size must match before the loop, which indexes got with the positions of want.
    ASSERT_EQ(got.size(), want.size()) << at << ": " << got;
    for (std::size_t i = 0; i < want.size(); ++i) expect_same(got[i], want[i], at + "[" + std::to_string(i) + "]");
  } else {
    EXPECT_EQ(got, want) << at;
  }
}

// Builds an expected row of figures: the thirteen names start as null and those in set replace
// them. A stored answer that lacks a figure is thus expected to give the key with null, not to
// drop the key. An empty set leaves the whole row null.
Json stats_block(const Json& set) {
  Json row = Json::object();
  for (const char* k : {"assist", "battles", "decap", "dmg_ratio", "dpg", "frags", "kd", "spots", "survival", "tier",
                        "winrate", "wn8", "wnx"})
    row[k] = nullptr;
  for (auto it = set.begin(); it != set.end(); ++it) row[it.key()] = it.value();
  return row;
}

// Runs the command inside a started application with its own database. The helpers write the
// stored answers straight into the tables, career() asks for the view as a client would, and
// cached() looks into the cache behind it. fill_fixture() and golden() are a pair: a change to a
// stored figure needs the matching change in the expected view.
class CareerView : public testing::StartedApp {
 protected:
  // An ASSERT in a helper returns from the helper alone; the test is marked failed but runs on, so
  // the SQL text is printed to show which step broke first.
  void exec(const std::string& sql) {
    auto st = db().exec_batch(sql);
    ASSERT_TRUE(st.ok()) << st.error().to_string() << "\n" << sql;
  }
  // Stores one remote answer under its key with the time it was fetched. A second put with the
  // same key replaces the first, which lets a test spoil one answer after fill_fixture().
  void put(const char* key, std::int64_t ts, const std::string& text) {
    auto r = db().execute("INSERT OR REPLACE INTO remote_raw(key,ts,value) VALUES(?1,?2,?3)", {key, ts, text});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  }
  app::CommandReply career() { return testing::call(*app, "career", Json(nullptr)); }
  // The entry name is the command followed by its argument as JSON, here the null that career()
  // passes; another argument in career() would need another name here. The lock is needed because
  // the running application shares this map.
  bool cached() {
    std::lock_guard lock(state->view_cache.lock);
    return state->view_cache.cache.entries.count("career:null") > 0;
  }

  // Stored answers, three snapshots, battles of several kinds, two known tanks and their
  // expected values.
  void fill_fixture() {
    // Tanks 3 and 4 are left out of the tanks table on purpose. The snapshots make two intervals:
    // the first has 0 battles and gives no day, the second has 50 battles and 30 wins, hence 60%
    // on 2023-11-16. The oldest battle, A3, belongs to account 9 and still sets replay_first.
    exec(R"(DELETE FROM wn8_exp; DELETE FROM tanks;
      INSERT INTO tanks VALUES (1,'T-34','T-34',5,'mediumTank','ussr',0,'ussr:R04_T-34',''),
                               (2,'IS','IS',7,'heavyTank','ussr',0,'ussr:R01_IS','');
      INSERT INTO wn8_exp VALUES (1,1,1,1,500,50),(2,0.5,0.8,1.2,1000,50);
      INSERT OR REPLACE INTO settings VALUES ('account_id','5'),('account_name','Bob'),('career_synced','+1700000500');
      INSERT INTO account_snapshots(ts,account_id,battles,wins,damage,frags,spotted,survived,wn8) VALUES
        (1700000000,5,1000,500,1000000,900,1200,300,1500.5),
        (1700086400,5,1000,500,1000000,900,1200,300,1510),
        (1700172800,5,1050,530,1060000,950,1250,320,NULL);
      INSERT INTO battles(arena_id,ts,bonus_type,account_id,clan_import) VALUES
        ('A1',1690000000,1,5,0),('A2',1680000000,20,5,NULL),('A3',1600000000,20,9,1),('A4',1695000000,1,5,0);)");
    // The averages come from "random": 20000 damage in 20 battles is 1000, and 20000 / 16000 is
    // the ratio 1.25. The maxima 4000 and 7 stand only in "all" and are expected from there.
    put("wg:account", 1700000400, R"({"nickname":"Bob","created_at":1300000000,"global_rating":5000,"statistics":{
        "all":{"battles":30,"max_damage":4000,"max_frags":7},
        "random":{"battles":20,"wins":11,"losses":9,"damage_dealt":20000,"damage_received":16000,"frags":20,
                  "spotted":30,"survived_battles":8,"xp":10000,"avg_damage_assisted":250.5,
                  "avg_damage_blocked":120.0,"hits_percents":75}}})");
    // Four cases of choosing a block. Tank 1 uses "random" but takes its blocked damage, 90, from
    // "all". Tank 2 has 0 random battles and falls back to "all". Tank 3 has "all" alone and no
    // row in tanks, so it is named "#3". Tank 4 has no battles and gets no row, which leaves
    // tanks_played at 3.
    put("wg:tanks", 1700000400, R"([
        {"tank_id":1,"mark_of_mastery":4,"random":{"battles":10,"wins":6,"damage_dealt":6000,"damage_received":5000,
          "frags":12,"spotted":15,"survived_battles":5,"xp":5000,"shots":80,"hits":60,"max_damage":1500,
          "dropped_capture_points":10,"radio_assisted_damage":1000,"track_assisted_damage":500,
          "stun_assisted_damage":0},"all":{"battles":12,"avg_damage_blocked":90}},
        {"tank_id":2,"mark_of_mastery":1,"random":{"battles":0},"all":{"battles":8,"wins":4,"damage_dealt":8000,
          "damage_received":10000,"frags":6,"spotted":8,"survived_battles":2,"xp":6000,"shots":0,"hits":0,
          "avg_damage_assisted":300,"avg_damage_blocked":200,"dropped_capture_points":4,"max_damage":2500}},
        {"tank_id":3,"all":{"battles":2,"wins":1,"damage_dealt":1000,"frags":1,"spotted":0,"survived_battles":1}},
        {"tank_id":4,"random":{"battles":0},"all":{"battles":0}}])");
    // An empty achievements object means 0 marks for tank 2, whereas tank 3, which has no entry at
    // all, is expected with null marks.
    put("wg:achievements", 1700000400, R"([{"tank_id":1,"achievements":{"marksOnGun":3}},
        {"tank_id":2,"achievements":{}}])");
    // Checks which of two names wins and how text is read: overallWN8 (1800) goes before wn8 (1),
    // a null overallWNX gives way to wnx (1700), "5000" becomes 5000.0 and "52.5%" becomes 52.5.
    put("tomato:overall", 1700000300, R"({"overallWN8":1800,"wn8":1,"battles":"5000","winrate":"52.5%",
        "dpg":1500.5,"avgTier":7.9,"overallWNX":null,"wnx":1700})");
    // A winrate of 0.5 is a fraction and must come out as 50.0; the 7-day window has no winrate
    // and gets it from 10 wins in 20 battles. The null window is dropped. As text "30" sorts
    // before "7", but the view is expected in numeric order.
    put("tomato:recents", 1700000300, R"({"days":{"30":{"battles":100,"winrate":0.5},
        "7":{"overall":{"battles":20,"wins":10}},"1":null},"battles":{"100":{"battles":100,"wn8":2000}}})");
    // The days are stored newest first and expected oldest first, with the time cut off the second
    // date. Of the two rows in May the month keeps the 28th and drops the 3rd. There is no weekly
    // list, so weekly is empty.
    put("tomato:sessions", 1700000300, R"({"sesday":[{"date":"2024-05-02","battles":10,"wins":6},
        {"date":"2024-05-01T10:00:00","overview":{"battles":5,"wn8":1500}}],
        "sesmonth":[{"date":"2024-05-03"},{"date":"2024-04-30"},{"date":"2024-05-28"}]})");
    // The row without a date is dropped, since it has no place on a time line. The other two are
    // expected in date order, one of them read through totalBattles and timestamp. The list under
    // "tracker" adds nothing when "data" is there.
    put("tomato:tracker", 1700000300, R"({"data":[{"battles":5000,"wn8":1900,"date":"2024-05-03"},
        {"battles":"12,000"},{"totalBattles":1200,"timestamp":"2024-05-01T18:20:00Z"}],"tracker":[{"battles":1}]})");
    // A winrate of 52 is already a percentage and stays as it is. The second row has no name and
    // is still kept, with a null map.
    put("tomato:maps", 1700000300, R"([{"display_name":"Prokhorovka","battles":50,"winrate":52,"avg_life_time":300,
        "avg_blocked":"100"},{"battles":3}])");
  }

  Json golden() {
    // The WN8 figures worked by hand from the published formula: the T-34 (ratios 1.2, 1.5, 1.2,
    // 1.0, 1.2), the IS (1.0, 0.833, 0.9375, 1.0, 1.0) and both together.
    const double wn8_t34 = 2150.1649184149182, wn8_is = 1495.0426136363637, wn8_both = 1823.1881384198457;
    // The groups cover the two known tanks, 18 battles in all: 10 wins give 55.56%, 14000 damage
    // gives 777.78, and the average tier is (10*5 + 8*7) / 18 = 5.89. Tank 3 has no tier or nation
    // and counts in none of them. The wn8 of 0.0 in tanks 1 and 2, the groups and lifetime is
    // filled in below; the 0.0 in the snapshots is the expected reading of a NULL.
    Json g = Json::parse(R"({
      "account":{"id":5,"name":"Bob"},
      "by_nation":[{"key":"ussr","battles":18.0,"winrate":55.55555555555556,"damage":777.7777777777778,
                    "frags":1.0,"survival":38.88888888888889,"wn8":0.0}],
      "by_tier":[{"key":"5","battles":10.0,"winrate":60.0,"damage":600.0,"frags":1.2,"survival":50.0,"wn8":0.0},
                 {"key":"7","battles":8.0,"winrate":50.0,"damage":1000.0,"frags":0.75,"survival":25.0,"wn8":0.0}],
      "by_type":[{"key":"heavyTank","battles":8.0,"winrate":50.0,"damage":1000.0,"frags":0.75,"survival":25.0,
                  "wn8":0.0},
                 {"key":"mediumTank","battles":10.0,"winrate":60.0,"damage":600.0,"frags":1.2,"survival":50.0,
                  "wn8":0.0}],
      "coverage":{"replay_battles":2,"replay_first":1600000000},
      "lifetime":{"as_of":1700000400,"assist":250.5,"avg_tier":5.888888888888889,"battles":20.0,"blocked":120.0,
        "created_at":1300000000,"damage":1000.0,"damage_ratio":1.25,"frags":1.0,"global_rating":5000,
        "hit_rate":75.0,"last_battle_time":null,"losses":9,"marks":[0,0,1],"mastery":[1,0,0,1],"max_damage":4000,
        "max_frags":7,"nickname":"Bob","scope":"random","spotted":1.5,"survival":40.0,"tanks_played":3,
        "winrate":55.0,"wins":11,"wn8":0.0,"xp":500.0},
      "snapshots":{"days":[{"date":"2023-11-16","battles":50.0,"winrate":60.0,"dpg":1200.0,"frags":1.0,
                            "survival":40.0,"lifetime_wn8":0.0}],
                   "wn8":[{"battles":1000.0,"ts":1700000000.0,"winrate":50.0,"wn8":1500.5},
                          {"battles":1000.0,"ts":1700086400.0,"winrate":50.0,"wn8":1510.0},
                          {"battles":1050.0,"ts":1700172800.0,"winrate":50.476190476190474,"wn8":0.0}]},
      "synced":1700000500,
      "tanks":[
        {"assist":150.0,"battles":10.0,"blocked":90.0,"damage":600.0,"damage_ratio":1.2,"exp_damage":500.0,
         "frags":1.2,"hit_rate":75.0,"marks":3,"mastery":4,"max_damage":1500,"name":"T-34","nation":"ussr",
         "premium":false,"spotted":1.5,"survival":50.0,"tank_id":1,"tier":5,"type":"mediumTank","winrate":60.0,
         "wn8":0.0,"xp":500.0},
        {"assist":300.0,"battles":8.0,"blocked":200.0,"damage":1000.0,"damage_ratio":0.8,"exp_damage":1000.0,
         "frags":0.75,"hit_rate":0.0,"marks":0,"mastery":1,"max_damage":2500,"name":"IS","nation":"ussr",
         "premium":false,"spotted":1.0,"survival":25.0,"tank_id":2,"tier":7,"type":"heavyTank","winrate":50.0,
         "wn8":0.0,"xp":750.0},
        {"assist":0.0,"battles":2.0,"blocked":null,"damage":500.0,"damage_ratio":0.0,"exp_damage":null,
         "frags":0.5,"hit_rate":0.0,"marks":null,"mastery":null,"max_damage":0,"name":"#3","nation":"",
         "premium":false,"spotted":0.0,"survival":50.0,"tank_id":3,"tier":0,"type":"","winrate":50.0,
         "wn8":null,"xp":0.0}]})");
    g["tanks"][0]["wn8"] = wn8_t34;
    g["tanks"][1]["wn8"] = wn8_is;
    g["by_tier"][0]["wn8"] = wn8_t34;
    g["by_tier"][1]["wn8"] = wn8_is;
    // by_type is in order of its key, heavyTank before mediumTank, so the IS comes first here, the
    // reverse of by_tier.
    g["by_type"][0]["wn8"] = wn8_is;
    g["by_type"][1]["wn8"] = wn8_t34;
    g["by_nation"][0]["wn8"] = wn8_both;
    // Equal to the nation's figure because the same two tanks have expected values; tank 3 has
    // none and its battles do not enter, although lifetime counts 20 battles from the account
    // answer.
    g["lifetime"]["wn8"] = wn8_both;

    Json t = Json::object();
    t["overall"] = Json::parse(R"({"avg_tier":7.9,"battles":5000.0,"dpg":1500.5,"winrate":52.5,"wn8":1800.0,
        "wnx":1700.0})");
    // Adds the three labels of a recent window to a row of figures. The row is taken by value, so
    // the caller's block is not changed.
    auto window = [](Json row, const char* label, const char* kind, int n) {
      row["window"] = label;
      row["kind"] = kind;
      row["n"] = n;
      return row;
    };
    // Day windows come first, by rising length, then the battle windows.
    t["recents"] =
        Json::array({window(stats_block({{"battles", 20.0}, {"winrate", 50.0}}), "7 days", "days", 7),
                     window(stats_block({{"battles", 100.0}, {"winrate", 50.0}}), "30 days", "days", 30),
                     window(stats_block({{"battles", 100.0}, {"wn8", 2000.0}}), "100 battles", "battles", 100)});
    auto dated = [](Json row, const char* date) {
      row["date"] = date;
      return row;
    };
    t["daily"] = Json::array({dated(stats_block({{"battles", 5.0}, {"wn8", 1500.0}}), "2024-05-01"),
                              dated(stats_block({{"battles", 10.0}, {"winrate", 60.0}}), "2024-05-02")});
    t["weekly"] = Json::array();
    t["monthly"] = Json::array({dated(stats_block({}), "2024-04-30"), dated(stats_block({}), "2024-05-28")});
    t["tracker"] = Json::array({dated(stats_block({{"battles", 1200.0}}), "2024-05-01"),
                                dated(stats_block({{"battles", 5000.0}, {"wn8", 1900.0}}), "2024-05-03")});
    Json prok = stats_block({{"battles", 50.0}, {"winrate", 52.0}});
    prok["map"] = "Prokhorovka";
    prok["life_time"] = 300.0;
    prok["credits"] = nullptr;
    prok["base_xp"] = nullptr;
    prok["blocked"] = 100.0;
    Json other = stats_block({{"battles", 3.0}});
    other["map"] = nullptr;
    // The row holding nothing but a battle count must still carry the four map figures as null, so
    // both rows have the same keys.
    for (const char* k : {"life_time", "credits", "base_xp", "blocked"}) other[k] = nullptr;
    t["maps"] = Json::array({prok, other});
    // The fetch time shared by the tomato answers, separate from the view's own synced, which
    // comes from the career_synced setting.
    t["synced"] = 1700000300;
    g["tomato"] = t;
    return g;
  }
};

TEST_F(CareerView, AnswersTheGoldenViewOnceAndThenFromTheCache) {
  fill_fixture();
  auto first = career();
  ASSERT_FALSE(first.is_error()) << first.error;
  expect_same(Json::parse(first.json), golden());
  EXPECT_NE(first.json.find(R"("battles":20.0,)"), std::string::npos);  // computed floats stay floats

  // While the database is unchanged the next call is the stored answer: a marker put into the
  // entry comes back unchanged. (A start-up task may still write once; the round is then made
  // again on the changed database.)
  std::string second_json;
  // A round counts only if the database stamp is the same before and after it. If something wrote
  // in between, the marked entry is out of date and the view is rightly computed again, so the
  // round is repeated, five times at most.
  for (int round = 0; round < 5; ++round) {
    // Must be read before the first call: a write between that call and a later stamp would go
    // unnoticed, and a correct recomputation would look like a cache failure.
    const app::CacheStamp stamp = app::read_cache_stamp(state->db_path);
    auto stored = career();
    ASSERT_FALSE(stored.is_error()) << stored.error;
    {
      // The block ends the lock before the next career() call, which has to reach the same cache.
      std::lock_guard lock(state->view_cache.lock);
      auto it = state->view_cache.cache.entries.find("career:null");
      ASSERT_NE(it, state->view_cache.cache.entries.end());
      // Puts a new string in place of the old one instead of editing it, since the text is held
      // through a shared pointer to const and a reply may still refer to it.
      it->second.text = std::make_shared<const std::string>(R"({"marker":1})");
    }
    auto second = career();
    ASSERT_FALSE(second.is_error()) << second.error;
    second_json = second.json.str();
    if (app::read_cache_stamp(state->db_path) == stamp) break;
  }
  EXPECT_EQ(second_json, R"({"marker":1})");
}

TEST_F(CareerView, HardFailuresCacheNothingAndSoftOnesReadAsNothing) {
  fill_fixture();
  // Unreadable `tanks`: its error, nothing cached. Each swap is one transaction: the started
  // program's other connections, which bring a schema up to date as they open, never see the
  // table missing (one would make it again).
  exec("BEGIN IMMEDIATE; ALTER TABLE tanks RENAME TO tanks_saved; CREATE TABLE tanks(x); COMMIT;");
  auto broken = career();
  ASSERT_TRUE(broken.is_error());
  EXPECT_NE(broken.error.find("tank_id"), std::string::npos) << broken.error;
  EXPECT_FALSE(cached());
  exec("BEGIN IMMEDIATE; DROP TABLE tanks; ALTER TABLE tanks_saved RENAME TO tanks; COMMIT;");

  // A stored "wg:account" that is not JSON reads as not stored: no lifetime, no tank rows.
  put("wg:account", 1700000400, "{not json");
  // A list cut off after a comma counts as no maps at all, not as the one row that was complete.
  // Its fetch time of 5 must not pull the tomato time down from 1700000300, as checked below.
  put("tomato:maps", 5, "[{\"battles\":1},");
  // The trailing space makes the setting invalid, so synced is expected as null instead of
  // 1700000500.
  exec("INSERT OR REPLACE INTO settings VALUES ('career_synced','1700000500 ')");
  auto soft = career();
  ASSERT_FALSE(soft.is_error()) << soft.error;
  const Json v = Json::parse(soft.json);
  EXPECT_EQ(v["lifetime"], nullptr);
  EXPECT_EQ(v["tanks"], Json::array());
  EXPECT_EQ(v["by_tier"], Json::array());
  EXPECT_EQ(v["tomato"]["maps"], Json::array());
  EXPECT_EQ(v["synced"], nullptr);
  EXPECT_EQ(v["tomato"]["synced"], 1700000300);
  // Damaged answers are part of a valid view, so the reply is cached, unlike the one after the
  // failed query above.
  EXPECT_TRUE(cached());
}

// The setting `career_synced` as a whole decimal number only.
TEST(CareerViewCore, SyncedSettingAndAnAccountNeverSynced) {
  testing::FixtureDb fx;
  fx.exec("INSERT OR REPLACE INTO settings VALUES ('account_id','77')");
  // One leading sign is accepted and negative values pass through, so "-5" gives -5. A space, a
  // sign without digits, or a number above the 64-bit limit of about 9.22e18 gives null, not a
  // shortened or clamped value.
  for (auto [text, want] : std::vector<std::pair<const char*, Json>>{{"1700000000", 1700000000},
                                                                     {"+1700000000", 1700000000},
                                                                     {"1700000000 ", nullptr},
                                                                     {"-", nullptr},
                                                                     {"", nullptr},
                                                                     {"99999999999999999999", nullptr},
                                                                     {"-5", -5}}) {
    auto st = db::set_setting(fx.conn(), "career_synced", text);
    ASSERT_TRUE(st.ok());
    auto view = career::compute_career(fx.conn());
    ASSERT_TRUE(view.ok()) << view.error().to_string();
    EXPECT_EQ(view->synced, want) << text;
    // The account needs just its id; a name that was not stored reads as empty text.
    EXPECT_EQ(view->account, Json::parse(R"({"id":77,"name":""})"));
    EXPECT_EQ(view->lifetime, nullptr);
  }
  // One snapshot of 0 battles: winrate 0 (divided by 1), no interval.
  fx.exec("INSERT INTO account_snapshots(ts,battles,wins,damage,frags,spotted,survived) VALUES (1,0,0,0,0,0,0)");
  auto view = career::compute_career(fx.conn());
  ASSERT_TRUE(view.ok());
  EXPECT_EQ(view->snapshots, Json::parse(R"({"days":[],"wn8":[{"battles":0.0,"ts":1.0,"winrate":0.0,"wn8":0.0}]})"));

  // A history whose reading fails is an error, not a shorter list.
  fx.exec(
      "ALTER TABLE account_snapshots RENAME TO account_snapshots_saved;"
      "CREATE VIEW account_snapshots AS SELECT ts,battles,wins,damage,frags,spotted,survived,"
      " CASE WHEN ts > 1 THEN json_extract('not json','$') ELSE wn8 END AS wn8 FROM account_snapshots_saved;"
      "INSERT INTO account_snapshots_saved(ts,battles,wins,damage,frags,spotted,survived) VALUES (2,5,1,1,1,1,1)");
  EXPECT_FALSE(career::compute_career(fx.conn()).ok());
}

// Random JSON of every type, deep nesting, huge, negative and textual numbers.
Json random_value(std::mt19937_64& rng, int depth) {
  // Beyond depth 6 only kinds 0 to 6 remain, all of them scalars, which ends the recursion. The
  // size stays small before that too: a value has on average 0.2 * 2.5 + 0.1 * 2 = 0.7 children.
  std::uniform_int_distribution<int> kind(0, depth > 6 ? 6 : 9);
  // Names from the different answers are mixed in one list, so a number is often found where an
  // object is expected and the other way round. Some differ from another only in case, or look
  // like window lengths.
  static const char* kKeys[] = {"battles",
                                "wins",
                                "tank_id",
                                "statistics",
                                "random",
                                "all",
                                "overall",
                                "days",
                                "data",
                                "tracker",
                                "date",
                                "timestamp",
                                "overview",
                                "sesday",
                                "sesmonth",
                                "sesweek",
                                "achievements",
                                "marksOnGun",
                                "mark_of_mastery",
                                "damage_dealt",
                                "avg_damage_assisted",
                                "avg_damage_blocked",
                                "shots",
                                "hits",
                                "winrate",
                                "wn8",
                                "display_name",
                                "1",
                                "30",
                                "abc",
                                "nickname",
                                "created_at",
                                "WN8",
                                "Battles"};
  switch (kind(rng)) {
    case 0:
      return nullptr;
    case 1:
      return rng() % 2 == 0;
    case 2: {
      // Values at the edges of conversion: 1e308 added to itself overflows to infinity, 1e-310 is
      // subnormal, and 9.3e18 of either sign lies just outside a signed 64-bit integer. The
      // divisor 10 below must match the length of this list.
      static const double kNumbers[] = {0, -1, 1e308, -1e308, 1e-310, 0.5, 12.0, 9.3e18, -9.3e18, 42};
      return kNumbers[rng() % 10];
    }
    case 3:
      return static_cast<std::int64_t>(rng());
    case 4:
      // Setting the top bit makes the value at least 2^63, which no signed 64-bit integer can
      // hold.
      return static_cast<std::uint64_t>(rng()) | (std::uint64_t{1} << 63);
    case 5: {
      // Text that resembles numbers or dates, including some that overflow a double. The accented
      // entry is valid UTF-8, which it has to be, because dump() throws on broken UTF-8. The
      // divisor 12 below must match the length of this list.
      static const char* kTexts[] = {
          "",      "12,000", "52.5%", "inf", "nan", "-1e999", "2024-05-01T18:20:00Z", "%", "\xc3\xa9t\xc3\xa9",
          "1e309", "+",      "2024"};
      return kTexts[rng() % 12];
    }
    case 6:
      return std::string(static_cast<std::size_t>(rng() % 40), 'x');
    case 7:
    case 8: {
      Json o = Json::object();
      const int n = static_cast<int>(rng() % 6);
      // A name drawn twice overwrites its earlier value, so the object may end with fewer than n
      // members.
      for (int i = 0; i < n; ++i) o[kKeys[rng() % (sizeof kKeys / sizeof *kKeys)]] = random_value(rng, depth + 1);
      return o;
    }
    default: {
      Json a = Json::array();
      const int n = static_cast<int>(rng() % 5);
      for (int i = 0; i < n; ++i) a.push_back(random_value(rng, depth + 1));
      return a;
    }
  }
}

TEST(CareerViewCore, StoredAnswersOfAnyShapeNeverFailTheView) {
  testing::FixtureDb fx;
  // One known tank with expected values lets random rows with tank_id 1 get past the lookup and
  // into the rating arithmetic.
  fx.exec(
      "INSERT INTO tanks VALUES (1,'T-34','T-34',5,'mediumTank','ussr',0,'t',''); "
      "INSERT INTO wn8_exp VALUES (1,1,1,1,500,50)");
  // The fixed seed repeats the same inputs on each run with the same standard library, so the
  // round number in a failure message leads back to its data.
  std::mt19937_64 rng(25);
  const char* keys[] = {"wg:account",     "wg:tanks",        "wg:achievements", "tomato:overall",
                        "tomato:recents", "tomato:sessions", "tomato:tracker",  "tomato:maps"};
  // Valid JSON nested 400 deep, far more than random_value() produces, to try the reading code on
  // depth alone.
  std::string deep(400, '[');
  deep += std::string(400, ']');
  for (int round = 0; round < 300; ++round) {
    for (const char* key : keys) {
      std::string text = random_value(rng, 0).dump();
      // Half a text is usually broken JSON, but not in all cases: 1234 becomes 12 and still
      // parses. The later conditions win where they overlap, as in round 153, which gets the
      // over-deep text.
      if (round % 10 == 3) text = text.substr(0, text.size() / 2);  // truncated
      if (round % 50 == 7) text = deep;
      if (round % 37 == 5) text = std::string(1000, '[') + std::string(1000, ']');  // beyond the depth limit
      // About a third of the rows carry the fetch time -1, so the times in the view are tried with
      // a negative value as well.
      auto r = fx.conn().execute("INSERT OR REPLACE INTO remote_raw VALUES (?1,?2,?3)",
                                 {key, static_cast<std::int64_t>(rng() % 3 == 0 ? -1 : 1700000000), text});
      ASSERT_TRUE(r.ok());
    }
    auto view = career::compute_career(fx.conn());
    ASSERT_TRUE(view.ok()) << round << ": " << view.error().to_string();
    const Json out = career::career_view_json(std::move(view).value());
    // Computing the view is not enough: dump() throws on text that is not valid UTF-8, so the
    // finished view must also be writable.
    EXPECT_NO_THROW((void)out.dump()) << round;
  }
}

}  // namespace
}  // namespace vantrel
