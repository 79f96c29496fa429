// Mode families: the bonus-type table, the family of each kind of battle as the classification
// stores it, the token test, and when a run classifies.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/db/bonus_types.h"
#include "core/db/database.h"
#include "core/db/families.h"
#include "tests/support/sql_battles.h"

namespace vantrel::db {
namespace {

// Numbers without an entry fall back to Other in both name and group, including zero and
// negatives. The neighbours matter: 100 and 104 are Story mode while 103 and 105 are not, so the
// table cannot be shortened to a range.
TEST(BonusTypes, NamesAndGroups) {
  struct Bt {
    std::int64_t n;
    // The group is coarser than the name: Grand Battles and Random (new players) both belong to
    // the Random group.
    std::string_view name, group;
  } bts[] = {{1, "Random", "Random"},
             {24, "Grand Battles", "Random"},
             {27, "Frontline", "Special"},
             {46, "Random (new players)", "Random"},
             {100, "Story mode", "Special"},
             {104, "Story mode", "Special"},
             {21, "Advance / Stronghold", "Clan"},
             {49, "Onslaught Light", "Competitive"},
             {3, "Other", "Other"},
             {50, "Other", "Other"},
             {103, "Other", "Other"},
             {105, "Other", "Other"},
             {0, "Other", "Other"},
             {-1, "Other", "Other"}};
  for (const auto& c : bts) {
    EXPECT_EQ(bonus_type_name(c.n).name, c.name) << c.n;
    EXPECT_EQ(bonus_type_name(c.n).group, c.group) << c.n;
  }
}

// The inputs of one classification and the family it must give. A text left out is stored as NULL
// and {""} as an empty text; both occur, because an empty event or map must count as no
// information.
struct FamilyCase {
  std::optional<std::int64_t> bonus_type;
  std::optional<std::string> event, map, display, gameplay;
  std::optional<std::string> family;  // nothing: stays unclassified
};

// Each case is stored as a battle row and classified by the real run on a write connection.
TEST(ModeFamilies, EachKindOfBattle) {
  // Not valid UTF-8: 0xFF cannot occur in it, and 0xC3 announces a second byte that does not
  // follow. The keyword between them must still be found, and the run must not fail on such a
  // text.
  const std::string broken_halloween =
      "\xFF\xFE"
      "Halloween\xC3";
  // No keyword matches here, so the family is the part before the colon, bytes unchanged: 0xFF,
  // "Gold", 0xC3, six bytes in all.
  const std::string broken_gold =
      "\xFF"
      "Gold\xC3: x";
  // For event battles a known keyword wins, so "Fun event: Arcade" becomes Arcade Cabinet.
  // Otherwise the event is cut at the colon and trimmed: "Big Boss: round two" gives Big Boss.
  // Generic beginnings such as "Event of the week", or nothing before the colon, end in Other
  // events. Without an event, the display name, map and gameplay are searched. The last case has
  // no bonus type and stays unclassified although its event says Halloween.
  const std::vector<FamilyCase> cases = {
      {1, {}, "02_malinovka", "Malinovka", "ctf", "Random"},
      {24, {}, {}, {}, {}, "Grand Battles"},
      {27, "Frontline: season", {}, {}, {}, "Frontline"},
      {46, {}, {}, {}, {}, "Random (new players)"},
      {100, {}, {}, {}, {}, "Story mode"},
      {104, {}, {}, {}, {}, "Story mode"},
      {29, {}, {}, {}, {}, "Steel Hunter"},
      {30, {}, {}, {}, {}, "Steel Hunter"},
      {43, {}, {}, {}, {}, "Onslaught"},
      {49, {}, {}, {}, {}, "Onslaught"},
      {20, "Maneuvers March 2025", {}, {}, {}, "Maneuvers"},
      {20, "", {}, {}, {}, "Skirmish"},
      {20, " Maneuvers", {}, {}, {}, "Skirmish"},  // untrimmed, case-sensitive
      {21, "Maneuvers", {}, {}, {}, "Maneuvers"},
      {21, {}, {}, {}, {}, "Advance / Stronghold"},
      // Event battles: 3, 101, 103, 105 and the event codes 9, 26, 33.
      {3, "Winter Clash", {}, {}, {}, "Winter Clash"},
      {101, {}, "45_br_desert", {}, {}, "Babylon"},
      {102, {}, "br_desert", {}, {}, "Other events"},  // "_br_" needs both underscores
      {103, {}, "100_babylon_tower", {}, {}, "Babylon"},
      {105, {}, {}, {}, {}, "Other events"},
      {9, "  \t", "", "", "", "Other events"},  // a blank event with empty texts: "Event"
      {26, "Big Boss: round two", {}, {}, {}, "Big Boss"},
      {33, "  Gold Rush  ", {}, {}, {}, "Gold Rush"},
      {9, "Event of the week: tanks", {}, {}, {}, "Other events"},
      {9, "Fun event: Arcade", {}, {}, {}, "Arcade Cabinet"},
      {9, "Fun event: Big Hunt", {}, {}, {}, "Other events"},
      {9, ": nameless", {}, {}, {}, "Other events"},
      {9, "MIRNY-13 returns", {}, {}, {}, "Mirny-13"},
      {9, "ÜBER HALLOWEEN", {}, {}, {}, "Halloween"},  // full lower case of the candidate
      {9, "Waffenträger: Legacy", {}, {}, {}, "Waffenträger"},
      {9, {}, "10_hills", "Spooky Halloween Hills", {}, "Halloween"},  // "Event: {display}"
      {9, {}, "10_hills", "Hills", {}, "Other events"},                // "Event: Hills"
      {9, {}, "", "", "raid", "Other events"},                         // "Event: raid"
      {9, {}, "hw_castle", {}, {}, "Halloween"},
      {9, {}, "castle_hw", {}, {}, "Halloween"},
      {9, {}, "x_wtf", {}, {}, "Waffenträger"},  // "_wt" anywhere, whatever follows
      {9, {}, "hwx", {}, {}, "Other events"},
      {9, {}, "thwart", {}, {}, "Other events"},
      {9, {}, "", {}, "hw2", "Halloween"},
      {9, {}, "pve_fort", {}, {}, "Last Stand"},
      {9, {}, "fort", "Siegfried line", {}, "Last Stand"},
      {9, {}, "comp7_map", {}, {}, "Onslaught"},
      {9, {}, "x_battle_royale", {}, {}, "Steel Hunter"},
      {9, {}, "manoeuvres_1", {}, {}, "Maneuvers"},
      {9, {}, "last_stand_2", {}, {}, "Last Stand"},
      {9, broken_halloween, {}, {}, {}, "Halloween"},
      {9, broken_gold, {}, {}, {}, broken_gold.substr(0, broken_gold.find(':'))},
      {{}, "Halloween", {}, {}, {}, std::nullopt},
  };
  testing::FixtureDb db;
  // All cases are stored before the single run, so a family must depend on its own row and not on
  // its neighbours. The index serves as arena id and leads from a row back to its case.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    ASSERT_TRUE(db.conn()
                    .execute("INSERT INTO battles(arena_id, bonus_type, event, map_name, map_display, gameplay) "
                             "VALUES(?1,?2,?3,?4,?5,?6)",
                             {std::to_string(i), c.bonus_type, c.event, c.map, c.display, c.gameplay})
                    .ok());
  }
  // One call has to classify the whole table; an error for a single odd text would fail the test
  // here.
  auto st = classify_families(db.conn());
  ASSERT_TRUE(st.ok()) << st.error().to_string();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto row = db.conn().query_row("SELECT family FROM battles WHERE arena_id=?1", {std::to_string(i)});
    ASSERT_TRUE(row.ok() && row->has_value());
    // Compared as optionals, so a NULL family equals the nullopt of the unclassified case and is
    // not mixed up with an empty text.
    EXPECT_EQ((**row)[0].text_opt(), cases[i].family) << "case " << i;
  }
}

