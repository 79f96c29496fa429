// The Maneuvers pack: its cells, its file name, and the export of the user's own skirmishes into
// Downloads, read back as the archive the commander's program opens; its errors and the real
// replays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/db/tracks.h"
#include "core/import/pack_format.h"
#include "core/maneuvers/pack_export.h"
#include "core/util/base64.h"
#include "core/util/json.h"
#include "core/util/zip.h"
#include "tests/app/helpers.h"
#include "tests/support/gzip.h"
#include "tests/support/invoke.h"
#include "tests/support/real_import.h"
#include "tests/support/skirmish_fixture.h"
#include "tests/support/sql_battles.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::Skirmish;

// The tests place their battles and the clock relative to this moment; 200 days earlier falls
// outside a season.
constexpr std::int64_t kInNovember2025 = 1762948800;  // 2025-11-12 12:00 UTC: any tier

// The flag says whether the value belongs to the tracks table, where a blob may be rewritten
// instead of copied.
std::string cell(const db::Value& value, bool in_tracks = false) {
  std::string out;
  import::append_pack_cell(out, value, in_tracks);
  return out;
}

db::Blob bytes_of(std::string_view s) { return db::Blob(s.begin(), s.end()); }

// The bytes of a {"b64":...} cell.
std::string b64_bytes(const std::string& text) {
  // A cell that does not decode fails the test but still returns an empty string, so the caller's
  // own comparison runs and reports too.
  const Json j = Json::parse(text);
  auto decoded = base64_decode(j.at("b64").get<std::string>());
  EXPECT_TRUE(decoded.ok()) << text;
  return decoded ? std::string(decoded->begin(), decoded->end()) : std::string();
}

