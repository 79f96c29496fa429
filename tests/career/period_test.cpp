// The account period and the reference figures through their commands, their window pickers,
// and the API-shapes dump of `career_diagnostics` against its golden file.
#include "core/career/period.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "app/state.h"
#include "core/career/diagnostics.h"
#include "core/career/reference.h"
#include "core/db/schema.h"
#include "core/util/file.h"
#include "tests/app/helpers.h"
#include "tests/app/started_app.h"
#include "tests/support/invoke.h"

namespace vantrel {
namespace {

using testing::TempDir;

// Turns the `days_ago` of snapshot() into seconds, the unit of the `ts` columns.
constexpr std::int64_t kDay = 86400;

// "007": keys that sort in number order.
std::string fmt_key(int i) {
  std::string s = std::to_string(i);
  // std::min stops the unsigned subtraction from wrapping on texts longer than three characters.
  // For 7 the text has one character, so two zeros go in front: "007". From 1000 on nothing is
  // padded and the sort order no longer holds.
  return std::string(3 - std::min<std::size_t>(3, s.size()), '0') + s;
}

// Whole Unix seconds from the system clock. Snapshots are dated back from this moment, so the day
// windows in the cases hold whenever the tests run.
std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A stored Wargaming account answer with `battles` random battles.
std::string wg_account(int battles, int wins) {
  // Only battles and wins vary. The fixed damage of 50000 is what makes 500 battles come out as a
  // `dpg` of 100.0 in the cases below.
  return R"({"nickname":"Bob","statistics":{"random":{"battles":)" + std::to_string(battles) + R"(,"wins":)" +
         std::to_string(wins) +
         R"(,"losses":1,"damage_dealt":50000,"frags":30,"spotted":40,)"
         R"("survived_battles":20,"xp":9000,"avg_damage_assisted":300,"avg_damage_blocked":100,"hits_percents":70}}})";
}

// Fixture of a started app with helpers that write rows straight into its database, past the
// commands, and one helper, answer(), that asks through a command. Tests can thus set up exactly
// the stored state they want and still check the reply a caller would get.
class PeriodFigures : public testing::StartedApp {
 public:
  db::Connection& conn() { return db(); }
  void exec(const std::string& sql) {
    // ASSERT_TRUE leaves only this helper. The calling test records the failure and carries on,
    // here as in the other helpers that assert.
    auto st = db().exec_batch(sql);
    ASSERT_TRUE(st.ok()) << st.error().to_string() << "\n" << sql;
  }
  void put(const std::string& key, const std::string& text) {
    // The timestamp is a fixed number, unlike the one in snapshot(), so nothing stored here
    // depends on the clock.
    auto r = db().execute("INSERT OR REPLACE INTO remote_raw(key,ts,value) VALUES(?1,1700000000,?2)", {key, text});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  }
  void put_account(int battles, int wins) {
    put("wg:account", wg_account(battles, wins));
    put("wg:tanks", "[]");
  }
  // Account snapshots `days_ago` before now with the given totals.
  void snapshot(double days_ago, int battles, int wins) {
    // The other totals are derived from `battles`, so the difference between two snapshots has
    // predictable averages. From 1000 to 1100 battles that is 100000 damage, 200 frags, 300
    // spotted and 275 - 250 = 25 survived: 1000.0, 2.0, 3.0 and 25.0 percent over 100 battles. A
    // fractional `days_ago` works too: 0.5 is 43200 seconds.
    auto r = db().execute(
        "INSERT INTO account_snapshots(ts,account_id,battles,wins,damage,frags,spotted,survived,wn8) "
        "VALUES(?1,5,?2,?3,?4,?5,?6,?7,0)",
        {static_cast<std::int64_t>(now_s() - days_ago * kDay), battles, wins, battles * 1000, battles * 2, battles * 3,
         battles / 4});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  }
  // The cases of one test share one database, so every table that a case fills must be emptied
  // before the next one. A case that writes to another table needs it added here.
  void clear() { exec("DELETE FROM remote_raw; DELETE FROM account_snapshots; DELETE FROM battles;"); }
  Json answer(const char* command, const Json& args) {
    auto reply = testing::call(*app, command, args);
    EXPECT_FALSE(reply.is_error()) << reply.error;
    // An error reply is not parsed. The text "error" stands in for it, which is neither null nor
    // an object, so expect_members() fails on it as well instead of passing by chance.
    return reply.is_error() ? Json("error") : Json::parse(reply.json);
  }
};

// The members of `want` as they stand in `got` (floats stay floats); null wants null.
void expect_members(const Json& got, const Json& want, const std::string& name) {
  if (want.is_null()) {
    EXPECT_TRUE(got.is_null()) << name << ": " << got;
    return;
  }
  ASSERT_TRUE(got.is_object()) << name << ": " << got;
  for (auto it = want.begin(); it != want.end(); ++it) {
    // The const operator[] of the JSON library must not be used with a missing key, so this check
    // has to come first and has to stop the helper.
    ASSERT_TRUE(got.contains(it.key())) << name << ": no " << it.key() << " in " << got;
    const Json& g = got[it.key()];
    // JSON numbers compare equal across integer and float, so 100 would pass for 100.0 without the
    // type check. It works one way only: a whole number in `want`, such as 500, also accepts
    // 500.0.
    if (it->is_number_float()) {
      EXPECT_TRUE(g.is_number_float()) << name << "." << it.key() << ": " << g;
      EXPECT_DOUBLE_EQ(g.get<double>(), it->get<double>()) << name << "." << it.key();
    } else {
      EXPECT_EQ(g, *it) << name << "." << it.key();
    }
  }
}

TEST_F(PeriodFigures, AccountPeriodCases) {
  struct Case {
    const char* name;
    std::function<void(PeriodFigures&)> fill;
    const char* args;
    // The text "null" demands a null answer. A null pointer skips the comparison, and the case
    // then only requires, through answer(), that the command gives no error.
    const char* want;  // members to find, or null
    // Keys the answer must not have. They need a list of their own because expect_members()
    // ignores members that `want` does not name.
    std::vector<std::string> absent = {};
  };
  // One snapshot older than 30 days and one recent: 100 battles and 40 wins apart, hence a win
  // rate of 40.0. A window of 100 days starts before both, and its answer is null.
  auto two_snapshots = [](PeriodFigures& t) {
    t.snapshot(40, 1000, 500);
    t.snapshot(1, 1100, 540);
  };
  // A window that exists but holds no battles, to tell a source that was asked for by name from
  // one that may be replaced by the snapshots.
  const char* zero_window = R"({"days":{"30":{"battles":0,"winrate":50}}})";
  const std::vector<Case> cases = {
      {"wg, 0 days", two_snapshots, R"({"days":0,"source":"wg"})", "null"},
      {"wg, -3 days", two_snapshots, R"({"days":-3,"source":"wg"})", "null"},
      {"one snapshot", [](PeriodFigures& t) { t.snapshot(40, 1000, 500); }, R"({"days":30,"source":"wg"})", "null"},
      {"equal battles",
       [](PeriodFigures& t) {
         // Both totals are 1000, so the period has 0 battles and no averages can be formed; the
         // answer is null and not a row of zeros.
         t.snapshot(40, 1000, 500);
         t.snapshot(1, 1000, 500);
       },
       R"({"days":30,"source":"wg"})", "null"},
      {"1000 to 1100",
       two_snapshots,
       R"({"days":30,"source":"wg"})",
       R"({"battles":100.0,"winrate":40.0,"dpg":1000.0,"frags":2.0,"spotted":3.0,"survival":25.0,
           "source":"Vantrel snapshots","label":"Last 30 days · all random battles","lifetime":null})",
       {"wn8", "tier", "wins"}},
      {"longer than the history", two_snapshots, R"({"days":100,"source":"wg"})", "null"},
      {"tomato, a window with 0 battles",
       [&](PeriodFigures& t) {
         // Usable snapshots are stored on purpose: the null answer shows that asking for "tomato"
         // by name does not fall back to them.
         two_snapshots(t);
         t.put("tomato:recents", zero_window);
       },
       R"({"days":30,"source":"tomato"})", "null"},
      {"no source, a window with 0 battles",
       [&](PeriodFigures& t) {
         // The same stored data as in the case before. Without a source the empty window is passed
         // over and the snapshots answer with 1100 - 1000 = 100 battles.
         two_snapshots(t);
         t.put("tomato:recents", zero_window);
       },
       R"({"days":30})", R"({"battles":100.0,"source":"Vantrel snapshots"})"},
      {"\"Tomato\" is no source",
       [&](PeriodFigures& t) {
         // Source names are matched by exact letter case, so "Tomato" gives the same answer as
         // naming no source.
         two_snapshots(t);
         t.put("tomato:recents", zero_window);
       },
       R"({"days":30,"source":"Tomato"})", R"({"battles":100.0,"source":"Vantrel snapshots"})"},
      {"tomato, one day",
       [](PeriodFigures& t) {
         // The text "50%" must come out as the number 50.0. The account adds the lifetime block:
         // 260 of 500 wins are 52.0 percent, and 50000 damage over 500 battles is 100.0.
         t.put("tomato:recents", R"({"days":{"1":{"battles":12,"winrate":"50%","wn8":2100}}})");
         t.put_account(500, 260);
       },
       R"({"days":1,"source":"tomato"})",
       R"({"battles":12.0,"winrate":50.0,"wn8":2100.0,"kind":"days","n":1,"window":"1 day","source":"Tomato",
           "label":"Last 1 day · all random battles","lifetime":{"battles":500,"winrate":52.0,"wn8":null,
           "dpg":100.0}})"},
      {"snapshots, one day",
       [](PeriodFigures& t) {
         // The older snapshot lies before the one-day window and the newer one half a day back, so
         // 10 battles count. The label here reads "1 days", while the Tomato one reads "1 day";
         // both are pinned.
         t.snapshot(3, 1000, 500);
         t.snapshot(0.5, 1010, 505);
       },
       R"({"days":1,"source":"wg"})", R"({"battles":10.0,"label":"Last 1 days · all random battles"})"},
      {"lifetime of 0 battles", [](PeriodFigures& t) { t.put_account(0, 0); }, R"({})",
       R"({"source":"Wargaming","label":"Lifetime · random battles","lifetime":{"battles":0.0,"winrate":0.0,
           "wn8":null,"dpg":0.0}})"},
      {"lifetime, Tomato preferred",
       [](PeriodFigures& t) {
         // The lifetime keeps the 500 battles of the Wargaming account and ignores the "7000" of
         // Tomato, but takes `wn8`, `tier` and `wnx` from Tomato. A null `days` means lifetime,
         // even with a source given.
         t.put_account(500, 260);
         t.put("tomato:overall", R"({"battles":"7000","wn8":1900,"avgTier":8.1,"wnx":1700})");
       },
       R"({"days":null,"source":"wg"})",
       R"({"battles":500,"wins":260,"winrate":52.0,"wn8":1900.0,"tier":8.1,"wnx":1700.0,"dpg":100.0,
           "source":"Wargaming"})"},
      {"tomato overall",
       [](PeriodFigures& t) { t.put("tomato:overall", R"({"battles":"7000","wn8":1900,"avgTier":8.1})"); },
       R"({"source":"tomato"})",
       R"({"battles":7000.0,"wn8":1900.0,"tier":8.1,"source":"Tomato","label":"All random battles",
           "lifetime":null})",
       {"wins", "survival"}},
      {"tomato, no overall", [](PeriodFigures& t) { t.put_account(500, 260); }, R"({"source":"tomato"})", "null"},
      {"no lifetime", two_snapshots, R"({})", "null"},
      {"days +max", two_snapshots, R"({"days":9223372036854775807,"source":"wg"})", nullptr},
      {"days -max", two_snapshots, R"({"days":-9223372036854775807})", nullptr},
  };
  // The order matters: clear() removes what the previous case stored, then the case fills the
  // tables, and only then is the command asked.
  for (const Case& c : cases) {
    clear();
    c.fill(*this);
    const Json got = answer("account_period", Json::parse(c.args));
    if (c.want) expect_members(got, Json::parse(c.want), c.name);
    for (const auto& key : c.absent) EXPECT_FALSE(got.contains(key)) << c.name << ": " << key;
  }
}

