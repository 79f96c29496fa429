// Difficulty estimation: the scenarios of read, fixed, user-named and eliminated difficulties,
// the signature that makes a second run free, a failing run that changes nothing, and the order
// in which difficulties are shown.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/db/database.h"
#include "core/db/difficulties.h"
#include "core/db/families.h"
#include "core/db/settings.h"
#include "core/db/writer.h"
#include "tests/support/battle_builder.h"
#include "tests/support/sql_battles.h"

namespace vantrel::db {
namespace {

// One battle row as store() inserts it. The family is given directly, so these tests need no
// classification run first; an absent read becomes NULL, while an event left out becomes an empty
// text, not NULL.
struct Stored {
  std::string family;
  std::int64_t bonus_type;
  std::optional<std::string> read;
  std::string event = {};
};

// What a battle shows after a run: its difficulty and the mark that says where it came from. The
// scenarios use 0 for a difficulty that was read, filled from the variant's other battles or still
// open, 1 for elimination, 2 for a user's name and 3 for a fixed name.
struct Shown {
  std::optional<std::string> difficulty;
  std::int64_t mark;
  friend bool operator==(const Shown&, const Shown&) = default;
};

// gtest finds this by argument-dependent lookup and prints readable pairs when two lists differ. A
// NULL difficulty is written as the word NULL.
std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << "(" << s.difficulty.value_or("NULL") << ", " << s.mark << ")";
}

// Arena ids are numbered from `first`, so a second call on the same database must pass the number
// of rows already stored; otherwise ids repeat and shown() no longer returns the battles in
// insertion order. A failing ASSERT leaves only this function, and the calling test goes on.
void store(testing::FixtureDb& db, const std::vector<Stored>& battles, std::size_t first = 0) {
  for (std::size_t i = 0; i < battles.size(); ++i) {
    const auto& b = battles[i];
    // The read difficulty is bound to both difficulty and difficulty_read (?5 twice), with mark 0,
    // so a battle starts out showing what its replay read.
    auto r = db.conn().execute(
        "INSERT INTO battles(arena_id, bonus_type, family, event, difficulty, difficulty_read, difficulty_est) "
        "VALUES(?1,?2,?3,?4,?5,?5,0)",
        {std::to_string(first + i), b.bonus_type, b.family, b.event, b.read});
    ASSERT_TRUE(r.ok()) << r.error().to_string();
  }
}

// Returns the battles in numeric order of their ids; the cast is needed because the ids are bound
// as text, where "10" would sort before "9". A NULL mark becomes -1 and so cannot pass for 0.
// ASSERT cannot be used in a function that returns a value, hence EXPECT and a separate check
// before the rows are read.
std::vector<Shown> shown(testing::FixtureDb& db) {
  std::vector<Shown> out;
  auto rows =
      db.conn().query("SELECT difficulty, IFNULL(difficulty_est,-1) FROM battles ORDER BY CAST(arena_id AS INTEGER)");
  EXPECT_TRUE(rows.ok());
  if (rows.ok())
    for (const auto& r : *rows) out.push_back({r[0].text_opt(), r.i64(1)});
  return out;
}

struct Scenario {
  const char* what;
  std::vector<Stored> battles;
  std::vector<Shown> want;  // per battle, in order
  // The keys are "family|bonus type" and the values are names. An empty text means that the
  // setting is not written at all. A value that is no text is passed over: "Babylon|103":7 leaves
  // the fixed Nightmare in place.
  std::string names = {};   // setting difficulty_names
};

TEST(DifficultyEstimation, Scenarios) {
  const std::optional<std::string> none;
  // A variant is a family with a bonus type, and elimination works on variants, not battles. With
  // 62, 58, 60, 58 stored, the sorted variants 58, 60, 62 take Normal, Hard, Nightmare, and both
  // battles of 58 show Normal. With Hard read for 60, the open 59 and 61 take the remaining Normal
  // and Nightmare. Adding 63 makes three open variants for two names, so none of them gets one.
  const std::vector<Scenario> scenarios = {
      {"three Halloween variants without names are eliminated in bonus-type order",
       {{"Halloween", 62, none}, {"Halloween", 58, none}, {"Halloween", 60, none}, {"Halloween", 58, none}},
       {{"Nightmare", 1}, {"Normal", 1}, {"Hard", 1}, {"Normal", 1}}},
      {"Babylon 101 to 103 are fixed over what the replays read",
       {{"Babylon", 101, "Hard"}, {"Babylon", 102, none}, {"Babylon", 103, "Easy"}},
       {{"Normal", 3}, {"Hard", 3}, {"Nightmare", 3}}},
      {"a user name wins over the fixed Babylon name",
       {{"Babylon", 101, none}, {"Babylon", 102, "Hard"}, {"Babylon", 103, none}},
       {{"Normal", 3}, {"Very hard", 2}, {"Nightmare", 3}},
       R"({"Babylon|102":"Very hard","Babylon|103":7})"},
      {"a read Hard variant leaves Normal and Nightmare to the two open ones",
       {{"Halloween", 60, "Hard"}, {"Halloween", 60, none}, {"Halloween", 59, none}, {"Halloween", 61, none}},
       {{"Hard", 0}, {"Hard", 0}, {"Normal", 1}, {"Nightmare", 1}}},
      {"three open variants and two free names: nothing is eliminated",
       {{"Halloween", 60, "Hard"}, {"Halloween", 59, none}, {"Halloween", 61, none}, {"Halloween", 63, none}},
       {{"Hard", 0}, {none, 0}, {none, 0}, {none, 0}}},
      {"a Nordskar Last Stand uses the Advance set",
       {{"Last Stand", 70, none, ""}, {"Last Stand", 71, none, "NORDSKAR defence"}, {"Last Stand", 72, none}},
       {{"Basic", 1}, {"Advance", 1}, {"Brutal", 1}}},
      {"any other Last Stand uses the Intense set",
       {{"Last Stand", 70, none, "Siege"}, {"Last Stand", 71, none}, {"Last Stand", 72, none}},
       {{"Basic", 1}, {"Intense", 1}, {"Brutal", 1}}},
      {"the most common read difficulty fills a variant's other battles",
       {{"Halloween", 60, "Hard"}, {"Halloween", 60, "Hard"}, {"Halloween", 60, "Normal"}, {"Halloween", 60, none}},
       {{"Hard", 0}, {"Hard", 0}, {"Normal", 0}, {"Hard", 0}}},
      {"another family only takes part through its read difficulties, without elimination",
       {{"Random", 1, "Hard"}, {"Random", 1, none}, {"Frontline", 27, none}},
       {{"Hard", 0}, {"Hard", 0}, {none, 0}}},
  };
  // Each scenario gets its own database, since signatures, names and earlier fills would otherwise
  // carry over into the next.
  for (const auto& s : scenarios) {
    testing::FixtureDb db;
    store(db, s.battles);
    if (!s.names.empty()) {
      ASSERT_TRUE(set_setting(db.conn(), "difficulty_names", s.names).ok());
    }
    // The setting has to be in place before this call, because the run reads the user's names from
    // it.
    auto st = estimate_difficulties(db.conn());
    ASSERT_TRUE(st.ok()) << s.what << ": " << st.error().to_string();
    EXPECT_EQ(shown(db), s.want) << s.what;

    // A second run finds the signature current and changes nothing; so does a forced one.
    const int before = sqlite3_total_changes(db.conn().raw());
    // The signature written by the first run still matches the table and the names, so this call
    // can stop early.
    ASSERT_TRUE(estimate_difficulties(db.conn()).ok());
    // Passing true makes the run work through the battles even though the signature is current. It
    // must reach the same decisions and write only rows that differ.
    ASSERT_TRUE(estimate_difficulties(db.conn(), true).ok());
    // SQLite counts updated rows even when the new value equals the old one, so an equal total
    // proves that no row was rewritten, which comparing the shown values could not.
    EXPECT_EQ(sqlite3_total_changes(db.conn().raw()), before) << s.what;
  }
}

// The signature joins a version, the battle count, the highest rowid, a number that follows the
// read difficulties, and the raw text of the user's names. A change in one of these parts makes
// the next unforced run do its work again.
TEST(DifficultyEstimation, SignatureOfAnEmptyTableAndItsChanges) {
  testing::FixtureDb db;
  ASSERT_TRUE(estimate_difficulties(db.conn()).ok());
  EXPECT_EQ(get_setting(db.conn(), "difficulty_sig"), "v2:0/0:0:");
  const int before = sqlite3_total_changes(db.conn().raw());
  // Classification also brings the difficulties up to date, so it must respect the current
  // signature and write nothing for an empty table.
  ASSERT_TRUE(classify_families(db.conn()).ok());
  EXPECT_EQ(sqlite3_total_changes(db.conn().raw()), before);

  store(db, {{"Halloween", 60, "Hard"}, {"Halloween", 61, std::nullopt}});
  // Names that do not parse must not make the run fail. The text still enters the signature as it
  // stands, so correcting it later leads to a new run.
  ASSERT_TRUE(set_setting(db.conn(), "difficulty_names", "not json").ok());
  ASSERT_TRUE(estimate_difficulties(db.conn()).ok());
  // The rowid is asked for instead of assumed, because SQLite hands it out; the 2 before it is the
  // battle count and the 1 after it matches the one battle with a read difficulty.
  auto max_rowid = db.conn().query_row("SELECT max(rowid) FROM battles");
  ASSERT_TRUE(max_rowid.ok() && max_rowid->has_value());
  EXPECT_EQ(get_setting(db.conn(), "difficulty_sig"), "v2:2/" + std::to_string((**max_rowid).i64(0)) + ":1:not json");
}

TEST(DifficultyEstimation, AFillFromTheMajorityIsKeptWhenTheMajorityChanges) {
  testing::FixtureDb db;
  // Hard is read twice and Normal once, so the fourth battle is filled with Hard.
  store(db, {{"Halloween", 60, "Hard"}, {"Halloween", 60, "Hard"}, {"Halloween", 60, "Normal"}, {"Halloween", 60, {}}});
  ASSERT_TRUE(estimate_difficulties(db.conn()).ok());
  // Ids continue at 4. The reads now stand at three Normal to two Hard, so the new open battle is
  // filled with Normal while the older fill keeps its Hard: the majority only decides for battles
  // that show nothing yet.
  store(db, {{"Halloween", 60, "Normal"}, {"Halloween", 60, "Normal"}, {"Halloween", 60, {}}}, 4);
  ASSERT_TRUE(estimate_difficulties(db.conn()).ok());
  const std::vector<Shown> want = {{"Hard", 0},   {"Hard", 0},   {"Normal", 0}, {"Hard", 0},
                                   {"Normal", 0}, {"Normal", 0}, {"Normal", 0}};
  EXPECT_EQ(shown(db), want);

  // Only a user name (or a fixed name) replaces it, for every battle of the variant.
  ASSERT_TRUE(set_setting(db.conn(), "difficulty_names", R"({"Halloween|60":"Mine"})").ok());
  ASSERT_TRUE(estimate_difficulties(db.conn()).ok());
  // The user's name also covers battles with a read difficulty, and all seven carry mark 2.
  EXPECT_EQ(shown(db), std::vector<Shown>(7, Shown{"Mine", 2}));
  // Taken back: every battle shows what it read, the old fill stays gone until filled again.
  ASSERT_TRUE(set_setting(db.conn(), "difficulty_names", "{}").ok());
  // The read values can return because difficulty_read was never overwritten. The fourth battle
  // has none, so it is filled afresh, this time from the majority of three Normal to two Hard.
  ASSERT_TRUE(estimate_difficulties(db.conn()).ok());
  const std::vector<Shown> back = {{"Hard", 0},   {"Hard", 0},   {"Normal", 0}, {"Normal", 0},
                                   {"Normal", 0}, {"Normal", 0}, {"Normal", 0}};
  EXPECT_EQ(shown(db), back);
}

TEST(DifficultyEstimation, AFailingUpdateLeavesEveryDifficultyAndTheSignature) {
  testing::FixtureDb db;
  // After the first run 60 shows its read Hard, 59 and 61 get Normal and Nightmare by elimination,
  // Babylon 102 its fixed Hard, and the Random battle the user's Casual.
  store(db, {{"Halloween", 60, "Hard"},
             {"Halloween", 59, {}},
             {"Halloween", 61, {}},
             {"Babylon", 102, {}},
             {"Random", 1, "Normal"}});
  ASSERT_TRUE(set_setting(db.conn(), "difficulty_names", R"({"Random|1":"Casual"})").ok());
  ASSERT_TRUE(estimate_difficulties(db.conn()).ok());
  const auto before = shown(db);
  const auto signature = get_setting(db.conn(), "difficulty_sig");
  // Checks that there is something to take back; without a user's name in place the later
  // comparison would prove less.
  ASSERT_EQ(before[4], (Shown{"Casual", 2}));

  // The next run would take the user's name back and rename 59; its update of 59 fails.
  db.exec(
      "CREATE TRIGGER no_rename BEFORE UPDATE OF difficulty ON battles WHEN NEW.difficulty='Extreme' "
      "BEGIN SELECT RAISE(ABORT, 'rename refused'); END;");
  // Changing the names also changes the signature, so the unforced run below really starts its
  // updates and meets the trigger.
  ASSERT_TRUE(set_setting(db.conn(), "difficulty_names", R"({"Halloween|59":"Extreme"})").ok());
  auto st = estimate_difficulties(db.conn());
  ASSERT_FALSE(st.ok());
  // The trigger's own message has to reach the caller unaltered.
  EXPECT_EQ(st.error().to_string(), "rename refused");
  // Casual still being shown means that the run is all or nothing: an update made before the
  // refused one must not remain.
  EXPECT_EQ(shown(db), before);
  // With the old signature kept, the stored names no longer match it, so a later run tries again
  // instead of taking the failed one for done.
  EXPECT_EQ(get_setting(db.conn(), "difficulty_sig"), signature);
}

TEST(DifficultyEstimation, FamiliesAndDifficultiesComeBackAfterTheMigrationClearsThem) {
  testing::FixtureDb db;
  // No family is given, so it must come from the map: Babylon for the first two battles and
  // Halloween for the next four. Hard is read for 59, which leaves Normal for 58 and Nightmare for
  // 60.
  db.exec(
      "INSERT INTO battles(arena_id, bonus_type, map_name, difficulty, difficulty_read) VALUES"
      "('1', 101, '45_br_desert', NULL, NULL), ('2', 102, '45_br_desert', 'Easy', 'Easy'),"
      "('3', 58, 'hw_castle', NULL, NULL), ('4', 59, 'hw_castle', 'Hard', 'Hard'),"
      "('5', 60, 'hw_castle', NULL, NULL), ('6', 60, 'hw_castle', NULL, NULL), ('7', 1, 'x', NULL, NULL);");
  ASSERT_TRUE(classify_families(db.conn()).ok());
  // Reads through the first connection, also after the second one is opened, so it sees what the
  // reopening committed. Sorting the ids as text is fine here because they have one digit each.
  auto snapshot = [&] {
    std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, std::int64_t>> out;
    auto rows = db.conn().query("SELECT family, difficulty, difficulty_est FROM battles ORDER BY arena_id");
    EXPECT_TRUE(rows.ok());
    if (rows.ok())
      for (const auto& r : *rows) out.emplace_back(r[0].text_opt(), r[1].text_opt(), r.i64(2));
    return out;
  };
  const auto classified = snapshot();
  // Index 4 is battle 5, a Halloween 60 named by elimination, and index 0 below is battle 1, a
  // Babylon 101 with a fixed name. Both would be NULL if classification had not gone on to the
  // difficulties.
  ASSERT_EQ(std::get<1>(classified[4]), "Nightmare");
  ASSERT_EQ(std::get<1>(classified[0]), "Normal");

  db.exec("DELETE FROM settings WHERE key IN ('events_v7','left_early_v1');");
  auto reopened = open_database(db.path());
  ASSERT_TRUE(reopened.ok()) << reopened.error().to_string();
  // Opening the database must by itself restore families, difficulties and marks, with no further
  // call to classify_families.
  EXPECT_EQ(snapshot(), classified);
}

// Saves one after another, each followed by its classification (which gives a newly stored battle
// the last run's decisions when nothing else changed): after every save a whole estimation finds
// nothing to change.
TEST(DifficultyEstimation, EachSaveEndsAsAWholeRunWould) {
  // A save in short form. The same arena may appear twice, as "3" does, which stands for saving a
  // battle again; the map leads to the family.
  struct Save {
    const char* arena;
    std::int64_t bonus_type;
    const char* map;
    std::optional<std::string> read;
  };
  // The order matters, as each save meets the state left by the earlier ones. Halloween first has
  // three open variants, then Hard is read for 61, and 63 finally makes three open variants for
  // two names, which takes the eliminated names back.
  const std::vector<Save> saves = {
      {"1", 60, "hw_castle", {}},
      {"2", 61, "hw_castle", {}},
      {"3", 60, "hw_castle", {}},
      {"4", 62, "hw_castle", {}},
      {"5", 61, "hw_castle", {}},
      {"6", 61, "hw_castle", "Hard"},
      {"7", 60, "hw_castle", {}},
      {"8", 1, "02_malinovka", "Normal"},
      {"9", 1, "02_malinovka", {}},
      {"10", 101, "45_br_desert", {}},
      {"11", 101, "45_br_desert", {}},
      {"3", 60, "hw_castle", {}},
      {"12", 63, "hw_castle", {}},
      {"13", 62, "hw_castle", {}},
      {"14", 1, "02_malinovka", {}},
      // Readings: one that keeps its variant's name, one that ties, one that turns it, a fixed one.
      {"15", 1, "02_malinovka", "Normal"},
      {"16", 1, "02_malinovka", "Hard"},
      {"17", 1, "02_malinovka", "Hard"},
      {"18", 1, "02_malinovka", "Hard"},
      {"19", 1, "02_malinovka", {}},
      {"20", 101, "45_br_desert", "Easy"},
      {"21", 61, "hw_castle", "Hard"},
      {"22", 61, "hw_castle", "Normal"},
  };
  testing::FixtureDb db;
  for (const auto& s : saves) {
    db::ParsedReplay p = vantrel::testing::plausible_battle(s.arena);
    p.battle.bonus_type = s.bonus_type;
    p.battle.map_name = s.map;
    // A read difficulty travels in the telemetry, so the telemetry is created and the packet error
    // cleared together. Without a reading the builder's battle is left as it is.
    if (s.read) {
      p.telemetry = db::Telemetry{};
      p.telemetry->difficulty = *s.read;
      p.packet_error.reset();
    }
    auto st = save_battle(db.conn(), p, "/replays/x.wotreplay");
    ASSERT_TRUE(st.ok()) << st.error().to_string();
    const auto after_save = shown(db);
    const int before = sqlite3_total_changes(db.conn().raw());
    // Forced, because with a current signature the run could stop early and hide a wrong shortcut
    // in the save.
    ASSERT_TRUE(estimate_difficulties(db.conn(), true).ok());
    EXPECT_EQ(shown(db), after_save) << "after saving " << s.arena;
    // Stricter than comparing what is shown: it also catches rewrites with equal values and
    // changes to columns that shown() does not read.
    EXPECT_EQ(sqlite3_total_changes(db.conn().raw()), before) << "after saving " << s.arena;
  }
  auto battle_9 = db.conn().query_row("SELECT difficulty, difficulty_est FROM battles WHERE arena_id='9'");
  ASSERT_TRUE(battle_9.ok() && battle_9->has_value());
  EXPECT_EQ((**battle_9)[0].text_opt(), "Normal");  // filled from the variant's reading, and kept
  // Battle 19 was saved when Hard led three to two (16, 17, 18 against 8, 15).
  auto battle_19 = db.conn().query_row("SELECT difficulty FROM battles WHERE arena_id='19'");
  ASSERT_TRUE(battle_19.ok() && battle_19->has_value());
  EXPECT_EQ((**battle_19)[0].text_opt(), "Hard");  // the reading turned to Hard
  // The replay read Easy, but the fixed name of Babylon 101 wins.
  auto battle_20 = db.conn().query_row("SELECT difficulty, difficulty_est FROM battles WHERE arena_id='20'");
  ASSERT_TRUE(battle_20.ok() && battle_20->has_value());
  EXPECT_EQ((**battle_20)[0].text_opt(), "Normal");
  EXPECT_EQ((**battle_20).i64(1), 3);
  auto halloween = db.conn().query(
      "SELECT DISTINCT bonus_type, difficulty FROM battles WHERE family='Halloween' AND "
      "difficulty_est=1 ORDER BY 1");
  ASSERT_TRUE(halloween.ok());
  EXPECT_TRUE(halloween->empty());  // four variants with one read: three free names do not go round
}

TEST(DifficultyOrder, RanksAndSets) {
  // Holds a duplicate, a missing value and names from several sets: the result keeps Hard once,
  // drops the missing value and follows the rank, not the alphabet.
  const std::vector<std::optional<std::string>> texts = {"Hard",   "Basic",   std::nullopt, "Normal",
                                                         "Expert", "Intense", "Hard"};
  EXPECT_EQ(sorted_difficulties(texts), (std::vector<std::string>{"Normal", "Hard", "Expert", "Basic", "Intense"}));
  // An empty text is kept, unlike a missing one. Texts without a rank come after the known ones
  // and are sorted by their bytes, so the empty one leads them.
  EXPECT_EQ(sorted_difficulties(std::vector<std::optional<std::string>>{"", "Easy", "B", "A"}),
            (std::vector<std::string>{"Easy", "", "A", "B"}));
  EXPECT_EQ(difficulty_rank("Easy"), 0);
  EXPECT_EQ(difficulty_rank("Expert"), 6);
  // Ranks are case-sensitive; 99 puts an unknown text behind the known ones.
  EXPECT_EQ(difficulty_rank("hard"), 99);
  // "Nord" inside the event picks the Advance set; the NORDSKAR scenario above shows that capitals
  // do not matter.
  EXPECT_EQ(difficulty_set("Last Stand", "Operation Nord"),
            (std::vector<std::string_view>{"Basic", "Advance", "Brutal"}));
  EXPECT_EQ(difficulty_set("Last Stand", "Siege"), (std::vector<std::string_view>{"Basic", "Intense", "Brutal"}));
  EXPECT_EQ(difficulty_set("Halloween", ""), (std::vector<std::string_view>{"Normal", "Hard", "Nightmare"}));
  // An empty set means that the family has no names to hand out, which is why Random never takes
  // part in elimination, whatever its event says.
  EXPECT_TRUE(difficulty_set("Random", "nord").empty());
}

}  // namespace
}  // namespace vantrel::db