// JSON has no NaN or infinity, so both become null. A whole real keeps its ".0", because a reader
// would otherwise take 3.0 for an integer. Bytes that are not UTF-8 are replaced in text by
// U+FFFD, while a blob keeps its bytes through base64: 01 02 ff becomes AQL/.
TEST(PackFormat, EveryStorageClassHasItsCell) {
  // The literal is split because a hex escape takes in all hex digits that follow, and b is one of
  // them.
  const std::string invalid =
      "a\xff"
      "b";
  struct Case {
    const char* what;
    db::Value value;
    std::string cell;
  } cases[] = {
      {"null", db::Value(), "null"},
      {"integer", db::Value(42), "42"},
      {"smallest integer", db::Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {"whole real", db::Value(3.0), "3.0"},
      {"fraction", db::Value(0.25), "0.25"},
      {"large real", db::Value(1e21), "1e21"},
      {"negative real", db::Value(-12.5), "-12.5"},
      {"NaN", db::Value(std::numeric_limits<double>::quiet_NaN()), "null"},
      {"infinity", db::Value(std::numeric_limits<double>::infinity()), "null"},
      {"text", db::Value("say \"hi\"\n"), R"("say \"hi\"\n")"},
      {"invalid UTF-8", db::Value(invalid),
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"blob", db::Value(bytes_of("\x01\x02\xff")), R"({"b64":"AQL/"})"},
      {"empty blob", db::Value(db::Blob{}), R"({"b64":""})"},
  };
  for (const Case& c : cases) EXPECT_EQ(cell(c.value), c.cell) << c.what;
  // Reals read back as reals, never as integers.
  EXPECT_TRUE(Json::parse(cell(db::Value(3.0))).is_number_float());
}

// A whole VRT1 track is unpacked into one flat JSON array, four numbers a point, and gzipped: two
// points give eight numbers. An empty track still becomes a gzipped "[]", unlike an empty blob,
// which stays empty.
TEST(PackFormat, TrackBlobsBecomeTheOlderGzipForm) {
  const db::Blob vrt1 = db::encode_track({{7, 0, 120, -45}, {7, 5, 121, -44}});
  const std::string gz = b64_bytes(cell(db::Value(vrt1), true));
  ASSERT_GE(gz.size(), 10u);
  // The length is given because the literal contains zero bytes, where a plain C string would end.
  // The header's time field is zero, so the bytes do not depend on when the pack was made.
  EXPECT_EQ(gz.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  EXPECT_EQ(testing::gunzip(gz), "[7,0,120,-45,7,5,121,-44]");
  EXPECT_EQ(testing::gunzip(b64_bytes(cell(db::Value(db::encode_track({})), true))), "[]");

  // Anything that is not a whole VRT1 track, and every blob of another table, as stored.
  const std::string older = *import::gzip_pack_text("[1,2,3,4]");
  // One byte short is enough to make the track count as not whole. It must then come through
  // unchanged, not as the points that could still be read.
  db::Blob truncated = vrt1;
  truncated.pop_back();
  for (const db::Blob& stored : {bytes_of(older), truncated, db::Blob{}}) {
    EXPECT_EQ(b64_bytes(cell(db::Value(stored), true)), std::string(stored.begin(), stored.end()));
  }
  EXPECT_EQ(b64_bytes(cell(db::Value(vrt1), false)), std::string(vrt1.begin(), vrt1.end()));
}

// ASCII letters and digits, hyphen and underscore stay; brackets, dots, spaces and other scripts
// are dropped without a substitute. If nothing is left, the name is "player", so the file name has
// no empty part.
TEST(PackFormat, TheFileNameKeepsOnlyPlainLettersOfThePlayer) {
  struct Case {
    const char* player;
    const char* part;
  } cases[] = {
      {"[ABC] Big.Boss", "ABCBigBoss"},
      {"Big Boss (2)", "BigBoss2"},
      {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "player"},  // Cyrillic only
      {"", "player"},
      {"-_", "-_"},
  };
  for (const Case& c : cases) EXPECT_EQ(import::pack_name_part(c.player), c.part) << c.player;
  // POSIX zones count westwards, so "XXT-2" is two hours ahead of UTC and 12:00 UTC appears as
  // 1400 in the name.
  testing::ScopedTz tz("XXT-2");
  EXPECT_EQ(import::pack_file_name("Big Boss (2)", 1762948800), "vantrel-maneuvers-BigBoss2-20251112-1400.zip");
}

// The text is compared whole because parsing would hide the order and the indentation. app, kind
// and version are not set here, yet the written manifest has them.
TEST(PackFormat, TheManifestIsIndentedInKeyOrder) {
  import::PackManifest m;
  m.account_id = 500;
  m.battles = 2;
  m.clan = "OWN";
  m.exported = 1762948800;
  m.mode = "maneuvers";
  m.player = "Me";
  EXPECT_EQ(import::write_pack_manifest(m),
            "{\n  \"account_id\": 500,\n  \"app\": \"0.1.0\",\n  \"battles\": 2,\n  \"clan\": \"OWN\",\n"
            "  \"exported\": 1762948800,\n  \"kind\": \"vantrel-maneuvers-pack\",\n  \"mode\": \"maneuvers\",\n"
            "  \"player\": \"Me\",\n  \"version\": 1\n}");
}

// One entry of an archive's central directory, as a reader sees it.
struct CentralEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  // The upper 16 bits hold the Unix file mode when the archive was written in the Unix manner.
  std::uint32_t external = 0;
};

// Finds each entry by its signature and reads the fixed 46-byte header, whose numbers are
// little-endian; the name follows directly, with its length at offset 28. It reads the raw bytes
// because the test needs the times and attributes as they are stored.
std::vector<CentralEntry> central_directory(const std::string& zip) {
  auto u16 = [&](std::size_t at) {
    // The bytes go through uint8_t first: where char is signed, a value of 0x80 or more would
    // otherwise extend its sign into the upper byte.
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(zip[at]) | static_cast<std::uint8_t>(zip[at + 1]) << 8);
  };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
  };
  std::vector<CentralEntry> out;
  // The size check keeps the fixed header inside the string before any field is read, and the next
  // search starts behind that header.
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos && at + 46 <= zip.size();
       at = zip.find("PK\x01\x02", at + 46)) {
    CentralEntry e;
    e.method = u16(at + 10);
    e.time = u16(at + 12);
    e.date = u16(at + 14);
    e.external = u32(at + 38);
    e.name = zip.substr(at + 46, u16(at + 28));
    out.push_back(e);
  }
  return out;
}

