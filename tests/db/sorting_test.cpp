/*
 * Exercises in-place sorts of JSON rows, names, battle pointers and keyed files on small hand-made
 * lists and compares the resulting order. Equal keys are put in on purpose, with a second field
 * that tells the entries apart, so a change in how ties fall shows up. Each test builds its own
 * data and needs no database.
 */
#include "core/db/sorting.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/db/loader.h"

namespace vantrel::db {
namespace {

TEST(Sorting, RowsByBattlesStableWithKeylessLast) {
  std::vector<Json> rows = {
      Json::parse(R"({"battles":5,"id":"a"})"),
      Json::parse(R"({"id":"nokey"})"),
      Json::parse(R"({"battles":12})"),
      Json::parse(R"({"battles":3.0})"),
      Json::parse(R"({"battles":-1})"),
      Json::parse(R"(null)"),
      Json::parse(R"({"battles":"7"})"),
      Json::parse(R"({"battles":5,"id":"b"})"),
      Json::parse(R"({"battles":0})"),
      Json::parse(R"({"battles":18446744073709551615})"),
      Json::parse(R"({"battles":9223372036854775807})"),
  };
  sort_rows_by_battles(rows);
  std::vector<std::string> got;
  for (const auto& r : rows) got.push_back(r.dump());
  // Integers that fit a signed 64-bit value count as keys, largest first. The fraction 3.0, the
  // string, null, the row without the key and 18446744073709551615, which is past that range, go
  // to the end in input order.
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"battles":9223372036854775807})", R"({"battles":12})", R"({"battles":5,"id":"a"})",
                     R"({"battles":5,"id":"b"})", R"({"battles":0})", R"({"battles":-1})", R"({"id":"nokey"})",
                     R"({"battles":3.0})", "null", R"({"battles":"7"})", R"({"battles":18446744073709551615})"}));

  std::vector<Json> empty;
  sort_rows_by_battles(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(Sorting, NamesByBytes) {
  std::vector<std::string> names = {"beta", "Zeta", "alpha", "tank10", "tank2", "al", "\xc3\xa9", "Alpha"};
  sort_refs_by_name(names);
  // Bytes compare as unsigned, so 0xc3 sorts after the ASCII letters, capitals precede small
  // letters, and tank10 precedes tank2 because '1' is below '2'.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Zeta", "al", "alpha", "beta", "tank10", "tank2", "\xc3\xa9"}));

  struct Entry {
    std::string key;
    int order;
  };
  std::vector<Entry> entries = {{"b", 1}, {"a", 2}, {"b", 3}, {"a", 4}};
  sort_refs_by_name(entries, [](const Entry& e) -> const std::string& { return e.key; });
  std::vector<int> order;
  for (const auto& e : entries) order.push_back(e.order);
  // Both "a" entries come first as 2, 4 and both "b" entries follow as 1, 3: equal keys keep input
  // order.
  EXPECT_EQ(order, (std::vector<int>{2, 4, 1, 3}));
}

TEST(Sorting, BattlesOldestFirstAndFilesNewestFirst) {
  BattleRow a, b, c;
  a.arena_id = "a";
  a.ts = 20;
  b.arena_id = "b";
  b.ts = 10;
  c.arena_id = "c";
  c.ts = 20;
  std::vector<const BattleRow*> rows = {&a, &b, &c};
  sort_battle_refs(rows);
  EXPECT_EQ(rows[0]->arena_id, "b");
  EXPECT_EQ(rows[1]->arena_id, "a");
  EXPECT_EQ(rows[2]->arena_id, "c");

  std::vector<std::pair<std::int64_t, std::filesystem::path>> files = {
      {5, "x"}, {-3, "y"}, {9, "z"}, {5, "w"}};
  // Largest key first; at key 5, x stays ahead of w, which is input order and not path order.
  sort_by_leading_key(files);
  EXPECT_EQ(files[0].second, "z");
  EXPECT_EQ(files[1].second, "x");
  EXPECT_EQ(files[2].second, "w");
  EXPECT_EQ(files[3].second, "y");
}

}  // namespace
}  // namespace vantrel::db