TEST_F(PeriodFigures, AccountPeriodRefusesDaysThatAreNotWholeNumbers) {
  // 30.0 is refused although its value is whole: what counts is that the JSON number is written as
  // an integer.
  for (const char* args : {R"({"days":7.5})", R"({"days":"30"})", R"({"days":30.0})"}) {
    auto reply = testing::call(*app, "account_period", Json::parse(args));
    ASSERT_TRUE(reply.is_error()) << args;
    EXPECT_NE(reply.error.find("invalid args `days` for command `account_period`"), std::string::npos) << reply.error;
  }
  auto reply = testing::call(*app, "account_period", Json::parse(R"({"source":5})"));
  ASSERT_TRUE(reply.is_error());
  EXPECT_NE(reply.error.find("`source`"), std::string::npos) << reply.error;
}

TEST(CareerPeriodCommand, ThroughTheInvokeTool) {
  TempDir home, io;
  // HOME points to an empty temporary folder, so the tool finds no stored history and the 30-day
  // period is null.
  auto r = testing::run_invoke({"account_period", R"({"days":30,"source":"wg"})"}, {"HOME=" + home.str()}, io);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Drops the trailing newlines before comparing. With empty output find_last_not_of() returns
  // npos, npos + 1 wraps to 0, and the comparison fails plainly without an exception.
  EXPECT_EQ(r.out.substr(0, r.out.find_last_not_of('\n') + 1), "null");
}

