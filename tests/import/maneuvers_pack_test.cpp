// Maneuvers packs merged in as clan battles: a pack exported from one database and imported into
// another, the user's own battles left exactly as they were, the errors in the order they are met,
// every kind of cell, packs of other versions, and writes that fail half-way.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/db/database.h"
#include "core/db/tracks.h"
#include "core/import/clan_import.h"
#include "core/import/maneuvers_pack.h"
#include "core/maneuvers/pack_export.h"
#include "tests/support/invoke.h"
#include "tests/support/pack_fixture.h"
#include "tests/support/real_import.h"
#include "tests/support/skirmish_fixture.h"
#include "tests/support/stats_fixture.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

// Exports these battles of `conn` into `folder` as a pack and answers its path.
std::filesystem::path export_pack(db::Connection& conn, const std::vector<std::string>& arena_ids,
                                  const std::filesystem::path& folder) {
  // A failed export is recorded and gives an empty path, which callers check before they go on.
  auto written = maneuvers::export_maneuvers_pack(conn, arena_ids, folder, "maneuvers", 1762948800);
  EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().to_string());
  return written.ok() ? written->path : std::filesystem::path();
}

// Seven players a side, events and a track, so a pack made from it has rows for several tables.
// The death event lacks its last value, which takes an empty cell through the pack as well. The
// file path is the clan mate's, and the import has to replace it.
Skirmish full_skirmish(const std::string& id, std::int64_t ts) {
  Skirmish s;
  s.arena_id = id;
  s.ts = ts;
  s.file_path = "/home/mate/replays/" + id + ".wotreplay";
  s.players = sides(s, 7);
  s.events = {{1, "hit", 12.5, 300}, {9, "death", 170.0, std::nullopt}};
  s.track = {{1, 0, 120, -45}, {1, 20, 130, -40}, {9, 5, -300, 700}};
  return s;
}

class PackImport : public ::testing::Test {
 protected:
  // Hands back the bare Result, for the tests that expect an import to fail.
  Result<vantrel::import::PackImportResult> import(const fs::path& pack) {
    return vantrel::import::import_maneuvers_pack(b.conn(), pack);
  }
  // For imports that should succeed: a failure is recorded and an empty result returned, so the
  // test runs on to its own checks.
  vantrel::import::PackImportResult imported(const fs::path& pack) {
    auto r = import(pack);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
    return r.ok() ? std::move(r).value() : vantrel::import::PackImportResult{};
  }
  std::int64_t count(const std::string& sql, const db::Params& params = {}) {
    return count_rows(b.conn(), sql, params);
  }
  // The number of rows for these battles in all seven tables.
  std::int64_t rows_of(const std::vector<std::string>& arenas) {
    std::int64_t n = 0;
    for (std::string_view table : vantrel::import::kPackTables) {
      for (const auto& arena : arenas) {
        // A table name cannot be a bound parameter, so it is joined into the text; the arena id is
        // bound.
        n += count("SELECT count(*) FROM " + std::string(table) + " WHERE arena_id=?1", {arena});
      }
    }
    return n;
  }

  TempDir dir;
  StatsDb a;  // the clan mate's
  StatsDb b;  // the commander's
};

// Every cell of A's battle is in B, but the three marks the import sets; the track has A's points.
void expect_same_battle(db::Connection& a, db::Connection& b, const std::string& arena) {
  for (std::string_view table : vantrel::import::kPackTables) {
    std::set<std::string> skip;
    if (table == "battles") skip = {"clan_import", "source", "file_path"};
    // The track's stored bytes are left out of the cell comparison, and the points are compared
    // after decoding below.
    if (table == "tracks") skip = {"data"};
    EXPECT_EQ(battle_rows(a, table, arena, skip), battle_rows(b, table, arena, skip)) << table << " " << arena;
  }
  auto from = db::load_track(a, arena);
  auto to = db::load_track(b, arena);
  ASSERT_TRUE(from.ok() && to.ok()) << arena;
  EXPECT_EQ(*from, *to) << arena;
  // Without this, two empty tracks would pass as equal.
  EXPECT_FALSE(to->empty());
}

