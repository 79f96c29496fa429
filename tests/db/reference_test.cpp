/*
 * Covers the reference data the program keeps beside the battles: tank records, expected WN8
 * values and map display names. The first two are stored in tables and read back as maps keyed by
 * id. Map names come from a JSON file under APPDATA and are copied into battles by
 * refresh_reference_data. That function also seeds an empty expected-values table from a built-in
 * document, so several tests call it twice to see what a second start leaves alone. The fixture
 * changes an environment variable of the whole process, so it is set before each test and removed
 * afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/db/database.h"
#include "core/db/map_names.h"
#include "core/db/settings.h"
#include "core/db/tanks.h"
#include "core/db/wn8.h"
#include "tests/support/temp_dir.h"

namespace vantrel::db {
namespace {

using vantrel::testing::TempDir;
using vantrel::testing::write_file;
namespace fs = std::filesystem;

// Returns -1 on any failure, which no real count can equal. The table name is pasted into the SQL
// because SQLite cannot bind identifiers, so callers pass fixed names.
std::int64_t count_rows(Connection& conn, const std::string& table) {
  auto row = conn.query_row("SELECT count(*) FROM " + table);
  return row.ok() && row->has_value() ? (**row)[0].as_i64() : -1;
}

// A database plus a private data folder (APPDATA) for the map-names file.
class ReferenceTest : public ::testing::Test {
 protected:
  // APPDATA points into the test's own folder before anything is opened, so no lookup reaches the
  // real user's files.
  void SetUp() override {
    ::setenv("APPDATA", dir_.str().c_str(), 1);
    auto conn = open_database((dir_ / "vantrel.db").string());
    ASSERT_TRUE(conn.ok()) << conn.error().to_string();
    conn_ = std::move(*conn);
  }
  void TearDown() override { ::unsetenv("APPDATA"); }
  // Writes map_names.json with a modification time of its own, so the cache sees each rewrite.
  void write_names(const std::string& json) {
    const fs::path p = dir_ / "Vantrel" / "game" / "map_names.json";
    write_file(p, json);
    fs::last_write_time(p, fs::file_time_type::clock::now() + std::chrono::seconds(++stamp_));
  }
  TempDir dir_;
  std::unique_ptr<Connection> conn_;
  // Each write adds one more second to the current time, so two writes in the same clock tick
  // still get different times.
  int stamp_ = 0;
};

TEST_F(ReferenceTest, TanksLoadStrictlyAndStoreAllOrNothing) {
  const TankInfo t1{1, "T-34", "T-34", 5, "mediumTank", "ussr", false, "ussr:R04_T-34", "http://i/1.png"};
  const TankInfo t2{2, "Tiger", "Tiger", 7, "heavyTank", "germany", true, "germany:G04", ""};
  ASSERT_TRUE(store_tanks(*conn_, {}).ok());
  EXPECT_TRUE(load_tanks(*conn_)->empty());
  // Three records with two ids: the last repeats id 2 and replaces the earlier one.
  ASSERT_TRUE(store_tanks(*conn_, {t1, t2, TankInfo{2, "Tiger I", "Tiger", 7, "heavyTank", "germany", true, "g", ""}}).ok());
  auto map = load_tanks(*conn_);
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at(1), t1);
  EXPECT_EQ(map->at(2).name, "Tiger I");  // the later record of one id wins

  // Rows of the wrong types are left out; a premium flag other than 0 reads as true.
  ASSERT_TRUE(conn_->exec_batch("INSERT INTO tanks VALUES (3,'a','a',4,'SPG','usa',1,'t',NULL);"
                                "INSERT INTO tanks VALUES (4,'b','b',7.5,'SPG','usa',1,'t','');"
                                "INSERT INTO tanks VALUES (5,'c','c',6,'SPG','usa',2,'t','');"
                                "INSERT INTO tanks VALUES (6,'d','d',6,'SPG','usa',0,'t','');"
                                "INSERT INTO tanks VALUES (7,CAST(X'FF' AS TEXT),'e',6,'SPG','usa',0,'t','');")
                  .ok());
  // The load succeeds although row 3 holds a NULL, row 4 a fractional tier and row 7 a name that
  // is not valid UTF-8. Just those rows are left out.
  map = load_tanks(*conn_);
  ASSERT_TRUE(map.ok());
  EXPECT_FALSE(map->contains(3));
  EXPECT_FALSE(map->contains(4));
  EXPECT_FALSE(map->contains(7));
  EXPECT_TRUE(map->at(5).is_premium);
  EXPECT_FALSE(map->at(6).is_premium);

  // A failing fifth record leaves none of the first four.
  ASSERT_TRUE(conn_->exec_batch("CREATE TRIGGER no_99 BEFORE INSERT ON tanks WHEN NEW.tank_id=99 "
                                "BEGIN SELECT RAISE(ABORT,'rejected'); END;")
                  .ok());
  // The trigger accepts ids 10 to 13 and aborts on 99, so four inserts have already gone through
  // when the batch fails.
  std::vector<TankInfo> batch;
  for (std::int64_t id : {10, 11, 12, 13, 99}) batch.push_back(TankInfo{id, "n", "n", 1, "SPG", "usa", false, "t", ""});
  // Counted in SQL and not through load_tanks, because the table also holds the rows that the
  // loader skips.
  const std::int64_t before = count_rows(*conn_, "tanks");
  auto st = store_tanks(*conn_, batch);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().to_string(), "rejected");
  EXPECT_EQ(count_rows(*conn_, "tanks"), before);
  EXPECT_TRUE(store_tanks(*conn_, {t1}).ok());  // no transaction was left open
}

TEST_F(ReferenceTest, BuiltInDocumentSeedsTheEmptyTableOnce) {
  const auto doc = embedded::wn8_expected_builtin();
  // Pins the length of the embedded text, so a truncated or altered document shows up here before
  // the row counts do.
  EXPECT_EQ(doc.size(), 88976u);
  ASSERT_TRUE(refresh_reference_data(*conn_).ok());
  EXPECT_EQ(count_rows(*conn_, "wn8_exp"), 862);
  auto map = load_wn8_expected(*conn_);
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map->size(), 862u);
  EXPECT_EQ(map->at(1), (Exp{1, 1.146, 0.982, 1.379, 486.992, 54.854}));
  // The starting values are the opposite extremes, so the first id replaces both. Checking the
  // smallest and largest id guards the whole range without listing 862 entries.
  std::int64_t lo = INT64_MAX, hi = 0;
  for (const auto& [id, e] : *map) {
    lo = std::min(lo, id);
    hi = std::max(hi, id);
  }
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 7937025);

  // A table holding any row is never topped up.
  ASSERT_TRUE(store_wn8_expected(*conn_, {{5, Exp{5, 1, 2, 3, 4, 5}}}).ok());
  // The store above replaced all 862 rows with one. The refresh looks at whether the table is
  // empty, not whether it is complete, so the single row stays.
  ASSERT_TRUE(refresh_reference_data(*conn_).ok());
  EXPECT_EQ(count_rows(*conn_, "wn8_exp"), 1);
}

TEST_F(ReferenceTest, NewDatabaseWithReferenceDataIsUnchangedByASecondStart) {
  ASSERT_TRUE(refresh_reference_data(*conn_).ok());
  // The connection is closed before the file is read, so the bytes are compared with nothing still
  // open on it.
  conn_.reset();
  const std::string bytes = vantrel::testing::read_file(dir_ / "vantrel.db");
  {
    auto again = open_database((dir_ / "vantrel.db").string());
    ASSERT_TRUE(again.ok());
    ASSERT_TRUE(refresh_reference_data(**again).ok());
  }
  // Stricter than comparing rows: a second start that rewrote equal values could still alter the
  // file. The inner block has closed its connection by now.
  EXPECT_EQ(vantrel::testing::read_file(dir_ / "vantrel.db"), bytes);
}

TEST(Wn8Parse, ReadingRules) {
  // The second row lists its keys in reverse and repeats the id. An unknown key with a null value
  // is ignored, and 1e0 is accepted as a number.
  auto one = parse_wn8_expected(
      R"( {"header":{"v":1},"data":[{"IDNum":1,"expDef":2,"expFrag":0.5,"expSpot":1e0,"expDamage":3,"expWinRate":50,"x":null},
      {"expWinRate":1,"expDamage":1,"expSpot":1,"expFrag":1,"expDef":9,"IDNum":1}]} )");
  ASSERT_TRUE(one.ok()) << one.error().to_string();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->at(1).expDef, 9.0);  // the later row of an id wins

  // Whole numbers are accepted for the expected values and read as floating point; IDNum itself
  // must be an integer.
  auto ints = parse_exp_file(R"({"data":[{"IDNum":7,"expDef":2,"expFrag":0,"expSpot":0,"expDamage":0,"expWinRate":0}]})");
  ASSERT_TRUE(ints.ok());
  EXPECT_EQ(ints->data[0].expDef, 2.0);

  auto empty = parse_wn8_expected(R"({"data":[]})");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // Holds every valid field except IDNum, so the documents built with it are wrong in the id
  // alone.
  const std::string row = R"("expDef":1,"expFrag":1,"expSpot":1,"expDamage":1,"expWinRate":1)";
  struct Bad {
    std::string doc;
    std::string names;  // text the error must contain
  };
  // One defect for each document: a missing or repeated key, an id as text, as a fraction or one
  // above the 64-bit maximum, a value that is missing, null or text, then trailing characters, a
  // cut-off document and an array at the top. Repeated keys are refused within an object, although
  // repeated ids across rows are allowed.
  const std::vector<Bad> bad = {
      {R"({"header":{}})", "data"},
      {R"({"data":[],"data":[]})", "data"},
      {"{\"data\":[{\"IDNum\":\"1\"," + row + "}]}", "IDNum"},
      {"{\"data\":[{\"IDNum\":1.5," + row + "}]}", "IDNum"},
      {"{\"data\":[{\"IDNum\":9223372036854775808," + row + "}]}", "i64"},
      {"{\"data\":[{\"IDNum\":1,\"IDNum\":2," + row + "}]}", "IDNum"},
      {R"({"data":[{"IDNum":1,"expFrag":1,"expSpot":1,"expDamage":1,"expWinRate":1}]})", "expDef"},
      {R"({"data":[{"IDNum":1,"expDef":null,"expFrag":1,"expSpot":1,"expDamage":1,"expWinRate":1}]})", "expDef"},
      {R"({"data":[{"IDNum":1,"expDef":"1","expFrag":1,"expSpot":1,"expDamage":1,"expWinRate":1}]})", "expDef"},
      {R"({"data":[]} x)", ""},
      {R"({"data":[)", ""},
      {R"([])", ""},
  };
  for (const auto& b : bad) {
    auto r = parse_wn8_expected(b.doc);
    ASSERT_FALSE(r.ok()) << b.doc;
    EXPECT_NE(r.error().to_string().find(b.names), std::string::npos) << b.doc << " -> " << r.error().to_string();
  }
}

TEST_F(ReferenceTest, Wn8StoreReplacesAndLoadSkipsBadRows) {
  ASSERT_TRUE(store_wn8_expected(*conn_, {{1, Exp{1, 1, 1, 1, 1, 1}}, {2, Exp{2, 2, 2, 2, 2, 2}}}).ok());
  // A store replaces the table and does not merge, so ids 1 and 2 are gone afterwards.
  ASSERT_TRUE(store_wn8_expected(*conn_, {{3, Exp{3, 3, 3, 3, 3, 3}}}).ok());
  EXPECT_EQ(count_rows(*conn_, "wn8_exp"), 1);
  // Raw SQL is used because Exp has numeric fields and could not carry the NULL or the text into
  // the table.
  ASSERT_TRUE(conn_->exec_batch("INSERT INTO wn8_exp VALUES (4,1,2,3,4,5);"
                                "INSERT INTO wn8_exp VALUES (5,NULL,2,3,4,5);"
                                
                                "INSERT INTO wn8_exp VALUES (6,'a',2,3,4,5);")
                  .ok());
  auto map = load_wn8_expected(*conn_);
  ASSERT_TRUE(map.ok());
  // The remaining entries are id 3 from the store and id 4 from the raw insert. The NULL and text
  // rows are skipped without failing the load.
  EXPECT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at(4).expDamage, 4.0);
  // Storing an empty map empties the table.
  ASSERT_TRUE(store_wn8_expected(*conn_, {}).ok());
  EXPECT_EQ(count_rows(*conn_, "wn8_exp"), 0);
}

TEST_F(ReferenceTest, MapDisplayNamesFollowTheFile) {
  EXPECT_EQ(map_display_name("10_hills"), std::nullopt);  // no file yet
  write_names(R"({"10_hills":"Hills","05":"Five"})");
  EXPECT_EQ(map_display_name("10_hills"), "Hills");
  // A name not found as a whole is looked up by its leading parts, so "10_hills_winter" and
  // "10_hills_x_y" both end at "10_hills". It does not work the other way: "10" is not completed
  // to a longer key.
  EXPECT_EQ(map_display_name("10_hills_winter"), "Hills");
  EXPECT_EQ(map_display_name("10_hills_x_y"), "Hills");
  EXPECT_EQ(map_display_name("10"), std::nullopt);
  EXPECT_EQ(map_display_name("05_x"), std::nullopt);  // a single-part prefix is never tried
  // The exact name is looked up first, whatever its number of parts, so the key is still usable
  // directly.
  EXPECT_EQ(map_display_name("05"), "Five");

  // Holds on to the table across a rewrite. A reload must create a new table and not change this
  // one, since a caller may still be reading it.
  const auto held = load_map_names();
  write_names(R"({"10_hills":"New Hills"})");
  EXPECT_EQ(map_display_name("10_hills"), "New Hills");
  EXPECT_EQ(held->at("10_hills"), "Hills");  // a table handed out earlier stays as it was

  // Wrong root type, wrong value type, trailing text and a cut-off file each give an empty table.
  // The names from the earlier valid file must not linger.
  for (const char* bad : {R"(["10_hills"])", R"({"10_hills":1})", R"({"10_hills":"H"} x)", "{"}) {
    write_names(bad);
    EXPECT_TRUE(load_map_names()->empty()) << bad;
  }
}

TEST_F(ReferenceTest, RefreshRewritesDisplayNamesWhenTheCountChanges) {
  ASSERT_TRUE(conn_->exec_batch("INSERT INTO battles(arena_id,map_name,map_display) VALUES ('1','10_hills','old');"
                                "INSERT INTO battles(arena_id,map_name,map_display) VALUES ('2','99_unknown','keep');"
                                "INSERT INTO battles(arena_id,map_name,map_display) VALUES ('3',NULL,'null');")
                  .ok());
  // Reads the row without checks, so it is meant for the three ids inserted above.
  auto display = [&](const char* id) {
    auto row = conn_->query_row("SELECT map_display FROM battles WHERE arena_id=?1", {id});
    return (**row)[0].as_text();
  };
  // No names: nothing rewritten, nothing stored.
  ASSERT_TRUE(refresh_reference_data(*conn_).ok());
  EXPECT_EQ(display("1"), "old");
  // With nothing stored, a names file that turns up later still triggers the rewrite.
  EXPECT_EQ(get_setting(*conn_, "map_names_n"), std::nullopt);

  // Two names, so the count to compare with is 2. The comparison covers the count alone: new names
  // in the same number would not cause a rewrite.
  write_names(R"({"10_hills":"Hills","20_x":"X"})");
  struct Case {
    std::optional<std::string> stored;
    bool rewrites;
  };
  // The stored text is compared as a number: "+2" and "02" equal 2 and cause no rewrite. The
  // trailing space in "2 " makes it unreadable as a number, which counts as a difference, as do -2
  // and 3.
  const std::vector<Case> cases = {{std::nullopt, true}, {"2", false}, {"+2", false}, {"02", false},
                                   {"-2", true},         {"", true},   {"2 ", true},  {"3", true}};
  for (const auto& c : cases) {
    // The display name and the setting are both reset, so no case inherits the result of the one
    // before.
    ASSERT_TRUE(conn_->execute("UPDATE battles SET map_display='old' WHERE arena_id='1'").ok());
    ASSERT_TRUE(conn_->execute("DELETE FROM settings WHERE key='map_names_n'").ok());
    if (c.stored) {
      ASSERT_TRUE(set_setting(*conn_, "map_names_n", *c.stored).ok());
    }
    ASSERT_TRUE(refresh_reference_data(*conn_).ok());
    EXPECT_EQ(display("1"), c.rewrites ? "Hills" : "old") << c.stored.value_or("<none>");
    // A rewrite stores the plain "2". Without one the setting keeps its exact text, so "02" is not
    // tidied up.
    EXPECT_EQ(get_setting(*conn_, "map_names_n"), c.rewrites ? std::optional<std::string>("2") : c.stored);
    // Battle 2 has a map without a known name and battle 3 has no map name at all. Both keep their
    // text even when battle 1 is rewritten.
    EXPECT_EQ(display("2"), "keep");
    EXPECT_EQ(display("3"), "null");
  }
}

}  // namespace
}  // namespace vantrel::db