TEST(CareerWindows, FloatsAndTextsNeverMatch) {
  const Json windows = Json::parse(R"([{"kind":"days","n":30.0,"battles":500},{"kind":"Days","n":30,"battles":500},
      {"kind":"days","n":"30","battles":500},{"kind":"days","n":30,"battles":0,"id":"first"},
      {"kind":"days","n":30,"battles":90,"id":"second"}])");
  // The first three entries fail on a float `n`, a capital in `kind` and a text `n`. The fourth is
  // the first true match and wins over the fifth, although it has 0 battles.
  const Json* w = career::find_days_window(30, windows);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ((*w)["id"], "first");  // the days window does not look at battles
  EXPECT_EQ(career::find_days_window(30, Json::object()), nullptr);

  // Here the number of battles does matter. For 1000 the float entry and the one with 49 battles
  // are both passed over, so 500 is taken. For 90 days the text "80" does not count, but the
  // number 80 does.
  const Json picks = Json::parse(R"([{"kind":"battles","n":1000.0,"battles":900},
      {"kind":"battles","n":1000,"battles":49},{"kind":"battles","n":500,"battles":120,"id":"500"},
      {"kind":"days","n":30,"battles":300},{"kind":"days","n":90,"battles":"80"},{"kind":"days","n":90,"battles":80,
      "id":"90"}])");
  auto b = career::find_tomato_window({1000, 500}, picks, "battles");
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)["id"], "500");
  auto d = career::find_tomato_window({90, 60}, picks, "days");
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)["id"], "90");

  // Entries whose `tank_id` is not an integer, and items that are not objects, are dropped. A
  // negative id stays, and the two entries for 12 both stay, which leaves three in their given
  // order.
  auto tanks = career::tank_reference_entries(Json::parse(R"([{"tank_id":7.5,"battles":1},{"tank_id":"7"},
      {"tank_id":-3,"battles":2,"damage":3.5,"winrate":50,"wn8":null},{"tank_id":12,"battles":1},"x",
      {"tank_id":12,"battles":9}])"));
  ASSERT_EQ(tanks.size(), 3u);
  EXPECT_EQ(tanks[0].first, "-3");
  // `damage` comes out as `dpg` unchanged, not divided by the 2 battles. The whole entry is
  // compared, so a further member would fail the test, and the null `wn8` must be kept.
  EXPECT_EQ(tanks[0].second, Json::parse(R"({"battles":2,"dpg":3.5,"winrate":50,"wn8":null})"));
  EXPECT_EQ(tanks[2].first, "12");
}