// Runs the program itself, twice on the same pack, and compares its database with the one the pack
// came from. The second run must succeed and change no row count.
TEST_F(PackImport, AnExportedPackRoundTripsThroughTheCommand) {
  std::vector<std::string> ids = {"1001", "1002", "1003"};
  for (std::size_t i = 0; i < ids.size(); ++i) store_skirmish(a, full_skirmish(ids[i], 1762948800 + 60 * i));
  // Gives the shots and battle_details tables something to carry, on two different battles.
  a.shot("1001", 30.0, 1, 9, 250);
  a.sql("INSERT INTO battle_details(arena_id, vehicle_id, dealt) VALUES('1002', 9, 400)");
  a.sql("UPDATE battles SET family='Skirmish'");  // as the program fills it in when it opens A
  const fs::path pack = export_pack(a.conn(), ids, dir.path() / "out");
  ASSERT_FALSE(pack.empty());

  TempDir home, io;
  // HOME leads the command to a temporary folder, so the database it creates is found below and
  // the real user's data is not involved.
  std::vector<std::string> env = {"HOME=" + home.str()};
  for (auto& p : proxy_environment()) env.push_back(p);
  const std::string args = Json{{"paths", {pack.string()}}}.dump();
  Outcome first = run_invoke({"import_clan_replays", args}, env, io);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  Json s = Json::parse(first.out);
  // Counts packs, while new_battles counts the battles inside: one pack, three battles.
  EXPECT_EQ(s["imported"], 1);
  EXPECT_EQ(s["new_battles"], 3);
  EXPECT_EQ(s["failed"], 0);
  EXPECT_EQ(s["packs"], Json::array({"Me: 3 battles"}));

  fs::path db_path;
  // The database is looked for by name, so the test does not depend on where under HOME the
  // program keeps it.
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    if (entry.path().filename() == "vantrel.db") db_path = entry.path();
  }
  ASSERT_FALSE(db_path.empty());
  // Opens its own connection on each call and closes it on return, so none is left open in this
  // process while the command runs again.
  auto counts = [&] {
    auto opened = db::open_database(db_path.string());
    EXPECT_TRUE(opened.ok());
    std::vector<std::int64_t> out;
    for (std::string_view table : vantrel::import::kPackTables) {
      out.push_back(count_rows(**opened, "SELECT count(*) FROM " + std::string(table)));
    }
    return out;
  };
  {
    auto opened = db::open_database(db_path.string());
    ASSERT_TRUE(opened.ok());
    db::Connection& conn = **opened;
    for (const auto& id : ids) {
      auto marks = conn.query_row("SELECT clan_import, source, file_path FROM battles WHERE arena_id=?1", {id});
      ASSERT_TRUE(marks.ok() && marks->has_value()) << id;
      EXPECT_EQ((**marks).i64(0), 1);
      EXPECT_EQ((**marks).text(1), "clan");
      // The mark holds the pack's file name without its folder, and replaces the clan mate's
      // replay path.
      EXPECT_EQ((**marks).text(2), "pack:" + pack.filename().string());
      expect_same_battle(a.conn(), conn, id);
    }
  }
  const auto before = counts();
  // Index 0 works because battles comes first in kPackTables.
  EXPECT_EQ(before[0], 3);

  Outcome again = run_invoke({"import_clan_replays", args}, env, io);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  s = Json::parse(again.out);
  EXPECT_EQ(s["imported"], 1);
  EXPECT_EQ(s["new_battles"], 0);
  // Battles from an earlier import are replaced, not skipped; skipping is for the user's own. The
  // unchanged counts show that rows without a key of their own, such as shots, do not pile up.
  EXPECT_EQ(s["skipped"], 0);
  EXPECT_EQ(counts(), before);
}