// A token must stand at the start of the text or after an underscore, and the end, an underscore,
// a 1 or a 2 may follow: "hw2_night" matches, "hw3" and "ahw_x" do not. "wt" is looser about what
// follows, so "a_wtf" matches. A text shorter than the token, even an empty one, is simply no
// match.
TEST(ModeFamilies, TokenTest) {
  struct Case {
    std::string_view text, token;
    bool match;
  } cases[] = {{"hw", "hw", true},        {"hw_x", "hw", true},    {"x_hw", "hw", true},   {"hw1", "hw", true},
               {"hw2_night", "hw", true}, {"hw3", "hw", false},    {"hwx", "hw", false},   {"xhw", "hw", false},
               {"a_wtf", "wt", true},     {"", "hw", false},       {"ahw_x", "hw", false}, {"x__hw", "hw", true},
               {"comp7", "comp7", true},  {"comp", "comp7", false}};
  for (const auto& c : cases) EXPECT_EQ(has_mode_token(c.text, c.token), c.match) << c.text << " / " << c.token;
}

// Only rows whose family is NULL are classified. Battle 1 has bonus type 1, which would give
// Random, and keeps its "Mine".
TEST(ModeFamilies, AFamilyOnceWrittenStaysAndReadConnectionsWriteNothing) {
  testing::FixtureDb db;
  db.exec(
      "INSERT INTO battles(arena_id, bonus_type, family) VALUES('1', 1, 'Mine');"
      "INSERT INTO battles(arena_id, bonus_type) VALUES('2', 27);");
  // A second connection to the same file that can only read. Classification on it must return
  // success without trying to write, so callers need not know which kind of connection they hold.
  auto reader = open_read_connection(db.path());
  ASSERT_TRUE(reader.ok());
  ASSERT_TRUE(classify_families(**reader).ok());
  auto unclassified = db.conn().query_row("SELECT count(*) FROM battles WHERE family IS NULL");
  ASSERT_TRUE(unclassified.ok());
  // Battle 2 is still open, which shows that the call on the reader did nothing.
  EXPECT_EQ((**unclassified).i64(0), 1);

  // The same call on the write connection now classifies battle 2 from its bonus type.
  ASSERT_TRUE(classify_families(db.conn()).ok());
  auto rows = db.conn().query("SELECT family FROM battles ORDER BY arena_id");
  ASSERT_TRUE(rows.ok());
  // Stops the test before the rows are indexed, since reading past the end would be undefined.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].text(0), "Mine");
  EXPECT_EQ((*rows)[1].text(0), "Frontline");
}

}  // namespace
}  // namespace vantrel::db