class PackExport : public ::testing::Test {
 protected:
  // Points the user's home at a temporary folder, so the export's Downloads lies inside it. This
  // has to happen before the app is asked to export.
  void SetUp() override { setenv("USERPROFILE", profile.str().c_str(), 1); }
  void TearDown() override {
    // The app goes first, while its database and the variable still exist.
    app.reset();
    unsetenv("USERPROFILE");
  }
  // Creates the app on the first call, so a test can fill the store beforehand, and keeps it for
  // later calls. An error comes back as {"error": ...}, which lets tests look at both outcomes in
  // the same way.
  Json invoke(const std::string& args) {
    if (!app) {
      // A fixed clock, one day after the base moment, makes the exported time and the file name
      // predictable. Two exports in one test therefore get the same name.
      app = std::make_unique<app::App>(std::make_shared<app::ManualClock>(kInNovember2025 + 86400));
      testing::register_bare_state(*app, store.path(), 1);
    }
    auto reply = testing::call_json(*app, "maneuvers_export_pack", args);
    if (reply.is_error()) return Json{{"error", reply.error}};
    return Json::parse(reply.json);
  }
  // Bonus type 20 is exported as Maneuvers when the time falls in a season and as a skirmish
  // otherwise. The replay path is filled in so that a test can see it removed from the pack.
  Skirmish skirmish(const std::string& id, std::int64_t ts, std::int64_t bonus_type = 20) {
    Skirmish s;
    s.arena_id = id;
    s.ts = ts;
    s.bonus_type = bonus_type;
    s.file_path = "/home/me/replays/" + id + ".wotreplay";
    s.players = testing::sides(s, 7);
    return s;
  }
  fs::path downloads() const { return profile.path() / "Downloads"; }

  testing::TempDir profile;
  testing::StatsDb store;
  std::unique_ptr<app::App> app;
};