TEST_F(PackImport, TheUsersOwnBattlesAreNeverTouched) {
  // In B: two battles of the user's own (clan_import 0 and NULL) and one whose mark is no integer.
  Skirmish own = full_skirmish("1001", 1762948800);
  // The different name, and the result set to a loss in A, make the two versions of a battle
  // distinguishable, so an overwrite would show in the dumps.
  own.player_name = "Commander";
  store_skirmish(b, own);
  store_skirmish(b, full_skirmish("1002", 1762948900));
  b.sql("UPDATE battles SET clan_import=NULL WHERE arena_id='1002'");
  store_skirmish(b, full_skirmish("1003", 1762949000));
  // A mark that is neither 0 nor 1 must count as the user's own, as must a NULL. When the mark is
  // in doubt, the battle is kept.
  b.sql("UPDATE battles SET clan_import='yes' WHERE arena_id='1003'");
  std::vector<std::string> dumps;
  for (const char* id : {"1001", "1002", "1003"}) dumps.push_back(battle_dump(b.conn(), id));

  for (const char* id : {"1001", "1002", "1003", "2001"}) {
    Skirmish s = full_skirmish(id, 1762948800);
    s.result = "loss";
    store_skirmish(a, s);
  }
  a.shot("1001", 1.0, 1, 2, 100);
  const fs::path pack = export_pack(a.conn(), {"1001", "1002", "1003", "2001"}, dir.path() / "out");
  // In the first run 2001 is new; in the second it is a known clan battle. The other three are
  // skipped both times, so having seen the pack before must not weaken the protection.
  for (int run = 0; run < 2; ++run) {
    const auto r = imported(pack);
    EXPECT_EQ(r.skipped_own, 3u);
    EXPECT_EQ(r.new_battles, run == 0 ? 1u : 0u);
    for (std::size_t i = 0; i < dumps.size(); ++i) {
      EXPECT_EQ(battle_dump(b.conn(), "100" + std::to_string(i + 1)), dumps[i]) << "run " << run << ", battle " << i;
    }
  }
  EXPECT_EQ(count("SELECT count(*) FROM battles WHERE clan_import=1"), 1);

  // Only keys that hold the battle's id: a replaced row is always one of the same battle.
  for (std::string_view table : vantrel::import::kPackTables) {
    // A replacing insert deletes whatever row it collides with on any unique key. A key without
    // arena_id could therefore remove a row of another battle, possibly one of the user's own. The
    // word unique is quoted because it is an SQL keyword.
    auto indexes = b.conn().query("SELECT name FROM pragma_index_list(?1) WHERE \"unique\"", {std::string(table)});
    ASSERT_TRUE(indexes.ok());
    for (const db::Row& index : *indexes) {
      EXPECT_EQ(count("SELECT count(*) FROM pragma_index_info(?1) WHERE name='arena_id'", {index.text(0)}), 1)
          << table << " " << index.text(0);
    }
    // No INTEGER PRIMARY KEY of its own: a row id of the pack never lands on another battle's row.
    const std::string name(table);
    // Checked apart from the indexes because SQLite makes an INTEGER PRIMARY KEY the row id itself
    // and lists no index for it. A table passes with no primary key, or with one that includes
    // arena_id.
    const auto keyed = count("SELECT count(*) FROM pragma_table_info(?1) WHERE pk>0", {name});
    EXPECT_TRUE(keyed == 0 ||
                count("SELECT count(*) FROM pragma_table_info(?1) WHERE pk>0 AND name='arena_id'", {name}) == 1)
        << table;
  }
}

