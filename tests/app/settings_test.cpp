/*
 * Drives the settings commands of a started App and checks both what they answer and what they
 * leave behind: rows, the region and cache entries. The fixture cases send JSON through call_json
 * or call, then look at the database or ask get_settings. Direct database access takes
 * state->main_db.lock in a block of its own, which ends before setting() takes the same lock. The
 * region belongs to the process and not to the App, so a case that checks it first brings it to a
 * known value. The last test needs no App and exercises parse_whole_number directly.
 */
#include <gtest/gtest.h>

#include "core/util/text.h"
#include "core/db/settings.h"
#include "core/online/region.h"
#include "tests/app/helpers.h"
#include "tests/app/started_app.h"

namespace vantrel::app {
namespace {

using testing::call_json;

class Settings : public testing::StartedApp {
 protected:
  // Reads the stored row itself, so a case can see keys that get_settings leaves out. An absent
  // row is nullopt, while a stored empty text is a value. Takes the database lock, so the caller
  // must not hold it.
  std::optional<std::string> setting(const char* key) {
    std::lock_guard lock(state->main_db.lock);
    return db::get_setting(db(), key);
  }
  Json get() {
    auto r = call_json(*app, "get_settings", "{}");
    EXPECT_FALSE(r.is_error()) << r.error;
    return Json::parse(r.json);
  }
};

// Saving account_id also writes account_source: a text with something in it counts as typed, one
// of blanks alone as cleared, and a source sent along with the id wins over both. The id is stored
// as sent, with its spaces.
TEST_F(Settings, SaveWritesThePairsAndTheAccountSourceRule) {
  struct Case {
    const char* values;
    std::optional<std::string> account_id, account_source;
  };
  const std::vector<Case> cases = {
      {R"({"account_id":" 123 "})", " 123 ", "typed in Settings"},
      {R"({"account_id":"  "})", "  ", "cleared in Settings"},
      {R"({"account_id":"77","account_source":"found in replays"})", "77", "found in replays"},
  };
  for (const auto& c : cases) {
    auto r = call_json(*app, "save_settings", std::string(R"({"values":)") + c.values + "}");
    ASSERT_EQ(r.json, "null") << r.error;
    EXPECT_EQ(setting("account_id"), c.account_id) << c.values;
    EXPECT_EQ(setting("account_source"), c.account_source) << c.values;
  }
  // Nothing in `values`: nothing written, not even the source.
  {
    // The loop left a source row behind; without this delete the final check could not tell
    // whether the empty save wrote one.
    std::lock_guard lock(state->main_db.lock);
    ASSERT_TRUE(db().execute("DELETE FROM settings WHERE key='account_source'").ok());
  }
  EXPECT_EQ(call_json(*app, "save_settings", R"({"values":{}})").json, "null");
  EXPECT_FALSE(setting("account_source").has_value());
}

// The valid aaa stands before the bad member, so a save that checked and wrote pair by pair would
// leave aaa stored.
TEST_F(Settings, AnIllTypedMemberFailsBeforeAnythingIsWritten) {
  auto r = call_json(*app, "save_settings", R"({"values":{"aaa":"1","setup_done":1}})");
  EXPECT_EQ(r.error, "invalid args `values` for command `save_settings`: invalid type: integer `1`, expected a string");
  auto n = call_json(*app, "save_settings", R"({"values":{"aaa":null}})");
  EXPECT_EQ(n.error, "invalid args `values` for command `save_settings`: invalid type: null, expected a string");
  EXPECT_FALSE(setting("aaa").has_value());
}

// The limit is inclusive: 65536 characters are stored, 65537 are refused. The refused call also
// carries a new value for aaa, which has to stay "1".
TEST_F(Settings, AValueOver64KiBIsRefusedAndNothingIsWritten) {
  const std::string at_limit(64 * 1024, 'a');
  Json values = {{"values", {{"aaa", "1"}, {"big", at_limit}}}};
  ASSERT_EQ(testing::call(*app, "save_settings", values).json, "null");
  EXPECT_EQ(setting("big"), at_limit);

  values = {{"values", {{"aaa", "2"}, {"big", at_limit + "b"}}}};
  auto r = testing::call(*app, "save_settings", values);
  EXPECT_EQ(r.error, "invalid args `values` for command `save_settings`: the value of big is larger than 64 KiB");
  EXPECT_EQ(setting("aaa"), "1");
  EXPECT_EQ(setting("big"), at_limit);
}

TEST_F(Settings, AFailedWriteLeavesEveryPairAndTheRegionAsTheyWere) {
  // A known start value that differs from the NA sent below, so a region applied in spite of the
  // failed write would show.
  online::set_region("eu");
  {
    // A TEMP trigger belongs to the connection that creates it, so it has to be made on the App's
    // own main connection. It refuses the key zzz alone; the other two pairs could be written and
    // must be undone with it.
    std::lock_guard lock(state->main_db.lock);
    ASSERT_TRUE(db().exec_batch("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.settings WHEN NEW.key='zzz' "
                                "BEGIN SELECT RAISE(ABORT,'settings write refused'); END;")
                    .ok());
  }
  auto r = call_json(*app, "save_settings", R"({"values":{"aaa":"1","region":"NA","zzz":"2"}})");
  ASSERT_TRUE(r.is_error());
  EXPECT_NE(r.error.find("settings write refused"), std::string::npos) << r.error;
  EXPECT_FALSE(setting("aaa").has_value());
  EXPECT_FALSE(setting("region").has_value());
  EXPECT_EQ(online::current_region(), online::Region::Europe);
}

// Letter case is ignored but spaces are not: "Na" selects North America, "na " Europe. The stored
// text stays as sent even where it selects Europe. The first four cases alternate, so each of them
// has to change the region.
TEST_F(Settings, RegionNaSelectsNorthAmericaAndOtherTextsEurope) {
  const std::vector<std::pair<const char*, online::Region>> cases = {
      {"NA", online::Region::NorthAmerica}, {"us", online::Region::Europe}, {"Na", online::Region::NorthAmerica},
      {"eu", online::Region::Europe},       {"na ", online::Region::Europe},
  };
  for (const auto& [text, region] : cases) {
    auto r = call_json(*app, "save_settings", std::string(R"({"values":{"region":")") + text + "\"}}");
    ASSERT_EQ(r.json, "null") << r.error;
    EXPECT_EQ(online::current_region(), region) << text;
    EXPECT_EQ(setting("region"), text);
  }
}

// Neither raw bytes nor an array has named members, so a command that looked for arguments would
// fail here.
TEST_F(Settings, GetReadsNoArgumentsSoAnyBodyWillDo) {
  EXPECT_FALSE(testing::call(*app, "get_settings", Bytes{1, 2}).is_error());
  EXPECT_FALSE(testing::call(*app, "get_settings", Json::array({1})).is_error());
}

TEST_F(Settings, GetLeavesOutGarageLoadoutsAndShowsCredentialsPlain) {
  auto r = call_json(*app, "save_settings",
                     R"({"values":{"garage_loadouts":"{\"big\":1}","tomato_key":"secret-key","theme":"dark"}})");
  ASSERT_EQ(r.json, "null") << r.error;
  Json s = get()["settings"];
  EXPECT_FALSE(s.contains("garage_loadouts"));
  EXPECT_EQ(s["tomato_key"], "secret-key");
  EXPECT_EQ(s["theme"], "dark");
  // Sending the object back rewrites every row with its own value.
  auto back = call_json(*app, "save_settings", Json{{"values", s}}.dump());
  ASSERT_EQ(back.json, "null") << back.error;
  EXPECT_EQ(get()["settings"], s);
  // The object sent back had no garage_loadouts, so this row shows that a save leaves keys it is
  // not given untouched.
  EXPECT_EQ(setting("garage_loadouts"), R"({"big":1})");
}

TEST_F(Settings, TheAccountComesFromTheSettingElseTheNewestBattles) {
  EXPECT_TRUE(get()["account"].is_null());
  {
    std::lock_guard lock(state->main_db.lock);
    // 25 newest battles: account 2 in 13 of them, account 1 in 12; older ones all account 1.
    for (int i = 0; i < 40; ++i) {
      // Times rise with i, so the newest 25 are i = 15 to 39, of which 13 are odd. Over all 40
      // rows account 1 leads 27 to 13, and a count without the limit would answer One.
      int account = i >= 15 && i % 2 == 1 ? 2 : 1;
      ASSERT_TRUE(db().execute("INSERT INTO battles(arena_id, ts, account_id, player_name) VALUES(?1,?2,?3,?4)",
                               {std::to_string(1000 + i), 1000 + i, account, account == 2 ? "Two" : "One"})
                      .ok());
    }
  }
  EXPECT_EQ(get()["account"], (Json{{"id", 2}, {"name", "Two"}}));
  // "12x" is not a whole number, so the battles still decide; "-5" is one and takes over together
  // with the stored name.
  ASSERT_EQ(call_json(*app, "save_settings", R"({"values":{"account_id":"12x"}})").json, "null");
  EXPECT_EQ(get()["account"], (Json{{"id", 2}, {"name", "Two"}}));
  ASSERT_EQ(call_json(*app, "save_settings", R"({"values":{"account_id":"-5","account_name":"Me"}})").json, "null");
  EXPECT_EQ(get()["account"], (Json{{"id", -5}, {"name", "Me"}}));
}

TEST_F(Settings, DataHealthAnswersThroughTheViewCache) {
  auto first = call_json(*app, "data_health", "{}");
  ASSERT_FALSE(first.is_error()) << first.error;
  EXPECT_TRUE(Json::parse(first.json).is_object());
  {
    std::lock_guard lock(state->view_cache.lock);
    // The key joins the command name and its arguments, which are null here although the body was
    // {}.
    EXPECT_EQ(state->view_cache.cache.entries.count("data_health:null"), 1u);
  }
  EXPECT_EQ(call_json(*app, "data_health", "{}").json, first.json);
}

// A value one above the largest 64-bit integer is refused, not clipped, while the smallest one
// still fits.
TEST(WholeNumber, AcceptsOnlyASignAndDigits) {
  EXPECT_EQ(parse_whole_number("123"), 123);
  EXPECT_EQ(parse_whole_number("+7"), 7);
  EXPECT_EQ(parse_whole_number("-9223372036854775808"), INT64_MIN);
  for (const char* bad : {"", "+", " 1", "1 ", "1e3", "9223372036854775808", "abc", "--1", "0x10"}) {
    EXPECT_FALSE(parse_whole_number(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vantrel::app