TEST_F(PeriodFigures, ReferenceStatsCases) {
  // Odd `i` are wins and every fourth battle is survived: of 50 battles 25 are won (50.0) and 13
  // survived, `i` = 0, 4 ... 48 (26.0). `from` shifts both the id and the time, so a higher value
  // gives newer battles.
  auto own_battles = [](PeriodFigures& t, int n, std::int64_t bonus_type, int from = 0) {
    for (int i = 0; i < n; ++i) {
      auto r = t.conn().execute(
          "INSERT INTO battles(arena_id,ts,bonus_type,result,damage,survived) VALUES(?1,?2,?3,?4,1000,?5)",
          {"B" + std::to_string(bonus_type) + "-" + std::to_string(from + i), 1700000000 + from + i, bonus_type,
           i % 2 ? "win" : "loss", i % 4 == 0 ? 1 : 0});
      ASSERT_TRUE(r.ok()) << r.error().to_string();
    }
  };
  // Both expectations are always parsed, so they must be JSON text, "null" included; a null
  // pointer does not skip a check here as it does in AccountPeriodCases.
  struct Case {
    const char* name;
    std::function<void(PeriodFigures&)> fill;
    const char* overall;  // members, or null
    const char* recent;
  };
  const std::vector<Case> cases = {
      {"empty", [](PeriodFigures&) {}, "null", "null"},
      {"lifetime of 0 battles", [](PeriodFigures& t) { t.put_account(0, 0); }, "null", "null"},
      {"Tomato wn8 first",
       [](PeriodFigures& t) {
         t.put_account(500, 260);
         t.put("tomato:overall", R"({"wn8":1900})");
       },
       R"({"source":"Wargaming","label":"career","window":"all random battles","battles":500,"winrate":52.0,
           "dpg":100.0,"assist":300.0,"wn8":1900.0})",
       "null"},
      {"a text wn8", [](PeriodFigures& t) { t.put_account(500, 260); }, R"({"wn8":null})", "null"},
      {"500 battles over 1000 with 49",
       [](PeriodFigures& t) {
         // The 1000-battle window has only 49 battles and is passed over for the 500 one with 120.
         // The 90-day window has more battles, yet it is not used while a battle window qualifies.
         t.put("tomato:recents", R"({"battles":{"1000":{"battles":49,"winrate":60},
             "500":{"battles":120,"winrate":55,"dpg":1800,"wn8":2000,"assist":400,"survival":30}},
             "days":{"90":{"battles":300}}})");
       },
       "null",
       R"({"source":"Tomato","label":"recent","window":"last 500 battles","battles":120.0,"winrate":55.0,
           "dpg":1800.0,"wn8":2000.0,"assist":400.0,"survival":30.0})"},
      {"90 days over 30",
       [](PeriodFigures& t) {
         // Both day windows have enough battles, so this pins the order: the longer one is asked
         // first.
         t.put("tomato:recents", R"({"days":{"30":{"battles":300},"90":{"battles":800,"winrate":51}}})");
       },
       "null", R"({"window":"last 90 days","battles":800.0,"winrate":51.0})"},
      {"the 90-day period from snapshots",
       [](PeriodFigures& t) {
         // A 30-day window alone is not used, in spite of its 300 battles. The snapshots give 1060
         // - 1000 = 60 battles with 30 wins, so 50.0 percent.
         t.put("tomato:recents", R"({"days":{"30":{"battles":300}}})");
         t.snapshot(120, 1000, 500);
         t.snapshot(2, 1060, 530);
       },
       "null",
       R"({"source":"Vantrel snapshots","label":"recent","window":"last 90 days","battles":60.0,"winrate":50.0,
           "wn8":null})"},
      {"a period of 49, then 50 own battles",
       [&](PeriodFigures& t) {
         // The snapshots are 49 battles apart, one too few, so the stored battles are used. The
         // five newer ones have `bonus_type` 7 and must not enter the count of 50.
         t.snapshot(120, 1000, 500);
         t.snapshot(2, 1049, 530);
         own_battles(t, 50, 1);
         own_battles(t, 5, 7, 100);  // newer battles of another kind
       },
       "null",
       R"({"source":"your replays","label":"recent","window":"last 50 battles Vantrel has","battles":50,
           "winrate":50.0,"dpg":1000.0,"survival":26.0})"},
      {"49 own battles", [&](PeriodFigures& t) { own_battles(t, 49, 1); }, "null", "null"},
  };
  for (const Case& c : cases) {
    clear();
    c.fill(*this);
    // Calls the computation directly, because the `reference_stats` command may answer from the
    // view cache with the figures of an earlier case.
    auto got = career::compute_reference_stats(db());
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().to_string();
    expect_members((*got)["overall"], Json::parse(c.overall), std::string(c.name) + " overall");
    expect_members((*got)["recent"], Json::parse(c.recent), std::string(c.name) + " recent");
    ASSERT_TRUE((*got)["tanks"].is_object());
    // Only a Tomato answer carries `assist`, and it does so even when the window had none, as in
    // "90 days over 30". expect_members() would not notice a surplus member on the other sources.
    if ((*got)["recent"].is_object() && (*got)["recent"]["source"] != "Wargaming") {
      EXPECT_EQ((*got)["recent"].contains("assist"), (*got)["recent"]["source"] == "Tomato") << c.name;
    }
  }
}