TEST_F(PackImport, ErrorsComeInTheOrderTheyAreMet) {
  // One battle of the user's own is stored first, so each failed import can be shown to have added
  // and changed nothing.
  store_skirmish(b, full_skirmish("1001", 1762948800));
  const std::string before = battle_dump(b.conn(), "1001");
  // A dump that is good by itself, so the manifest cases can fail on the manifest alone.
  const Json good_dump = {{"battles", pack_table({"arena_id", "ts"}, Json::array({{"5001", 1}}))}};
  const std::string manifest = pack_manifest().dump(2);
  struct Case {
    const char* what;
    // An empty optional leaves that entry out of the archive, which is different from an entry
    // with unusable text.
    std::optional<std::string> manifest, battles;
    std::string error;  // the whole text, or "~" and a part of it
  } cases[] = {
      {"no manifest", std::nullopt, good_dump.dump(), std::string(vantrel::import::kNotAPack)},
      {"another kind", R"({"kind":"vantrel-maneuvers-pack2"})", good_dump.dump(),
       std::string(vantrel::import::kNotAPack)},
      {"kind in capitals", R"({"kind":"VANTREL-MANEUVERS-PACK"})", good_dump.dump(),
       std::string(vantrel::import::kNotAPack)},
      {"numeric kind", R"({"kind":1})", good_dump.dump(), std::string(vantrel::import::kNotAPack)},
      {"manifest an array", R"(["vantrel-maneuvers-pack"])", good_dump.dump(), std::string(vantrel::import::kNotAPack)},
      {"manifest not JSON", "{\"kind\":", good_dump.dump(), "~manifest.json"},
      {"no battles.json", manifest, std::nullopt, std::string(vantrel::import::kPackEntryMissing)},
      {"battles.json not JSON", manifest, "{\"battles\"", "~battles.json"},
      {"battles.json not UTF-8", manifest, "{\"battles\":\"\xff\"}", "~not UTF-8"},
      {"empty dump", manifest, "{}", std::string(vantrel::import::kPackNoBattles)},
      {"dump an array", manifest, "[]", std::string(vantrel::import::kPackNoBattles)},
      {"battles without cols", manifest, R"({"battles":{"rows":[]}})", std::string(vantrel::import::kPackNoBattles)},
      {"no arena ids", manifest, R"({"battles":{"cols":["ts"],"rows":[[1]]}})",
       std::string(vantrel::import::kPackNoArenaIds)},
  };
  for (const Case& c : cases) {
    const fs::path pack = write_pack_texts(dir.path() / "p.zip", c.manifest, c.battles);
    auto r = import(pack);
    ASSERT_FALSE(r.ok()) << c.what;
    if (c.error.starts_with("~")) {
      EXPECT_NE(r.error().message().find(c.error.substr(1)), std::string::npos)
          << c.what << ": " << r.error().message();
      // A manifest that cannot be parsed must be told apart from one that parses but belongs to
      // something else.
      EXPECT_NE(r.error().message(), vantrel::import::kNotAPack) << c.what;
    } else {
      EXPECT_EQ(r.error().message(), c.error) << c.what;
    }
    // Still the one battle stored at the start, whichever stage the import stopped at.
    EXPECT_EQ(count("SELECT count(*) FROM battles"), 1) << c.what;
  }
  EXPECT_EQ(battle_dump(b.conn(), "1001"), before);

  // The manifest's version plays no part; a pack without rows merges nothing and still succeeds.
  Json no_version = pack_manifest();
  no_version.erase("version");
  // An empty list and a null are both taken as no rows, where a missing cols list was an error
  // above.
  for (const Json& rows : {Json::array(), Json(nullptr)}) {
    Json dump = {{"battles", {{"cols", {"arena_id"}}, {"rows", rows}}}};
    const auto r = imported(write_pack(dir.path() / "empty.zip", dump, no_version));
    EXPECT_EQ(r.new_battles, 0u);
    EXPECT_EQ(r.skipped_own, 0u);
    // The manifest comes back as it was read, with no version filled in.
    EXPECT_EQ(r.manifest, no_version);
  }
  EXPECT_EQ(count("SELECT count(*) FROM battles"), 1);
  EXPECT_EQ(battle_dump(b.conn(), "1001"), before);

  // The file itself: missing, or no archive.
  auto missing = import(dir.path() / "gone.zip");
  ASSERT_FALSE(missing.ok());
  // The system's own text for a missing file, which differs from the message for a file that
  // exists but is no archive.
  EXPECT_EQ(missing.error().message(), "No such file or directory");
  write_file(dir.path() / "text.zip", "just text");
  auto text = import(dir.path() / "text.zip");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(), "Not a zip archive");
}

