/*
 * Checks how marks on battles, plans and players are filtered, saved, edited, listed and summed,
 * with a new fixture object, and so a new FixtureDb, for each test that needs one. Marks go in
 * through save_feedback, or by plain SQL where a row must hold odd values, and come back as JSON
 * from list_feedback or as sums per account from read_player_marks. A save without an id makes a
 * row and returns its id; later edits and the delete need that id. Times are passed in as
 * arguments, so the expected list order is fixed by the test.
 */
#include "core/status/feedback.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "tests/support/sql_battles.h"

namespace vantrel::status {
namespace {

using testing::FixtureDb;

// Gives a braced list a type: inside EXPECT_EQ bare braces cannot be deduced, and the call's
// parentheses keep the commas from splitting the macro's arguments.
std::vector<std::string> texts(const std::vector<std::string>& v) { return v; }

TEST(MarkReasons, KeepsKnownTextsInOrderWithRepeats) {
  // Matching is exact: "Route" fails on case and "tank  use" on its second space, while 5, null
  // and the nested array are not strings. Four of the nine items stay, the repeated "route" among
  // them.
  EXPECT_EQ(keep_known_reasons(R"(["teamwork","Route","route",5,"route",["route"],null,"tank  use","tank use"])"_json),
            texts({"teamwork", "route", "route", "tank use"}));
  // Anything other than an array gives an empty list, even a bare string or an object key that is
  // itself a known reason.
  EXPECT_TRUE(keep_known_reasons(Json("route")).empty());
  EXPECT_TRUE(keep_known_reasons(Json(nullptr)).empty());
  EXPECT_TRUE(keep_known_reasons(R"({"route":1})"_json).empty());
  EXPECT_EQ(keep_known_reasons(R"(["route","decisions","positioning","tank use","teamwork","objectives"])"_json).size(),
            6u);
}

class Marks : public ::testing::Test {
 protected:
  // A failed read is recorded and answered with a null Json, so the test goes on. The streamed
  // r.error() is evaluated only when the expectation fails, so it is not touched on a good result.
  Json list(std::optional<std::string> arena = std::nullopt, std::optional<std::string> plan = std::nullopt) {
    auto r = list_feedback(f.conn(), arena, plan);
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return r.ok() ? *r : Json();
  }
  // Returns the row's id, or 0 after a recorded failure.
  std::int64_t save(const Json& mark, std::int64_t now) {
    auto r = save_feedback(f.conn(), mark, now);
    EXPECT_TRUE(r.ok()) << r.error().to_string();
    return r.ok() ? *r : 0;
  }
  FixtureDb f;
};

TEST_F(Marks, AnEditChangesOnlyRatingReasonsNoteAndUpdated) {
  const auto id = save(R"({"arena_id":"a1","account_id":7,"rating":1,"reasons":["route"],"note":"x"})"_json, 100);
  Json first = list()[0];
  EXPECT_EQ(first["ts"], 100);
  EXPECT_EQ(first["updated"], 100);
  // The subject keys of an edit are ignored: the row keeps its battle and player.
  EXPECT_EQ(save(Json{{"id", id},
                      {"arena_id", "other"},
                      {"account_id", 9},
                      {"plan", "p"},
                      {"rating", -1},
                      {"reasons", {"teamwork"}},
                      {"note", "y"}},
                 250),
            id);
  const Json edited = list();
  ASSERT_EQ(edited.size(), 1u);
  // Starting from the first listing and changing four members makes the comparison cover the rest
  // too: an edit that moved ts from 100 to 250, or took plan "p", would fail here.
  Json expected = first;
  expected["rating"] = -1;
  expected["reasons"] = {"teamwork"};
  expected["note"] = "y";
  expected["updated"] = 250;
  EXPECT_EQ(edited[0], expected);

  ASSERT_TRUE(delete_feedback(f.conn(), id).ok());
  // The mark names a scenario, yet the stale id decides: the save is refused and no new row
  // appears under it.
  auto gone = save_feedback(f.conn(), Json{{"id", id}, {"scenario", "s"}, {"rating", 1}}, 300);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(), kGoneMessage);
  EXPECT_TRUE(list().empty());
}

TEST_F(Marks, ListNarrowsByBattleAndPlanNewestFirstAndNamesThePlayer) {
  f.battle({.arena_id = "a1", .ts = 10});
  f.exec("INSERT INTO battle_players(arena_id, account_id, name) VALUES('a1', 7, 'Seven');");
  // Saved at 100, 300, 200 and 400, so the order by update time differs from the order of
  // insertion and the two cannot be confused.
  save(R"({"arena_id":"a1","account_id":7,"rating":1})"_json, 100);
  save(R"({"arena_id":"a1","plan":"p1","scenario":"s","rating":-1})"_json, 300);
  save(R"({"plan":"p1","scenario":"s","rating":1})"_json, 200);
  save(R"({"arena_id":"a2","rating":1})"_json, 400);
  auto updated = [](const Json& l) {
    std::vector<std::int64_t> out;
    for (const Json& m : l) out.push_back(m["updated"].get<std::int64_t>());
    return out;
  };
  EXPECT_EQ(updated(list()), (std::vector<std::int64_t>{400, 300, 200, 100}));
  EXPECT_EQ(updated(list("a1")), (std::vector<std::int64_t>{300, 100}));
  EXPECT_EQ(updated(list(std::nullopt, "p1")), (std::vector<std::int64_t>{300, 200}));
  // Both filters must hold at once: of the two marks on a1 and the two on p1, only the one saved
  // at 300 is in both.
  EXPECT_EQ(updated(list("a1", "p1")), (std::vector<std::int64_t>{300}));
  EXPECT_TRUE(list("a3").empty());
  const Json seven = list("a1")[1];
  EXPECT_EQ(seven["player"], "Seven");
  EXPECT_EQ(seven["account_id"], 7);
  EXPECT_EQ(seven["plan"], nullptr);
  EXPECT_EQ(seven["scenario"], nullptr);
  EXPECT_EQ(seven["reasons"], Json::array());
  EXPECT_EQ(seven["note"], "");
  // The count fails when a member is added to or dropped from the answer, which the checks by name
  // would miss.
  EXPECT_EQ(seven.size(), 11u);
  EXPECT_EQ(list("a1")[0]["player"], nullptr);
}

TEST_F(Marks, StoredReasonsSplitAndRowsOfOtherTypesAreLeftOut) {
  f.exec(
      "INSERT INTO feedback(id, arena_id, rating, reasons, note, ts, updated) VALUES"
      " (1, 'a', 1, 'route,,teamwork', NULL, 1, 5),"
      " (2, 'a', -1, 'decisions,', 'n', 1, 4),"
      " (3, 'a', 1, NULL, '', 1, 3),"
      " (4, 'a', 1, '', '', NULL, 2),"
      " (5, 'a', 1, '', '', 1, 'late'),"
      " (6, 'a', 1, X'00', '', 1, 1),"
      " (7, 'a', 1, ',', '', 1, 0);");
  // Rows 4 (NULL ts), 5 (text in updated) and 6 (a blob as reasons) drop out without failing the
  // list. Rows 1, 2, 3 and 7 remain, in falling order of updated: 5, 4, 3, 0.
  const Json l = list();
  ASSERT_EQ(l.size(), 4u) << l.dump();
  EXPECT_EQ(l[0]["reasons"], R"(["route","teamwork"])"_json);
  EXPECT_EQ(l[0]["note"], nullptr);
  EXPECT_EQ(l[1]["reasons"], R"(["decisions"])"_json);
  EXPECT_EQ(l[2]["reasons"], Json::array());
  EXPECT_EQ(l[3]["id"], 7);
  EXPECT_EQ(l[3]["reasons"], Json::array());
}

TEST_F(Marks, AnInterruptedListIsAnErrorNotAShorterList) {
  ASSERT_TRUE(f.conn().exec_batch("BEGIN").ok());
  for (int i = 0; i < 400; ++i) save(Json{{"arena_id", "a" + std::to_string(i % 7)}, {"rating", 1}}, i);
  ASSERT_TRUE(f.conn().exec_batch("COMMIT").ok());
  ASSERT_EQ(list().size(), 400u);
  // Static because SQLite takes a plain function pointer: a lambda that captured locals would not
  // convert to one.
  static int calls;
  static int allowed;
  bool saw_failure = false;
  for (int limit : {2, 10, 40, 200}) {
    calls = 0;
    allowed = limit;
    // SQLite calls the handler about every 50 virtual machine steps, and a non-zero return
    // interrupts the statement. With a limit of 2 the third call stops it.
    sqlite3_progress_handler(
        f.conn().raw(), 50, [](void*) -> int { return ++calls > allowed ? 1 : 0; }, nullptr);
    auto r = list_feedback(f.conn(), std::nullopt, std::nullopt);
    // Must come off before the next query: calls is already past allowed after an interruption, so
    // the closing list() would be stopped as well.
    sqlite3_progress_handler(f.conn().raw(), 0, nullptr, nullptr);
    if (r.ok()) {
      EXPECT_EQ(r->size(), 400u) << limit;
    } else {
      saw_failure = true;
      EXPECT_EQ(r.error().message(), "interrupted");
    }
  }
  // Without one real interruption the loop would prove nothing, since each limit would just have
  // let the list finish.
  EXPECT_TRUE(saw_failure);
  EXPECT_EQ(list().size(), 400u);
}

TEST_F(Marks, PlayerMarksSumOverTheGivenBattles) {
  f.exec(
      "INSERT INTO feedback(arena_id, account_id, rating, reasons, ts, updated) VALUES"
      " ('A', 7, 1, 'route,teamwork', 1, 1),"
      " ('B', 7, -1, 'route', 1, 1),"
      " ('A', 9, -1, '', 1, 1),"
      " ('C', 7, 1, 'route', 1, 1),"
      " ('A', NULL, 1, 'route', 1, 1),"
      " (NULL, 5, 1, 'route', 1, 1),"
      " ('A', 'eleven', 1, 'route', 1, 1),"
      " ('B', 12, 1, NULL, 1, 1),"
      " ('B', 13, 0, 'odd reason', 1, 1);");
  // Naming A twice does not count its marks twice. Account 7 has +1 in A and -1 in B: one good,
  // one bad, route 1 - 1 = 0 and teamwork 1; its mark in C is outside the given battles. Rows with
  // a NULL battle, a NULL account or a text account are left out.
  const auto marks = read_player_marks(f.conn(), {"A", "B", "A"});
  ASSERT_EQ(marks.size(), 4u);
  EXPECT_EQ(marks.at(7), (PlayerMarks{1, 1, {{"route", 0}, {"teamwork", 1}}}));
  EXPECT_EQ(marks.at(9), (PlayerMarks{0, 1, {}}));
  EXPECT_EQ(marks.at(12), (PlayerMarks{1, 0, {}}));
  // A rating of 0 counts as bad; a stored reason is taken as it stands.
  EXPECT_EQ(marks.at(13), (PlayerMarks{0, 1, {{"odd reason", 0}}}));
  // No battles given means no marks, not the marks of all battles.
  EXPECT_TRUE(read_player_marks(f.conn(), {}).empty());
  EXPECT_TRUE(read_player_marks(f.conn(), {"C2"}).empty());
  EXPECT_EQ(read_player_marks(f.conn(), {"C"}).at(7), (PlayerMarks{1, 0, {{"route", 1}}}));
  f.exec("DROP TABLE feedback;");
  // The function returns a plain map with no room for an error, so a missing table reads as no
  // marks.
  EXPECT_TRUE(read_player_marks(f.conn(), {"A"}).empty());
}

}  // namespace
}  // namespace vantrel::status
