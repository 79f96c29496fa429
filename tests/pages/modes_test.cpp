// The game modes page (families, groups, seasons and their labels), the user's names for families
// and difficulty variants, and the four commands over a database of fixture battles.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/state.h"
#include "core/db/difficulties.h"
#include "core/db/settings.h"
#include "core/pages/modes.h"
#include "core/pages/modes_variants.h"
#include "tests/support/sql_battles.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::pages {
namespace {

using testing::local_time;
using testing::ScopedTz;
using testing::StatsDb;
using testing::StoredBattle;

// 2026-11-15 12:00 UTC and a day in seconds.
constexpr std::int64_t kNov15 = 1794744000;
constexpr std::int64_t kDay = 86400;

// A short form of StoredBattle with just the columns these cases vary. The constructor's defaults
// let a braced row stop early: {"a", 1700000000, 24} is a won battle of 300 seconds with neither
// an event text nor a difficulty.
struct PlayedBattle {
  PlayedBattle(std::string id_, std::int64_t ts_ = 1700000000, std::int64_t bonus_type_ = 1,
               std::optional<std::string> event_ = std::nullopt, std::string result_ = "win",
               std::int64_t duration_ = 300, std::optional<std::string> difficulty_ = std::nullopt)
      : id(std::move(id_)),
        ts(ts_),
        bonus_type(bonus_type_),
        event(std::move(event_)),
        result(std::move(result_)),
        duration(duration_),
        difficulty(std::move(difficulty_)) {}
  std::string id;
  std::int64_t ts;
  std::int64_t bonus_type;
  std::optional<std::string> event;
  std::string result;
  std::int64_t duration;
  std::optional<std::string> difficulty;
};

// Each row is copied into a fresh StoredBattle, so the columns PlayedBattle does not carry keep
// that type's defaults. Ids must be unique within one database, while separate databases can use
// "a", "b" and "c" again.
void store_all(StatsDb& store, const std::vector<PlayedBattle>& battles) {
  for (const PlayedBattle& p : battles) {
    StoredBattle b;
    b.arena_id = p.id;
    b.ts = p.ts;
    b.bonus_type = p.bonus_type;
    b.event = p.event;
    b.result = p.result;
    b.duration = p.duration;
    b.difficulty = p.difficulty;
    store.battle(b);
  }
}

// The list under `key` of a page's answer (null when the page failed).
Json list_of(const Result<Json>& page, const char* key) {
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns Json. The error text is only read when the check has
  // failed.
  EXPECT_TRUE(page.ok()) << page.error().to_string();
  return page.ok() ? (*page)[key] : Json();
}

Json modes_of(StatsDb& store) { return list_of(compute_modes(store.conn()), "modes"); }

// The element of a list whose `member` is `value` (null when none is).
Json find_in(const Json& list, const char* member, const std::string& value) {
  for (const Json& e : list) {
    if (e[member] == value) return e;
  }
  // This becomes a JSON null and records no test failure here, so a missing element has to be
  // noticed by the caller's own checks.
  return nullptr;
}

// The family of that text on the page (null when it is not listed).
Json family_of(const Json& modes, const std::string& family) { return find_in(modes, "family", family); }

// `n` battles of one family a day apart from `start`, with the given event texts in turn.
std::vector<PlayedBattle> run_of(const std::string& prefix, std::int64_t start, int n, std::int64_t bonus_type,
                                 const std::vector<std::optional<std::string>>& events) {
  std::vector<PlayedBattle> out;
  for (int i = 0; i < n; ++i) {
    // The index makes the ids, so two runs stored together need different prefixes. The event
    // texts repeat by remainder: with three texts, battle 4 takes text 1. `events` must hold at
    // least one element, since the remainder divides by its size; a run without event text passes
    // {std::nullopt}.
    out.emplace_back(prefix + std::to_string(i), start + i * kDay, bonus_type,
                     events[static_cast<std::size_t>(i) % events.size()]);
  }
  return out;
}

struct ModesCase {
  std::string what;
  std::vector<PlayedBattle> battles;
  std::vector<std::string> sql;  // run after the battles are in
  // Returns void so that it may use ASSERT macros. A failed ASSERT leaves only this function, and
  // the loop over the cases goes on with the next one.
  std::function<void(const Json& modes)> check;
};

std::vector<ModesCase> modes_cases() {
  std::vector<ModesCase> cases;
  // The UPDATE puts both bonus types into one family. The id is 1 although type 24 has two of the
  // three battles, so it does not follow the most played type. Two wins in three battles make the
  // win rate 66.67, a percentage and not a fraction.
  cases.push_back({"one family over bonus types 24 and 1",
                   {{"a", 1700000000, 24}, {"b", 1700000100, 1, {}, "loss"}, {"c", 1700000200, 24}},
                   {"UPDATE battles SET family='Random'"},
                   [](const Json& modes) {
                     ASSERT_EQ(modes.size(), 1u);
                     const Json& m = modes[0];
                     EXPECT_EQ(m["bonus_types"], (Json{1, 24}));
                     EXPECT_EQ(m["id"], 1);
                     EXPECT_EQ(m["group"], "Random");
                     EXPECT_EQ(m["battles"], 3);
                     EXPECT_DOUBLE_EQ(m["winrate"].get<double>(), 200.0 / 3.0);
                     EXPECT_EQ(m["key"], "fam:Random");
                     EXPECT_EQ(m["name"], "Random");
                     EXPECT_EQ(m["auto"], "Random");
                     EXPECT_EQ(m["custom"], false);
                     EXPECT_EQ(m["seasons"], Json::array());
                   }});
  for (std::int64_t event_type : {9, 26, 33, 105}) {
    cases.push_back({"a battle of bonus type " + std::to_string(event_type) + " makes the family an event",
                     {{"a", 1700000000, 1}, {"b", 1700000100, event_type, "Fun"}, {"c", 1700000200, 5}},
                     {"UPDATE battles SET family='Mixed'"},
                     [event_type](const Json& modes) {
                       // The type is captured by value because the check runs long after this
                       // loop's variable is gone. The expected list counts on ascending order: 1
                       // and 5 come before all four event types, the smallest of which is 9.
                       ASSERT_EQ(modes.size(), 1u);
                       EXPECT_EQ(modes[0]["group"], "Events");
                       EXPECT_EQ(modes[0]["bonus_types"], (Json{1, 5, event_type}));
                     }});
  }
  // Bonus type 9 alone makes a family an event, as the cases above show. Here its event text puts
  // the battle into Frontline, and the family then decides the group.
  cases.push_back({"Frontline is special whatever its bonus types",
                   {{"a", 1700000000, 27}, {"b", 1700000100, 9, "Frontline: night"}},
                   {},
                   [](const Json& modes) {
                     ASSERT_EQ(modes.size(), 1u);
                     EXPECT_EQ(modes[0]["family"], "Frontline");
                     EXPECT_EQ(modes[0]["bonus_types"], (Json{9, 27}));
                     EXPECT_EQ(modes[0]["group"], "Special");
                   }});
  // The first two battles lie 100,000,000 seconds apart, far more than the gap that splits an
  // event family, and the list of seasons still stays empty.
  cases.push_back({"a standard family over years has no seasons",
                   {{"a", 1500000000, 1}, {"b", 1600000000, 1}, {"c", 1700000000, 24}},
                   {},
                   [](const Json& modes) {
                     ASSERT_EQ(modes.size(), 2u);
                     EXPECT_EQ(modes[0]["family"], "Random");
                     EXPECT_EQ(modes[0]["seasons"], Json::array());
                     EXPECT_EQ(modes[1]["family"], "Grand Battles");
                     EXPECT_EQ(modes[1]["seasons"], Json::array());
                   }});
  // 864000 is ten times 86400. Together with the next case this fixes the comparison: only a gap
  // greater than ten days splits, an equal one does not.
  cases.push_back({"a gap of exactly ten days stays in the season",
                   {{"a", 1700000000, 9, "Halloween"}, {"b", 1700000000 + 864000, 9, "Halloween"}},
                   {},
                   [](const Json& modes) {
                     const Json m = family_of(modes, "Halloween");
                     ASSERT_EQ(m["seasons"].size(), 1u);
                     EXPECT_EQ(m["seasons"][0]["battles"], 2);
                     EXPECT_EQ(m["seasons"][0]["since"], 1700000000);
                   }});
  // The third battle follows the second by 600 seconds and joins its season. The newer season thus
  // holds a win and a loss, 50 percent, and the older one a single loss, 0 percent. Index 0 is the
  // newer season.
  cases.push_back({"a gap of a second more starts a new season, listed first",
                   {{"a", 1700000000, 9, "Halloween", "loss"},
                    {"b", 1700000000 + 864001, 9, "Halloween"},
                    {"c", 1700000000 + 864001 + 600, 9, "Halloween", "loss"}},
                   {},
                   [](const Json& modes) {
                     const Json m = family_of(modes, "Halloween");
                     ASSERT_EQ(m["seasons"].size(), 2u);
                     EXPECT_EQ(m["seasons"][0]["since"], 1700000000 + 864001);
                     EXPECT_EQ(m["seasons"][0]["battles"], 2);
                     EXPECT_DOUBLE_EQ(m["seasons"][0]["winrate"].get<double>(), 50.0);
                     EXPECT_EQ(m["seasons"][1]["since"], 1700000000);
                     EXPECT_DOUBLE_EQ(m["seasons"][1]["winrate"].get<double>(), 0.0);
                     // The event text is the family itself: no event name, the month instead.
                     EXPECT_EQ(m["seasons"][1]["label"], "Halloween November 2023");
                     EXPECT_TRUE(m["seasons"][1]["title"].is_null());
                   }});
  // The updates swap the texts that run_of stored: m0 and m1 now carry "Mirny B", m2 and m3 "Mirny
  // A". That is two against two, and the greater text wins although the latest battles carry the
  // other one.
  cases.push_back({"the most frequent event text names the season, the greater text on a tie",
                   run_of("m", 1700000000, 4, 9, {"Mirny A", "Mirny A", "Mirny B", "Mirny B"}),
                   {"UPDATE battles SET event='Mirny B' WHERE arena_id IN ('m0','m1')",
                    "UPDATE battles SET event='Mirny A' WHERE arena_id IN ('m2','m3')"},
                   [](const Json& modes) {
                     const Json m = family_of(modes, "Mirny-13");
                     ASSERT_EQ(m["seasons"].size(), 1u);
                     EXPECT_EQ(m["seasons"][0]["label"], "Mirny B");
                     EXPECT_EQ(m["seasons"][0]["title"], "Mirny B");
                   }});
  cases.push_back({"Frontline seasons take the calendar's event name by the middle battle",
                   [] {
                     // Five battles from 13 to 17 November, so the middle one falls on the 15th,
                     // and three from 1 to 3 March. The spring run is stored last although it is
                     // earlier in time, so the expected order of the seasons cannot come from the
                     // order of insertion.
                     auto autumn = run_of("n", kNov15 - 2 * kDay, 5, 27, {std::nullopt});
                     auto spring = run_of("s", local_time(2026, 3, 1, 12, 0), 3, 27, {std::nullopt});
                     autumn.insert(autumn.end(), spring.begin(), spring.end());
                     return autumn;
                   }(),
                   {},
                   [](const Json& modes) {
                     const Json m = family_of(modes, "Frontline");
                     ASSERT_EQ(m["seasons"].size(), 2u);
                     EXPECT_EQ(m["seasons"][0]["label"], "Frontline 2026: Autumn Launch");
                     EXPECT_EQ(m["seasons"][0]["title"], "Frontline 2026: Autumn Launch");
                     EXPECT_EQ(m["seasons"][0]["dates"], "13 Nov \xE2\x80\x93 17 Nov 2026");
                     EXPECT_EQ(m["seasons"][1]["label"], "Frontline March 2026");
                     // Without an event name the title is null and the label is made of the family
                     // and the month. A null title is therefore how a reader of the page tells a
                     // made-up label from a real event name.
                     EXPECT_TRUE(m["seasons"][1]["title"].is_null());
                     EXPECT_EQ(m["unnamed"], 0);
                   }});
  // Both results fit start + max(duration, 1) + 1: 420 seconds give +421, and a zero length gives
  // +2. The third battle comes long after the second, which splits the seasons and lets one case
  // check both values.
  cases.push_back({"until is the last battle's end and two seconds more for a zero length",
                   {{"a", 1700000000, 9, "Halloween"},
                    {"b", 1700000500, 9, "Halloween", "win", 0},
                    {"c", 1710000000, 9, "Halloween", "win", 420}},
                   {},
                   [](const Json& modes) {
                     const Json m = family_of(modes, "Halloween");
                     ASSERT_EQ(m["seasons"].size(), 2u);
                     EXPECT_EQ(m["seasons"][0]["until"], 1710000000 + 421);
                     EXPECT_EQ(m["seasons"][1]["until"], 1700000500 + 2);
                   }});
  // The text "Onslaught night" differs from its family "Onslaught", so it serves as the label,
  // unlike a Halloween battle whose text is the family itself. The dates keep the form of a range
  // even when both ends are the same day.
  cases.push_back({"a season of one battle",
                   {{"a", local_time(2024, 10, 5, 18, 30), 9, "Onslaught night"}},
                   {},
                   [](const Json& modes) {
                     const Json m = family_of(modes, "Onslaught");
                     ASSERT_EQ(m["seasons"].size(), 1u);
                     EXPECT_EQ(m["seasons"][0]["since"], local_time(2024, 10, 5, 18, 30));
                     EXPECT_EQ(m["seasons"][0]["dates"], "5 Oct \xE2\x80\x93 5 Oct 2024");
                     EXPECT_EQ(m["seasons"][0]["label"], "Onslaught night");
                   }});
  // Hard is stored before Normal and also sorts before it as text, so the expected list can come
  // neither from insertion nor from the alphabet. Battle g has no difficulty either, but Frontline
  // is no event family and its unnamed count stays 0.
  cases.push_back({"difficulties in display order and the unnamed battles of an event family",
                   {{"a", 1700000000, 9, "Halloween", "win", 300, "Hard"},
                    {"b", 1700000100, 9, "Halloween", "win", 300, "Normal"},
                    {"c", 1700000200, 9, "Halloween"},
                    {"d", 1700000300, 9, "Halloween"},
                    {"e", 1700000400, 9, "Halloween"},
                    {"f", 1700000500, 27, {}, "win", 300, "Hard"},
                    {"g", 1700000600, 27}},
                   {},
                   [](const Json& modes) {
                     const Json h = family_of(modes, "Halloween");
                     EXPECT_EQ(h["unnamed"], 3);
                     EXPECT_EQ(h["difficulties"], (Json{"Normal", "Hard"}));
                     EXPECT_EQ(h["seasons"][0]["difficulties"], (Json{"Normal", "Hard"}));
                     const Json f = family_of(modes, "Frontline");
                     EXPECT_EQ(f["unnamed"], 0);
                     EXPECT_EQ(f["difficulties"], (Json{"Hard"}));
                   }});
  // Random leads with two battles. Clan and Training have one each and are ordered by text. Battle
  // e, marked as a clan import, adds no fourth family, and the phase count given to battle a turns
  // on `phases` for Clan alone.
  cases.push_back(
      {"most battles first, equal counts by family text; clan imports left out",
       {{"a", 1700000000, 5}, {"b", 1700000100, 2}, {"c", 1700000200, 1}, {"d", 1700000300, 1}, {"e", 1700000400, 7}},
       {"UPDATE battles SET clan_import=1 WHERE arena_id='e'", "UPDATE battles SET phases_total=3 WHERE arena_id='a'"},
       [](const Json& modes) {
         ASSERT_EQ(modes.size(), 3u);
         EXPECT_EQ(modes[0]["family"], "Random");
         EXPECT_EQ(modes[1]["family"], "Clan");
         EXPECT_EQ(modes[1]["group"], "Clan");
         EXPECT_EQ(modes[1]["phases"], true);
         EXPECT_EQ(modes[2]["family"], "Training");
         EXPECT_EQ(modes[2]["phases"], false);
       }});
  return cases;
}

TEST(Modes, FamiliesGroupsAndSeasons) {
  for (const ModesCase& c : modes_cases()) {
    SCOPED_TRACE(c.what);
    // A new database for each case keeps the repeated ids apart. The case's SQL has to run after
    // the inserts, because it changes rows that must already exist, and before the page is
    // computed.
    StatsDb store;
    store_all(store, c.battles);
    for (const std::string& s : c.sql) store.sql(s);
    c.check(modes_of(store));
  }
}

TEST(Modes, LabelsAreLocalAndTheCalendarDayIsUtc) {
  // In a POSIX time zone string the sign is reversed: -10 means local time is UTC plus ten hours.
  ScopedTz tz("XST-10");  // ten hours ahead of UTC
  StatsDb store;
  // 31 Oct 20:00 UTC is 1 Nov 06:00 here: a November label, but not yet the calendar's period;
  // 30 Nov 20:00 UTC is already December here, and still inside it.
  const std::int64_t oct31 = kNov15 - 15 * kDay + 8 * 3600;
  // Thirty days after the first battle, well over the ten-day gap, so the two battles form two
  // seasons. Each one then shows a different side of the month boundary.
  const std::int64_t nov30 = kNov15 + 15 * kDay + 8 * 3600;
  store_all(store, {{"a", oct31, 27}, {"b", nov30, 27}});
  const Json m = family_of(modes_of(store), "Frontline");
  ASSERT_EQ(m["seasons"].size(), 2u);
  EXPECT_EQ(m["seasons"][0]["label"], "Frontline 2026: Autumn Launch");
  EXPECT_EQ(m["seasons"][0]["dates"], "1 Dec \xE2\x80\x93 1 Dec 2026");
  EXPECT_EQ(m["seasons"][1]["label"], "Frontline November 2026");
  EXPECT_TRUE(m["seasons"][1]["title"].is_null());
  EXPECT_EQ(m["seasons"][1]["dates"], "1 Nov \xE2\x80\x93 1 Nov 2026");
}

TEST(Modes, TheUsersNamesOfFamilies) {
  StatsDb store;
  store_all(store, {{"a", 1700000000, 1}, {"b", 1700000100, 9, "Halloween"}, {"c", 1700000200, 2}});
  // Three kinds of entry: a name with outer spaces, a value that is no string, and a key that
  // belongs to no family in this database.
  store.setting("mode_names", R"({"fam:Halloween":"  Spooky  ","fam:Training":5,"fam:Gone":"Old"})");
  const Json modes = modes_of(store);
  const Json h = family_of(modes, "Halloween");
  EXPECT_EQ(h["name"], "  Spooky  ");  // used as stored
  EXPECT_EQ(h["custom"], true);
  EXPECT_EQ(h["seasons"][0]["label"], "Halloween November 2023");  // the family text, not the name
  const Json t = family_of(modes, "Training");
  EXPECT_EQ(t["name"], "Training");
  // The key is present, which is enough for `custom`, but its value 5 is no string, so the
  // automatic name stays in use.
  EXPECT_EQ(t["custom"], true);
  EXPECT_EQ(family_of(modes, "Random")["custom"], false);

  // An array, text that is not JSON, and a bare JSON string: none of them is an object of names.
  // The page must treat each as no names at all, and a rename must replace it with a new object
  // instead of failing.
  for (const char* stored : {"[1,2]", "not json", "\"fam:Random\""}) {
    SCOPED_TRACE(stored);
    store.setting("mode_names", stored);
    EXPECT_EQ(family_of(modes_of(store), "Halloween")["custom"], false);
    ASSERT_TRUE(rename_mode(store.conn(), "fam:Random", "Mine").ok());
    EXPECT_EQ(db::get_setting(store.conn(), "mode_names"), R"({"fam:Random":"Mine"})");
  }
}

// The battles the statement of a command reads, their family and difficulty as stored.
std::vector<std::string> difficulties(StatsDb& store, const std::string& where) {
  // One string per battle, the name and its difficulty_est, such as "Hard/0". A missing value
  // becomes "-", because in SQL joining text with NULL gives NULL. `where` is pasted in as raw SQL
  // and must be a whole condition; "1=1" takes every battle. The order by id makes the lists
  // comparable.
  std::vector<std::string> out;
  auto rows =
      store.conn().query("SELECT IFNULL(difficulty,'-') || '/' || IFNULL(difficulty_est,'-') FROM battles WHERE " +
                         where + " ORDER BY arena_id");
  EXPECT_TRUE(rows.ok());
  if (rows.ok()) {
    for (const auto& r : *rows) out.push_back(r.text(0));
  }
  return out;
}

Json variants_of(StatsDb& store) { return list_of(difficulty_variants(store.conn()), "variants"); }

Json variant(const Json& variants, const std::string& key) { return find_in(variants, "key", key); }

TEST(DifficultyVariants, WhatEachVariantShows) {
  StatsDb store;
  std::vector<PlayedBattle> battles = {
      // Babylon by its bonus type, whatever the replay read.
      {"b1", 1700000000, 101, "Babylon", "win", 300, "Hard"},
      // Three Halloween variants that no replay names: named by elimination.
      {"h1", 1700001000, 55, "Halloween"},
      {"h2", 1700002000, 56, "Halloween"},
      {"h3", 1700003000, 57, "Halloween"},
      // Last Stand, two of five named by their replays.
      {"l1", 1700010000, 9, "Last Stand", "win", 300, "Hard"},
      {"l2", 1700011000, 9, "Last Stand", "win", 300, "Normal"},
      {"l3", 1700012000, 9, "Last Stand"},
      {"l4", 1700013000, 9, "Last Stand"},
      {"l5", 1700014000, 9, "Last Stand"},
      // Random battles take no part.
      {"r1", 1700020000, 1},
  };
  store_all(store, battles);
  // The fixture fills only `difficulty`. Copying it makes these names count as read from the
  // replay, which `named_in_replay` and the choice of names depend on below.
  store.sql("UPDATE battles SET difficulty_read=difficulty");
  store.sql("UPDATE battles SET map_name='a' WHERE arena_id IN ('l1','l2')");
  store.sql("UPDATE battles SET map_name='b' WHERE arena_id IN ('l3','l4','l5')");
  store.setting("difficulty_names", R"({"Halloween|57":7})");

  const Json list = variants_of(store);
  std::vector<std::string> keys;
  for (const Json& v : list) keys.push_back(v["key"]);
  // A key is the family and the bonus type joined by "|". The Random battle must not appear here.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"Babylon|101", "Halloween|55", "Halloween|56", "Halloween|57", "Last Stand|9"}));

  const Json b = variant(list, "Babylon|101");
  EXPECT_EQ(b["known"], true);
  EXPECT_EQ(b["estimated"], false);
  // The replay read "Hard", but for this bonus type the name is fixed, so it is known and not
  // estimated, and the reading is overruled.
  EXPECT_EQ(b["difficulty"], "Normal");
  EXPECT_EQ(b["choices"], (Json{"Normal", "Hard", "Nightmare"}));
  EXPECT_EQ(b["yours"], false);

  // A number in the names makes the key the user's without naming the variant: the three
  // Halloween variants that no replay names get the family's three names by elimination.
  const Json h = variant(list, "Halloween|55");
  EXPECT_EQ(h["estimated"], true);
  EXPECT_EQ(h["known"], false);
  EXPECT_EQ(h["difficulty"], "Normal");
  EXPECT_EQ(h["yours"], false);
  // The three free names go to the variants in ascending order of bonus type: 55 gets Normal, 56
  // Hard and 57 Nightmare.
  EXPECT_EQ(variant(list, "Halloween|56")["difficulty"], "Hard");
  EXPECT_EQ(variant(list, "Halloween|57")["difficulty"], "Nightmare");
  EXPECT_EQ(variant(list, "Halloween|57")["yours"], true);

  const Json l = variant(list, "Last Stand|9");
  EXPECT_EQ(l["battles"], 5);
  EXPECT_EQ(l["named_in_replay"], 2);
  EXPECT_EQ(l["map"], "a,b");
  EXPECT_EQ(l["map_display"], "Malinovka");
  EXPECT_EQ(l["difficulty"], "Normal");  // the greater of "Hard" and "Normal"
  EXPECT_EQ(l["event"], "Last Stand");
  EXPECT_EQ(l["first"], 1700010000);
  // The start of the last battle, without its 300 seconds; a season's `until` on the modes page
  // does include the length.
  EXPECT_EQ(l["last"], 1700014000);
  // The choices are the family's own list. The name shown above, "Normal", is not among them, so a
  // caller must not assume that the current name is one of the choices.
  EXPECT_EQ(l["choices"], (Json{"Basic", "Intense", "Brutal"}));
  EXPECT_EQ(l["known"], false);
}

TEST(DifficultyVariants, TheUsersNameGoesToEveryBattleOfItsVariant) {
  StatsDb store;
  store_all(store, {{"a", 1700000000, 55, "Halloween", "win", 300, "Hard"},
                    {"b", 1700000100, 55, "Halloween", "win", 300, "Hard"},
                    {"c", 1700000200, 55, "Halloween"},
                    {"d", 1700000300, 56, "Halloween"}});
  store.sql("UPDATE battles SET difficulty_read=difficulty");
  ASSERT_TRUE(difficulty_variants(store.conn()).ok());
  // Battle c had no reading of its own and takes the name of its variant from a and b. The 0 in
  // difficulty_est goes with this automatic name.
  EXPECT_EQ(difficulties(store, "bonus_type=55"), (std::vector<std::string>{"Hard/0", "Hard/0", "Hard/0"}));

  // The name is trimmed before it is stored. It then replaces even the names that replays gave to
  // a and b, and difficulty_est becomes 2 on all three battles.
  ASSERT_TRUE(set_difficulty_name(store.conn(), "Halloween|55", " Nightmare\t").ok());
  EXPECT_EQ(db::get_setting(store.conn(), "difficulty_names"), R"({"Halloween|55":"Nightmare"})");
  EXPECT_EQ(difficulties(store, "bonus_type=55"),
            (std::vector<std::string>{"Nightmare/2", "Nightmare/2", "Nightmare/2"}));
  EXPECT_EQ(variant(variants_of(store), "Halloween|55")["yours"], true);

  // A key no variant has is kept and changes no battle.
  const auto before = difficulties(store, "1=1");
  ASSERT_TRUE(set_difficulty_name(store.conn(), "Nowhere|3", "Hard").ok());
  EXPECT_EQ(db::get_setting(store.conn(), "difficulty_names"), R"({"Halloween|55":"Nightmare","Nowhere|3":"Hard"})");
  EXPECT_EQ(difficulties(store, "1=1"), before);

  // Cleared: the automatic name again.
  ASSERT_TRUE(set_difficulty_name(store.conn(), "Halloween|55", "   ").ok());
  // A name that is blank after trimming removes the key instead of storing an empty text, and the
  // entry of the other key survives.
  EXPECT_EQ(db::get_setting(store.conn(), "difficulty_names"), R"({"Nowhere|3":"Hard"})");
  EXPECT_EQ(difficulties(store, "bonus_type=55"), (std::vector<std::string>{"Hard/0", "Hard/0", "Hard/0"}));
  EXPECT_EQ(variant(variants_of(store), "Halloween|55")["yours"], false);
}

// Interrupts the statement whose text holds `marker` on one connection once it has run three
// quarters of the steps a whole run takes (measured by a first run).
class StatementInterrupter {
 public:
  StatementInterrupter(sqlite3* db, std::string marker) : db_(db), marker_(std::move(marker)) {
    // SQLite calls the handler about once per ten virtual machine instructions, so a step here is
    // one such call. A connection has a single handler, and it holds a pointer to this object: the
    // object must stay where it is and be destroyed before the connection closes.
    sqlite3_progress_handler(db_, 10, &StatementInterrupter::on_progress, this);
  }
  ~StatementInterrupter() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  // The steps counted so far; from now on the statement is stopped after `limit` of them.
  std::int64_t arm(std::int64_t limit) {
    // Reading also resets, so each count covers only what ran since the previous call. A limit of
    // 0 counts without ever stopping anything.
    const std::int64_t seen = seen_;
    seen_ = 0;
    limit_ = limit;
    return seen;
  }