TEST_F(PackImport, EveryCellBecomesItsValue) {
  const std::string vrt = "VRT1\x01\x02";
  // Integers that fit 64 signed bits stay integers; 9223372036854775808 is one too large and
  // becomes a real. Blobs must be strict base64. In "AQI=" the bits left over after bytes 1 and 2
  // are 00, so it is accepted; in "AQJ=" they are 01, so it becomes NULL. A cell that cannot be
  // converted gives NULL and does not fail the import.
  struct Case {
    const char* what;
    Json cell;
    db::Value value;
  } cases[] = {
      {"null", nullptr, db::Value()},
      {"true", true, db::Value(1)},
      {"false", false, db::Value(0)},
      {"largest integer", Json::parse("9223372036854775807"), db::Value(std::numeric_limits<std::int64_t>::max())},
      {"smallest integer", Json::parse("-9223372036854775808"), db::Value(std::numeric_limits<std::int64_t>::min())},
      {"2^63", Json::parse("9223372036854775808"), db::Value(9223372036854775808.0)},
      {"beyond 64 bits", Json::parse("123456789012345678901234567890"), db::Value(1.2345678901234568e29)},
      {"fraction", 2.5, db::Value(2.5)},
      {"whole real", Json::parse("3.0"), db::Value(3.0)},
      {"exponent", Json::parse("1e21"), db::Value(1e21)},
      {"text", "hi \"there\"", db::Value("hi \"there\"")},
      {"empty text", "", db::Value("")},
      {"digits as text", "42", db::Value("42")},
      {"blob", Json{{"b64", "AQL/"}}, db::Value(db::Blob{1, 2, 255})},
      {"blob of two bytes", Json{{"b64", "AQI="}}, db::Value(db::Blob{1, 2})},
      {"empty blob", Json{{"b64", ""}}, db::Value(db::Blob{})},
      {"unpadded", Json{{"b64", "AQI"}}, db::Value()},
      {"stray bits", Json{{"b64", "AQJ="}}, db::Value()},
      {"stray bits of one byte", Json{{"b64", "AR=="}}, db::Value()},
      {"line break", Json{{"b64", "AQL/\n"}}, db::Value()},
      {"url alphabet", Json{{"b64", "AQL_"}}, db::Value()},
      {"numeric b64", Json{{"b64", 12}}, db::Value()},
      {"b64 among other keys", Json{{"b64", "AQL/"}, {"x", 1}}, db::Value(db::Blob{1, 2, 255})},
      {"empty object", Json::object(), db::Value()},
      {"array", Json::array({1, 2}), db::Value()},
  };
  // Each cell once through the conversion and once stored as a track's data (a column that keeps
  // every storage class as bound).
  Json battles = Json::array(), tracks = Json::array();
  // The index gives each case its own battle, from 7000 up, so a stored cell can be traced back to
  // its case. Every track needs its battle in the same dump, or its row would be dropped.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(vantrel::import::pack_cell_value(cases[i].cell), cases[i].value) << cases[i].what;
    const std::string id = std::to_string(7000 + i);
    battles.push_back({id});
    tracks.push_back({id, cases[i].cell});
  }
  battles.push_back({"7999"});
  // A row shorter than the column list is still stored, with NULL for the missing cell.
  tracks.push_back({"7999"});  // a short row: no data cell
  const Json dump = {{"battles", pack_table({"arena_id"}, battles)},
                     {"tracks", pack_table({"arena_id", "data"}, tracks)}};
  const auto r = imported(write_pack(dir.path() / "cells.zip", dump));
  // One more than the cases, for battle 7999 with the short row.
  EXPECT_EQ(r.new_battles, std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto row = b.conn().query_row("SELECT data FROM tracks WHERE arena_id=?1", {std::to_string(7000 + i)});
    ASSERT_TRUE(row.ok() && row->has_value()) << cases[i].what;
    EXPECT_EQ((**row)[0], cases[i].value) << cases[i].what;
  }
  EXPECT_EQ(count("SELECT count(*) FROM tracks WHERE arena_id='7999' AND data IS NULL"), 1);
}