// Five battles are stored and two belong in the pack: one of the others is a clan mate's, one has
// bonus type 5 and one lies outside a season. The two that stay carry different extra rows, so
// each table can be checked by its row count.
TEST_F(PackExport, TheUsersOwnSkirmishesOfTheKindGoIntoDownloads) {
  testing::ScopedTz tz("XXT-1");
  Skirmish first = skirmish("1001", kInNovember2025);
  first.events = {{1, "hit", 12.5, 300}, {9, "death", 170.0, std::nullopt}};
  first.track = {{1, 0, 120, -45}, {1, 20, 130, -40}};
  testing::store_skirmish(store, first);
  store.shot("1001", 30.0, 1, 9, 250);
  testing::store_skirmish(store, skirmish("1002", kInNovember2025 + 3600));
  store.sql("INSERT INTO battle_details(arena_id, vehicle_id, dealt) VALUES('1002', 9, 400)");
  Skirmish mate = skirmish("2001", kInNovember2025 + 60);
  mate.clan_mates = true;
  mate.account_id = 77;
  testing::store_skirmish(store, mate);
  testing::store_skirmish(store, skirmish("5001", kInNovember2025 + 120, 5));       // not Maneuvers, not exported
  testing::store_skirmish(store, skirmish("3001", kInNovember2025 - 86400 * 200));  // outside a season

  const Json answer = invoke(R"({"kind":"maneuvers"})");
  ASSERT_FALSE(answer.contains("error")) << answer;
  EXPECT_EQ(answer["battles"], 2);
  EXPECT_EQ(answer["kind"], "maneuvers");
  const fs::path path = answer["path"].get<std::string>();
  // The clock stands at 12:00 UTC on the 13th, and the zone is one hour ahead, hence 1300.
  EXPECT_EQ(path, downloads() / "vantrel-maneuvers-Me-20251113-1300.zip");
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(answer["bytes"], static_cast<std::int64_t>(fs::file_size(path)));

  const std::string bytes = testing::read_file(path);
  const auto entries = central_directory(bytes);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "manifest.json");
  EXPECT_EQ(entries[1].name, "battles.json");
  for (const CentralEntry& e : entries) {
    EXPECT_EQ(e.method, 8) << e.name;
    // As a DOS date 0x0021 is year 0, month 1, day 1, that is 1980-01-01. With a time of 0 this is
    // a constant, not the time of the export.
    EXPECT_EQ(e.date, 0x0021) << e.name;
    EXPECT_EQ(e.time, 0) << e.name;
    // A regular file, readable by all and writable by its owner.
    EXPECT_EQ(e.external >> 16, 0100644u) << e.name;
  }
  auto archive = ZipArchive::open(path);
  ASSERT_TRUE(archive.ok()) << archive.error().to_string();
  const std::string manifest_text = *archive->read(0);
  // Checked on the text, because the parsed manifest no longer shows its indentation.
  EXPECT_EQ(manifest_text.substr(0, 18), "{\n  \"account_id\": ");
  const Json manifest = Json::parse(manifest_text);
  EXPECT_EQ(manifest, Json::parse(R"({"account_id":500,"app":"0.1.0","battles":2,"clan":"OWN","exported":1763035200,
      "kind":"vantrel-maneuvers-pack","mode":"maneuvers","player":"Me","version":1})"));

  const Json dump = Json::parse(*archive->read(1));
  std::vector<std::string> tables;
  for (const auto& [name, _] : dump.items()) tables.push_back(name);
  EXPECT_EQ(tables, (std::vector<std::string>{"battle_details", "battle_players", "battle_tanks", "battles", "events",
                                              "shots", "tracks"}));
  // Rows are arrays that run parallel to cols, so a value is found through its column's position
  // and the test does not depend on the column order. Both returns must have the same type for the
  // lambda to compile, hence size_t{0}.
  auto column = [&](const std::string& table, const std::string& name) {
    const Json& cols = dump[table]["cols"];
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (cols[i] == name) return i;
    }
    ADD_FAILURE() << table << " has no column " << name;
    return std::size_t{0};
  };
  std::vector<std::string> ids;
  for (const Json& row : dump["battles"]["rows"]) {
    ids.push_back(row[column("battles", "arena_id")]);
    EXPECT_EQ(row[column("battles", "file_path")], nullptr) << "a replay's path never leaves the machine";
    EXPECT_EQ(row.size(), dump["battles"]["cols"].size());
  }
  // Sorted because the order of the battles in the pack is not part of this check.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"1001", "1002"}));
  // Two battles with seven players on each of two sides: 2 * 14 = 28.
  EXPECT_EQ(dump["battle_players"]["rows"].size(), 28u);
  EXPECT_EQ(dump["events"]["rows"].size(), 2u);
  EXPECT_EQ(dump["shots"]["rows"].size(), 1u);
  EXPECT_EQ(dump["battle_details"]["rows"].size(), 1u);
  // A table without rows is still written, with an empty list, so a reader finds all seven tables.
  EXPECT_EQ(dump["battle_tanks"]["rows"], Json::array());
  ASSERT_EQ(dump["tracks"]["rows"].size(), 1u);
  const Json track = dump["tracks"]["rows"][0][column("tracks", "data")];
  EXPECT_EQ(testing::gunzip(b64_bytes(track.dump())), "[1,0,120,-45,1,20,130,-40]");

  // The skirmish form takes the bonus-type-20 battle outside a season, never bonus type 5.
  const Json skirmishes = invoke(R"({"kind":"skirmish"})");
  // The two Maneuvers battles also have bonus type 20 but are not counted here; 3001 is the one
  // that remains.
  EXPECT_EQ(skirmishes["battles"], 1) << skirmishes;
}

// With no kind given, or a null one, Maneuvers is chosen as soon as one such battle is stored, and
// skirmish before that. The second battle is added while the app is already open, so the choice is
// made anew on each call.
TEST_F(PackExport, TheKindDefaultsByWhatIsStored) {
  testing::store_skirmish(store, skirmish("3001", kInNovember2025 - 86400 * 200));
  EXPECT_EQ(invoke("{}")["kind"], "skirmish");
  testing::store_skirmish(store, skirmish("1001", kInNovember2025));
  EXPECT_EQ(invoke(R"({"kind":null})")["kind"], "maneuvers");
}