 private:
  static int on_progress(void* self_ptr) {
    auto* self = static_cast<StatementInterrupter*>(self_ptr);
    // The handler is not told which statement is running, so this walks the connection's prepared
    // statements for a busy one with the marker in its text. Work done by other statements is
    // neither counted nor stopped.
    for (sqlite3_stmt* s = sqlite3_next_stmt(self->db_, nullptr); s; s = sqlite3_next_stmt(self->db_, s)) {
      if (sqlite3_stmt_busy(s) && std::string_view(sqlite3_sql(s)).find(self->marker_) != std::string_view::npos) {
        ++self->seen_;
        // A value other than 0 makes SQLite abandon the running statement with the error
        // "interrupted". The count keeps its value, so calls past the limit stop the statement as
        // well.
        return self->limit_ > 0 && self->seen_ >= self->limit_ ? 1 : 0;
      }
    }
    return 0;
  }

  sqlite3* db_;
  std::string marker_;
  std::int64_t seen_ = 0;
  std::int64_t limit_ = 0;
};

class ModeCommands : public testing::PageTest {
 protected:
  app::AppState& state() {
    // The fixture's app may not exist before the first command, so one harmless command is run to
    // create it. This also fills the cache for the modes page.
    if (!app) invoke("modes", "{}");
    return *app::lookup_app_state(*app);
  }
  bool cached(const std::string& key) {
    // Looks into the cache under its lock instead of invoking the command, which would itself fill
    // the entry being asked about.
    std::lock_guard lock(state().view_cache.lock);
    return state().view_cache.cache.entries.count(key) > 0;
  }
};

TEST_F(ModeCommands, EmptyDatabaseAndMissingArguments) {
  EXPECT_EQ(invoke("modes", "{}"), (Json{{"modes", Json::array()}}));
  EXPECT_EQ(invoke("difficulty_variants", "{}"), (Json{{"variants", Json::array()}}));
  EXPECT_EQ(invoke("rename_mode", R"({"key":"fam:Random"})")["error"],
            "invalid args `name` for command `rename_mode`: command rename_mode missing required key name");
  EXPECT_EQ(invoke("set_difficulty_name", R"({"key":"Babylon|101","name":3})")["error"],
            "invalid args `name` for command `set_difficulty_name`: invalid type: integer `3`, expected a string");
  // nullopt means that no row was written at all. Clearing the last name gives a different state,
  // a stored "{}".
  EXPECT_EQ(db::get_setting(store.conn(), "mode_names"), std::nullopt);
  EXPECT_EQ(db::get_setting(store.conn(), "difficulty_names"), std::nullopt);
}

TEST_F(ModeCommands, ARenameShowsOnTheNextPageAndAFailedWriteKeepsTheOldName) {
  store_all(store, {{"a", 1700000000, 1}, {"b", 1700000100, 1, {}, "loss"}});
  EXPECT_EQ(invoke("modes", "{}")["modes"][0]["name"], "Random");  // cached now
  EXPECT_EQ(invoke("rename_mode", R"({"key":"fam:Random","name":"  X  "})"), Json(nullptr));
  EXPECT_EQ(db::get_setting(store.conn(), "mode_names"), R"({"fam:Random":"X"})");
  // The page was cached with the old name a moment ago, so seeing "X" here shows that the rename
  // does not leave a stale page behind.
  Json m = invoke("modes", "{}")["modes"][0];
  EXPECT_EQ(m["name"], "X");
  EXPECT_EQ(m["custom"], true);

  // The trigger makes the write of the names fail inside SQLite, and its message must reach the
  // caller unchanged. It is limited to this one key and has to be dropped before the next rename.
  store.sql(
      "CREATE TRIGGER no_names BEFORE INSERT ON settings WHEN NEW.key='mode_names' "
      "BEGIN SELECT RAISE(ABORT, 'names are locked'); END");
  EXPECT_EQ(invoke("rename_mode", R"({"key":"fam:Random","name":"Y"})"), (Json{{"error", "names are locked"}}));
  EXPECT_EQ(db::get_setting(store.conn(), "mode_names"), R"({"fam:Random":"X"})");
  store.sql("DROP TRIGGER no_names");

  EXPECT_EQ(invoke("rename_mode", R"({"key":"fam:Random","name":" \u00a0 "})"), Json(nullptr));
  EXPECT_EQ(db::get_setting(store.conn(), "mode_names"), "{}");
  m = invoke("modes", "{}")["modes"][0];
  EXPECT_EQ(m["name"], "Random");
  EXPECT_EQ(m["custom"], false);
}

TEST_F(ModeCommands, TheCommandsClassifyTheNewBattlesFirst) {
  store_all(store, {{"a", 1700000000, 101, "Babylon"}, {"b", 1700000100, 1}});
  EXPECT_EQ(invoke("difficulty_variants", "{}")["variants"][0]["known"], true);
  StoredBattle later;
  later.arena_id = "c";
  later.ts = 1700000200;
  later.bonus_type = 24;
  // Stored directly, after the first command has already classified the others. The modes command
  // must pick it up by itself, or its family would be missing from the page.
  store.battle(later);
  const Json modes = invoke("modes", "{}")["modes"];
  ASSERT_EQ(modes.size(), 3u) << modes;
  EXPECT_EQ(family_of(modes, "Grand Battles")["battles"], 1);
  auto unclassified = store.conn().query_row("SELECT count(*) FROM battles WHERE family IS NULL");
  ASSERT_TRUE(unclassified.ok());
  EXPECT_EQ((**unclassified).i64(0), 0);
  // The name is not one of the offered choices and the variant is one whose name is known, yet the
  // user's text is stored and applied all the same.
  EXPECT_EQ(invoke("set_difficulty_name", R"({"key":"Babylon|101","name":"Mine"})"), Json(nullptr));
  EXPECT_EQ(difficulties(store, "arena_id='a'"), (std::vector<std::string>{"Mine/2"}));
}

TEST_F(ModeCommands, WithoutReadConnectionsTheMainOneClassifiesAndReads) {
  store_all(store, {{"a", 1700000000, 24}, {"b", 1700000100, 27}});
  app::App bare;
  testing::register_bare_state(bare, store.path(), 0);
  auto reply = testing::call_json(bare, "modes", "{}");
  ASSERT_FALSE(reply.is_error()) << reply.error;
  const Json modes = Json::parse(reply.json)["modes"];
  ASSERT_EQ(modes.size(), 2u);
  // One battle each, so the order follows the family text, although the Grand Battles row was
  // stored first.
  EXPECT_EQ(modes[0]["family"], "Frontline");
  EXPECT_EQ(modes[1]["family"], "Grand Battles");
}

TEST_F(ModeCommands, AStatementStoppedHalfWayIsAnErrorAndNothingIsCached) {
  std::vector<PlayedBattle> many;
  // Even numbers get type 9 and odd ones type 1, 200 battles each. The statement needs this many
  // rows to run long enough to be stopped partway.
  for (int i = 0; i < 400; ++i) many.push_back({"x" + std::to_string(i), 1700000000 + i * 3600, i % 2 ? 1 : 9, "Fun"});
  store_all(store, many);
  ASSERT_EQ(invoke("modes", "{}")["modes"].size(), 2u);  // classified, and the reader's pages warm
  sqlite3* reader = state().readers.at(0)->conn->raw();
  {
    // The marker has to match the text of the page's statement exactly. If that SQL is reworded,
    // nothing is counted and the check of `whole` below fails, rather than the test passing
    // without an interruption.
    StatementInterrupter stop(reader, "COALESCE(clan_import,0)=0 ORDER BY ts");
    // Without the reset the page would come from the cache and no statement would run to be
    // measured. The second reset does the same for the run that is to be stopped.
    app::reset_view_cache(state());
    ASSERT_EQ(invoke("modes", "{}")["modes"][0]["battles"], 200);
    app::reset_view_cache(state());
    const std::int64_t whole = stop.arm(0);
    // Makes sure that three quarters, rounded down, is above 0 and below the full run: 9 steps
    // give a limit of 6. A limit of 0 would switch the interruption off.
    ASSERT_GT(whole, 8);
    stop.arm(whole * 3 / 4);
    EXPECT_EQ(invoke("modes", "{}"), (Json{{"error", "interrupted"}}));
    EXPECT_FALSE(cached("modes:null"));
  }
  // The interrupter is gone by now, so the same request runs to its end, and only this complete
  // answer enters the cache.
  EXPECT_EQ(invoke("modes", "{}")["modes"][1]["battles"], 200);
  EXPECT_TRUE(cached("modes:null"));

  {
    // The variants list reads on the main connection.
    StatementInterrupter stop(state().main_db.conn->raw(), "GROUP BY 1,2 ORDER BY 1, 2");
    ASSERT_EQ(invoke("difficulty_variants", "{}")["variants"], Json::array());
    store.sql("UPDATE battles SET difficulty_read='Hard' WHERE bonus_type=1");
    // Spreads the 200 battles over 50 families, so that the grouping has enough work. With rowids
    // counted from 1 in insertion order, the type 1 battles have the even ones. Halved, they run
    // from 1 to 200 and give all 50 remainders; unhalved they would give only 25.
    store.sql("UPDATE battles SET family='F' || ((rowid / 2) % 50) WHERE bonus_type=1");
    // Throws away the steps of the run over the empty list, so that the next reading measures one
    // full run alone.
    stop.arm(0);
    ASSERT_EQ(invoke("difficulty_variants", "{}")["variants"].size(), 50u);
    const std::int64_t whole = stop.arm(0);
    ASSERT_GT(whole, 8);
    stop.arm(whole * 3 / 4);
    // No cache reset comes before this call, unlike in the block above: the list runs its
    // statement each time, even right after a complete answer.
    EXPECT_EQ(invoke("difficulty_variants", "{}"), (Json{{"error", "interrupted"}}));
  }
}

}  // namespace
}  // namespace vantrel::pages