TEST_F(PackImport, OnlyTextArenaIdsMakeBattles) {
  // Four rows that could be battles, of which one counts: the number 123, the text "124", a row
  // that is no list and an empty row. Rows of the other tables are kept when their id is text and
  // names a battle of the pack, so player 3 stays, while the text "123" finds no battle and the
  // number 124 matches none.
  const Json dump = {
      {"battles", pack_table({"arena_id", "ts"}, Json::array({{123, 1}, {"124", 2}, "not a row", Json::array()}))},
      {"battle_players", pack_table({"arena_id", "account_id"}, Json::array({{123, 1}, {"123", 2}, {"124", 3}}))},
      {"events", pack_table({"arena_id", "kind"}, Json::array({{"123", "hit"}, {124, "hit"}}))},
  };
  const auto r = imported(write_pack(dir.path() / "n.zip", dump));
  EXPECT_EQ(r.new_battles, 1u);
  // A number must not be turned into text on the way in, or 123 would show up here.
  EXPECT_EQ(rows_of({"123"}), 0);
  EXPECT_EQ(count("SELECT count(*) FROM battle_players WHERE arena_id='124' AND account_id=3"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM events"), 0);
  // The battle's own row and its one player.
  EXPECT_EQ(rows_of({"124"}), 2);
}

TEST_F(PackImport, PacksOfNewerAndOlderVersionsKeepWhatMatches) {
  std::string damage_default;
  {
    auto d =
        b.conn().query_row("SELECT quote(dflt_value) FROM pragma_table_info('battle_players') WHERE name='damage'");
    ASSERT_TRUE(d.ok() && d->has_value());
    damage_default = (**d).text(0);
  }
  // A repeated battle counts once; the later row of the same key wins.
  const Json dump = {
      {"battles", pack_table({"arena_id", "ts", "from_the_future", "Ts"},
                             Json::array({{"3001", 10, "x", 99}, {"3001", 11, "y", 98}, {"3002", 12, "z", 97}}))},
      {"battle_players", pack_table({"arena_id", "account_id", "name"}, Json::array({{"3001", 5, "Five"}}))},
      {"not_a_table", pack_table({"arena_id"}, Json::array({{"3001"}}))},
  };
  const auto r = imported(write_pack(dir.path() / "v.zip", dump));
  // 3001 appears twice and 3002 once, which makes two battles. The columns and the table this
  // database does not know are ignored, so a newer pack still goes in.
  EXPECT_EQ(r.new_battles, 2u);
  // The second row's value wins over the first row's 10. It is 11 and not 98 because "Ts" is not
  // taken for ts, although SQLite itself ignores case in column names.
  EXPECT_EQ(count("SELECT ts FROM battles WHERE arena_id='3001'"), 11);
  EXPECT_EQ(count("SELECT count(*) FROM battles"), 2);
  auto older = b.conn().query_row("SELECT quote(damage), name FROM battle_players WHERE arena_id='3001'");
  ASSERT_TRUE(older.ok() && older->has_value());
  EXPECT_EQ((**older).text(0), damage_default == "NULL" ? "NULL" : damage_default);
  EXPECT_EQ((**older).text(1), "Five");
}

// Importing a battle again replaces it as a whole, so rows from the earlier import go even when
// the new pack has nothing to put in their place.
TEST_F(PackImport, APackWithoutShotsClearsTheEarlierShots) {
  const Json with_shots = {
      {"battles", pack_table({"arena_id"}, Json::array({{"4001"}}))},
      {"shots", pack_table({"arena_id", "t", "damage"}, Json::array({{"4001", 1.5, 100}, {"4001", 2.5, 200}}))},
  };
  imported(write_pack(dir.path() / "s1.zip", with_shots));
  EXPECT_EQ(count("SELECT count(*) FROM shots WHERE arena_id='4001'"), 2);
  Json no_arena = with_shots;
  // Shots without an arena_id column cannot be tied to a battle. They are not stored, yet the
  // earlier ones are still cleared.
  no_arena["shots"] = pack_table({"t", "damage"}, Json::array({{1.5, 100}}));
  imported(write_pack(dir.path() / "s2.zip", no_arena));
  EXPECT_EQ(count("SELECT count(*) FROM shots WHERE arena_id='4001'"), 0);
  // Brings the two shots back, so that the last import has something to clear.
  imported(write_pack(dir.path() / "s1.zip", with_shots));
  Json without = with_shots;
  without.erase("shots");
  const auto r = imported(write_pack(dir.path() / "s3.zip", without));
  EXPECT_EQ(r.new_battles, 0u);
  EXPECT_EQ(count("SELECT count(*) FROM shots WHERE arena_id='4001'"), 0);
  // The battle names the pack that wrote it last, although it was not new.
  EXPECT_EQ(count("SELECT count(*) FROM battles WHERE arena_id='4001' AND file_path='pack:s3.zip'"), 1);
}

TEST_F(PackImport, AFailingWriteLeavesNothingOfThePack) {
  // An earlier import of one of its battles stays as it was.
  const Json first = {{"battles", pack_table({"arena_id", "ts"}, Json::array({{"5001", 1}}))},
                      {"events", pack_table({"arena_id", "kind"}, Json::array({{"5001", "hit"}}))}};
  // Makes 5001 a clan battle, which the second pack is therefore allowed to replace.
  imported(write_pack(dir.path() / "first.zip", first));
  const std::string before = battle_dump(b.conn(), "5001");
  // The trigger lets the hit through and refuses the death that follows it, so the import fails
  // with part of the pack already written.
  b.sql(
      "CREATE TRIGGER no_deaths BEFORE INSERT ON events WHEN NEW.kind='death' "
      "BEGIN SELECT RAISE(ABORT, 'deaths refused'); END");
  // If it went through, 5001 would get time 2 and lose its event, and 5002 would be added. The
  // checks below look for traces of either.
  const Json second = {
      {"battles", pack_table({"arena_id", "ts"}, Json::array({{"5001", 2}, {"5002", 3}}))},
      {"battle_players", pack_table({"arena_id", "account_id"}, Json::array({{"5002", 1}}))},
      {"events", pack_table({"arena_id", "kind"}, Json::array({{"5002", "hit"}, {"5002", "death"}}))},
  };
  auto r = import(write_pack(dir.path() / "second.zip", second));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("deaths refused"), std::string::npos) << r.error().message();
  EXPECT_EQ(rows_of({"5002"}), 0);
  EXPECT_EQ(battle_dump(b.conn(), "5001"), before);
  EXPECT_EQ(count("SELECT count(*) FROM battles WHERE file_path='pack:second.zip'"), 0);
  // The connection is out of the transaction: the next pack goes in.
  b.sql("DROP TRIGGER no_deaths");
  // The same pack now succeeds, and one battle is new: 5002, as 5001 was there from the first
  // import.
  EXPECT_EQ(imported(write_pack(dir.path() / "second.zip", second)).new_battles, 1u);
}

// Three packs in one folder, each with a different fate, and the totals added up across them. Both
// readable packs hold the new battle 6001 and the user's own 1001.
TEST_F(PackImport, TheClanImportCountsPacksBesideReplays) {
  store_skirmish(b, full_skirmish("1001", 1762948800));
  const Json one = {{"battles", pack_table({"arena_id"}, Json::array({{"6001"}, {"1001"}}))}};
  Json manifest = pack_manifest("Mate", 1);
  // The capital extension checks that packs are found whatever the case of their ending.
  write_pack(dir.path() / "mates" / "a.ZIP", one, manifest);
  manifest.erase("player");
  // A count that is no number must not stop the import; it is used in the pack's label as it
  // stands.
  manifest["battles"] = "two";
  write_pack(dir.path() / "mates" / "b.zip", one, manifest);
  write_pack_texts(dir.path() / "mates" / "c.zip", std::nullopt, "{}");
  auto s = vantrel::import::import_clan_replays(b.conn(), {(dir.path() / "mates").string()});
  ASSERT_TRUE(s.ok()) << s.error().to_string();
  EXPECT_EQ(s->found, 3u);
  EXPECT_EQ(s->imported, 2u);
  // 6001 is new in whichever pack is read first and already known in the other.
  EXPECT_EQ(s->new_battles, 1u);
  // The user's own battle 1001, skipped once for each of the two packs.
  EXPECT_EQ(s->skipped, 2u);
  EXPECT_EQ(s->failed, 1u);
  std::sort(s->packs.begin(), s->packs.end());
  // The labels come from the manifest and not from the rows: one battle is named although the dump
  // has two. A missing player shows as a question mark, a text count keeps its JSON quotes, and a
  // count of 1 takes the singular.
  EXPECT_EQ(s->packs, (std::vector<std::string>{"?: \"two\" battles", "Mate: 1 battle"}));
  EXPECT_EQ(s->errors, (std::vector<std::string>{"c.zip: " + std::string(vantrel::import::kNotAPack)}));
}

// The real replays imported as the user's, then given to the clan import beside a clan mate's pack:
// the replays are no skirmishes (the one left early is unfinished), the pack brings its battle, and
// not a byte of the seven stored battles changes.
TEST_F(PackImport, TheUsersRealBattlesStayAsTheyWereBesideAPack) {
  if (real_replays_dir().empty() || older_replays_dir().empty()) GTEST_SKIP() << real_replays_skip_reason();
  const fs::path db_path = dir.path() / "real" / "vantrel.db";
  fs::create_directories(db_path.parent_path());
  // A fatal check inside a helper leaves the helper and not the test, so this wrapper is needed to
  // stop here when the set-up import fails.
  ASSERT_NO_FATAL_FAILURE(
      import_real_replays(db_path, dir.path() / "real" / "replays", {real_replays_dir(), older_replays_dir()}));
  auto opened = db::open_database(db_path.string());
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  db::Connection& conn = **opened;
  auto ids = conn.query("SELECT arena_id FROM battles ORDER BY arena_id");
  ASSERT_TRUE(ids.ok());
  ASSERT_EQ(ids->size(), 7u);
  std::vector<std::string> arenas, dumps;
  for (const db::Row& row : *ids) {
    arenas.push_back(row.text(0));
    // Taken after the import and before any pack, as the state each battle must still have after
    // both runs.
    dumps.push_back(battle_dump(conn, arenas.back()));
  }
  const std::int64_t rows_before = count_rows(conn, "SELECT count(*) FROM battle_players");

  store_skirmish(a, full_skirmish("3001", 1762948800));
  store_skirmish(a, full_skirmish("3002", 1762949800));
  const fs::path pack = export_pack(a.conn(), {"3001", "3002"}, dir.path() / "mates");
  ASSERT_FALSE(pack.empty());

  std::vector<std::string> complete;
  for (const fs::path& folder : {real_replays_dir(), older_replays_dir()}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // The replay left early is left out because it is counted as unfinished and adds no line to
      // the errors.
      if (entry.path().extension() == ".wotreplay" && name.find("Object_268_4") == std::string::npos) {
        // Each complete replay is expected to give one message, its file name followed by the
        // reason.
        complete.push_back(name + vantrel::import::kNotSkirmish);
      }
    }
  }
  // Both lists are sorted before they are compared, since the order in which a folder is listed is
  // not fixed.
  std::sort(complete.begin(), complete.end());

  for (int run = 0; run < 2; ++run) {
    auto s = vantrel::import::import_clan_replays(
        conn, {real_replays_dir().string(), older_replays_dir().string(), (dir.path() / "mates").string()});
    ASSERT_TRUE(s.ok()) << s.error().to_string();
    // Seven replays and one pack, which the counts below share out as 1 imported, 1 unfinished and
    // 6 skipped.
    EXPECT_EQ(s->found, 8u);
    EXPECT_EQ(s->imported, 1u);
    // The pack's two battles are new once; the second run replaces them and still reports the pack
    // as imported.
    EXPECT_EQ(s->new_battles, run == 0 ? 2u : 0u);
    EXPECT_EQ(s->unfinished, 1u);
    EXPECT_EQ(s->skipped, 6u);
    // A replay that is no skirmish is skipped with a message, so the errors list can be filled
    // while nothing has failed.
    EXPECT_EQ(s->failed, 0u);
    std::sort(s->errors.begin(), s->errors.end());
    EXPECT_EQ(s->errors, complete);
    ASSERT_EQ(s->packs.size(), 1u);
    EXPECT_TRUE(s->packs[0].ends_with(": 2 battles")) << s->packs[0];
    for (std::size_t i = 0; i < arenas.size(); ++i) {
      EXPECT_EQ(battle_dump(conn, arenas[i]), dumps[i]) << "run " << run << ", battle " << arenas[i];
    }
  }
  // The seven battles of the user's own and the two from the pack.
  EXPECT_EQ(count_rows(conn, "SELECT count(*) FROM battles"), 9);
  EXPECT_EQ(count_rows(conn, "SELECT count(*) FROM battles WHERE clan_import=1"), 2);
  EXPECT_EQ(count_rows(conn, "SELECT count(*) FROM battles WHERE clan_import=1 AND file_path=?1",
                       {"pack:" + pack.filename().string()}),
            2);
  // Two battles with seven players on each of two sides make 28 new rows; two runs must not make
  // it 56.
  EXPECT_EQ(count_rows(conn, "SELECT count(*) FROM battle_players"), rows_before + 28);
  expect_same_battle(a.conn(), conn, "3001");
}

}  // namespace
}  // namespace vantrel::testing