TEST_F(PackExport, ErrorsWriteNothingAndKeepAnEarlierPack) {
  // No battles of the kind: nothing made, not even the folder.
  EXPECT_EQ(invoke(R"({"kind":"maneuvers"})")["error"], "No Maneuvers battles of yours to export yet.");
  EXPECT_EQ(invoke(R"({"kind":"skirmish"})")["error"], "No skirmish battles of yours to export yet.");
  EXPECT_FALSE(fs::exists(downloads()));
  EXPECT_EQ(invoke(R"({"kind":5})")["error"],
            "invalid args `kind` for command `maneuvers_export_pack`: invalid type: integer `5`, expected a string");

  // Only clan mates' battles: never exported.
  Skirmish mate = skirmish("2001", kInNovember2025);
  mate.clan_mates = true;
  mate.account_id = 77;
  testing::store_skirmish(store, mate);
  EXPECT_EQ(invoke(R"({"kind":"maneuvers"})")["error"], "No Maneuvers battles of yours to export yet.");

  // A Downloads that is a file: the file system's message.
  testing::store_skirmish(store, skirmish("1001", kInNovember2025));
  { std::ofstream(downloads()) << "not a folder"; }
  // The message is the system's own and may differ between machines, so its text is not compared.
  const Json blocked = invoke(R"({"kind":"maneuvers"})");
  ASSERT_TRUE(blocked.contains("error")) << blocked;
  // The file has to go before the next export can create the folder under that name.
  fs::remove(downloads());

  // A good pack, then an export whose rows cannot be read: the good one stays, no temporary left.
  const Json good = invoke(R"({"kind":"maneuvers"})");
  ASSERT_FALSE(good.contains("error")) << good;
  const std::string kept = testing::read_file(good["path"].get<std::string>());
  // The view takes the table's place, so the query can still be prepared and fails when its rows
  // are read, after the export has begun.
  store.sql("ALTER TABLE shots RENAME TO shots_gone");
  // SQLite has no positive counterpart for the smallest 64-bit integer, so abs() of it raises
  // "integer overflow". The row carries the arena id 1001 so that the export of that battle
  // reaches it.
  store.sql(
      "CREATE VIEW shots AS SELECT arena_id, 1/0 AS broken FROM shots_gone UNION ALL SELECT '1001', "
      "abs(-9223372036854775807 - 1)");
  const Json failed = invoke(R"({"kind":"maneuvers"})");
  ASSERT_TRUE(failed.contains("error")) << failed;
  EXPECT_NE(failed["error"].get<std::string>().find("overflow"), std::string::npos) << failed;
  // The clock has not moved, so the failed export had the same target name. Unchanged bytes show
  // that the earlier pack is not touched until a new one is complete.
  EXPECT_EQ(testing::read_file(good["path"].get<std::string>()), kept);
  // A temporary file left behind would make this two.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(downloads())) ++files;
  EXPECT_EQ(files, 1u);
}

// Runs the command through the tool with a home that has no database yet. Having nothing to export
// is an error with exit code 1, and Downloads is not created.
TEST(PackExportTool, AFreshHomeHasNothingToExport) {
  testing::TempDir home, io;
  const std::vector<std::string> env = {"HOME=" + home.str(), "USERPROFILE=" + home.str()};
  const testing::Outcome r = testing::run_invoke({"maneuvers_export_pack", R"({"kind":"maneuvers"})"}, env, io);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(testing::error_line(r), "No Maneuvers battles of yours to export yet.");
  EXPECT_FALSE(fs::exists(home.path() / "Downloads"));
}

class RealPackExport : public PackExport {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once, so the base part does not run. TearDown still does,
    // which is harmless with no app and no variable set.
    if (testing::real_replays_dir().empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
    PackExport::SetUp();
  }
};

TEST_F(RealPackExport, TheRealReplaysHoldNoClanSkirmish) {
  const fs::path db_path = profile.path() / "db" / "vantrel.db";
  testing::import_real_replays(db_path, profile.path() / "replays",
                               {testing::real_replays_dir(), testing::older_replays_dir()});
  // Built here and not through invoke, which would open the fixture's empty store instead of the
  // database just imported.
  app = std::make_unique<app::App>();
  testing::register_bare_state(*app, db_path, 1);
  auto call = [&](const char* args) { return testing::call_json(*app, "maneuvers_export_pack", args); };
  EXPECT_EQ(call(R"({"kind":"maneuvers"})").error, "No Maneuvers battles of yours to export yet.");
  EXPECT_EQ(call(R"({"kind":"skirmish"})").error, "No skirmish battles of yours to export yet.");
  EXPECT_FALSE(fs::exists(downloads()));
}

}  // namespace
}  // namespace vantrel