TEST_F(PeriodFigures, ReferenceStatsAreCached) {
  const Json first = answer("reference_stats", Json(nullptr));
  EXPECT_EQ(first, Json::parse(R"({"overall":null,"recent":null,"tanks":{}})"));
  {
    // The cache is shared with the command, so it is changed under its lock. The block releases
    // the lock before the next answer() call, which needs the same cache.
    std::lock_guard lock(state->view_cache.lock);
    // The key is the command name and its arguments as JSON. at() throws if the first call left no
    // entry, so the test cannot go on with one it made itself.
    auto& entry = state->view_cache.cache.entries.at("reference_stats:null");
    // Value and text are both replaced, so the marker shows up whichever of the two the command
    // serves.
    entry.value = Json{{"marker", 1}};
    entry.text = std::make_shared<const std::string>(R"({"marker":1})");
  }
  EXPECT_EQ(answer("reference_stats", Json(nullptr)), Json::parse(R"({"marker":1})"));
}

std::string read_text(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  EXPECT_TRUE(text.ok()) << path;
  // After a failed read an empty text is returned, so the caller's comparison fails too and
  // nothing dereferences a missing result.
  return text.ok() ? *text : std::string();
}

TEST_F(PeriodFigures, DiagnosticsWriteTheShapesFile) {
  const auto file = state->db_path.parent_path() / "vantrel-api-shapes.json";
  // Without an archive table.
  auto reply = testing::call(*app, "career_diagnostics", Json(nullptr));
  ASSERT_FALSE(reply.is_error()) << reply.error;
  EXPECT_EQ(Json::parse(reply.json), file.string());
  // Compared as raw text, which also fixes the two-space indent and the lack of a final newline.
  EXPECT_EQ(read_text(file), "{\n  \"tomato_archive\": {}\n}");

  // Sentinel credentials saved the way the Settings page saves them.
  auto saved = testing::call_json(*app, "save_settings",
                                  R"({"values":{"wg_app_id":"SENTINEL-APP-1f2e3d","tomato_key":"SENTINEL-KEY-9a8b"}})");
  ASSERT_FALSE(saved.is_error()) << saved.error;
  put("a:empty", "[]");
  put("b:text", R"({"name":"abcdefghijklmnopqrs\u00e9tuvwxyz123","flag":true,"none":null,"list":[1,2]})");
  Json wide = Json::object();
  // The padded keys make text order equal number order; unpadded, "10" would sort before "2" and a
  // cut in the list of 70 keys would be hard to follow.
  for (int i = 0; i < 70; ++i) wide[fmt_key(i)] = i;
  put("c:wide", wide.dump());
  put("d:deep", R"({"l1":{"l2":{"l3":{"l4":{"l5":{"l6":{"l7":42}}}}}},"f":2.5})");
  put("e:broken", "{not json");
  exec(std::string(db::kArchiveTablesSql));
  // Covers the awkward rows: a value that is not JSON, a status other than 200, a NULL value, and
  // several keys that differ only in their id.
  exec(R"(INSERT INTO tomato_archive(key,path,status,ts,value) VALUES
      ('tank:11:maps','/p',200,1,'oops'),('tank:12:maps','/p',200,1,'{"map":"a"}'),
      ('tank:11:moe','/p',404,1,'{"x":1}'),('log:random:3','/p',200,1,'[{"p":3}]'),
      ('replay:abc','/p',200,1,'{"r":1}'),('overall','/p',200,1,NULL))");
  for (int i = 0; i < 100; ++i) {
    auto r = db().execute("INSERT INTO tomato_archive(key,path,status,ts,value) VALUES(?1,'/p',200,1,'1')",
                          {"g" + fmt_key(i) + ":x:y"});
    ASSERT_TRUE(r.ok());
  }
  reply = testing::call(*app, "career_diagnostics", Json(nullptr));
  ASSERT_FALSE(reply.is_error()) << reply.error;
  const std::string text = read_text(file);
  // The comparison is exact, so any change to the rows stored above needs a matching change in the
  // golden file.
  const std::string golden =
      read_text(std::filesystem::path(VANTREL_SOURCE_DIR) / "tests/career/api_shapes.golden.json");
  EXPECT_EQ(text, golden);
  // The archive holds 106 rows by now, but the dump stays at 41 entries.
  EXPECT_EQ(Json::parse(text)["tomato_archive"].size(), 41u);
  // Both saved credentials start with the same word, so one search shows that neither reached the
  // file.
  EXPECT_EQ(text.find("SENTINEL"), std::string::npos);

  // The file's name taken by a folder: the system's message, and the folder left as it was.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the command runs.
  std::ofstream(file / "keep.txt") << "kept";
  reply = testing::call(*app, "career_diagnostics", Json(nullptr));
  ASSERT_TRUE(reply.is_error());
  EXPECT_NE(reply.error.find("Is a directory"), std::string::npos) << reply.error;
  EXPECT_EQ(read_text(file / "keep.txt"), "kept");
  // No temporary left beside it.
  std::size_t shapes_entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(file.parent_path())) {
    if (e.path().filename().string().find("api-shapes") != std::string::npos) ++shapes_entries;
  }
  EXPECT_EQ(shapes_entries, 1u);
}

}  // namespace
}  // namespace vantrel
