/*
 * Checks the privacy page's three parts: the report on whose data is stored, the search for a name
 * through the database, replay headers and own files, and the clean-ups that delete it. Each test
 * works on a database and temporary folders of its own, set up by the Privacy fixture, whose
 * report() and find() unwrap the results into JSON. Small builders write battles in bulk, replay
 * files with a chosen length field, and the longer warning texts. The expected texts are spelled
 * out in full, so a change of wording in the code has to be made here too.
 */
#include "core/status/privacy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/db/settings.h"
#include "tests/support/sql_battles.h"

namespace vantrel::status {
namespace {

namespace fs = std::filesystem;
using testing::FixtureDb;
using testing::TempDir;
using testing::write_file;

// `count` battles of one account (an SQL literal: a number or NULL) under one name.
std::string battles_sql(const std::string& prefix, int count, const std::string& account, const std::string& name) {
  // The counter starts at 1, so prefix "a" with a count of 3 gives a1, a2, a3 at times 1001 to
  // 1003; a count below 1 would still give one row. The account goes in unquoted so that NULL
  // works, and the name inside plain quotes, so it must not hold an apostrophe.
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(count) +
         ") INSERT INTO battles(arena_id, ts, account_id, player_name) SELECT '" + prefix + "'||i, 1000+i, " + account +
         ", '" + name + "' FROM n;";
}

std::string warning6(int battles, int accounts) {
  // The "(s)" is part of the fixed text: one battle and many read the same.
  return std::to_string(battles) + " battle(s) in your database were recorded by " + std::to_string(accounts) +
         " other account(s): replays from someone else in your replays folder. They count as yours in most pages.";
}

std::string warning7(const std::string& id, int names, const std::string& joined) {
  // The id is text because battles without an account id are reported as account "?". The number
  // of names is passed apart from the joined list, so the two must be kept in step by the caller.
  return "Account " + id + " appears under " + std::to_string(names) + " names in your replays (" + joined +
         "): a renamed account keeps its old name in replays recorded before the rename. This is not someone else.";
}

const char* kWarning2a =
    "Vantrel didn't record where your account setting came from (it was set before version 0.53), so its origin is "
    "unknown.";
const char* kWarning2b = "Your account was picked from a name search without an exact match.";

// The settings and data folders are temporary ones, so nothing the tests read or write is the
// user's own. GoogleTest builds a new object for each test, which gives each an empty start.
class Privacy : public ::testing::Test {
 protected:
  // setenv copies its value, so the temporary string behind c_str() may end with this statement.
  void SetUp() override { setenv("XDG_CONFIG_HOME", (config_ / "config").c_str(), 1); }
  // Taken away before the members are destroyed, so no later test is pointed at a folder that is
  // already deleted.
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

  // A null recorder stands for no word from the recorder in the game. A failure is recorded and
  // answered with null, as in find().
  Json report(const Json& recorder = nullptr) {
    auto r = build_privacy_report(f_.conn(), recorder);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : Json();
  }
  // Without a replay folder the search leaves headers out altogether, which differs from a folder
  // that holds no replays. data_ takes the place of the folder with the program's own files.
  Json find(const std::string& name, const std::optional<fs::path>& replays = std::nullopt) {
    auto r = search_personal_data(f_.conn(), name, replays, data_.path());
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : Json();
  }
  // The hit with this label, or null.
  static Json hit(const Json& answer, const std::string& where) {
    for (const Json& h : answer["hits"]) {
      if (h["where"] == where) return h;
    }
    // Null and not a failure, since several tests check that a place has no hit.
    return nullptr;
  }

  TempDir config_;
  TempDir data_;
  TempDir replays_;
  FixtureDb f_;
};

// One state of the database and what the report must say about it. The sql runs on top of the
// tables the loop empties, and warnings is the full list in order, so an empty list means that
// none may appear.
struct ReportCase {
  const char* name;
  std::string sql;
  Json recorder;
  std::vector<std::string> warnings;
  // Further members of the report to check: JSON pointer and value.
  std::vector<std::pair<const char*, Json>> members = {};
};

// The cases share one database and run in order. The Tomato case may create ext_battles and leaves
// rows in battle_players, which the loop does not empty; the next case drops the one and clears
// the other. A case put between them would see those rows, and one put later finds no ext_battles
// table.
TEST_F(Privacy, ReportWarningsAndIdentityByCase) {
  // In the first two cases the 20 battles are the foreign ones whichever account the setting
  // names: the account with the most battles is taken as the user. A setting that is not a whole
  // number, such as "abc" or "+", is shown as it stands but sets off no comparison with the
  // profile or the recorder.
  const std::string settings = "INSERT INTO settings(key, value) VALUES";
  // Account 9 differs from the settings and recorders of the cases that use it, so a mismatch
  // warning must appear where the setting is a number and must not where it is "abc".
  const Json profile9 = R"j({"account_id":9,"nickname":"Me"})j"_json;
  // Recorders are listed per account and name, most battles first: New has 3, X has 2, then Old
  // and Y with 1 each, so entry 1 is X with a null id. The rows without an id are grouped as one
  // other account with 2 + 1 = 3 battles. The id 18446744073709551615 does not fit a signed 64-bit
  // integer and 7.5 is not whole, so both read as null and raise no mismatch with the setting 7.
  const std::vector<ReportCase> cases = {
      {"300 battles and 20 of another account, the setting naming the smaller",
       battles_sql("a", 300, "1", "One") + battles_sql("b", 20, "2", "Two") + settings +
           "('account_id','2'),('account_source','exact name search at setup');",
       nullptr,
       {warning6(20, 1)},
       {{"/identity/replay_recorders/0/battles", 300}, {"/identity/replay_recorders/1/account_id", 2}}},
      {"the same naming the larger",
       battles_sql("a", 300, "1", "One") + battles_sql("b", 20, "2", "Two") + settings +
           "('account_id','1'),('account_source','exact name search at setup');",
       nullptr,
       {warning6(20, 1)}},
      {"a renamed account and rows without an id",
       battles_sql("a", 3, "5", "New") + battles_sql("b", 1, "5", "Old") + battles_sql("c", 2, "NULL", "X") +
           battles_sql("d", 1, "NULL", "Y"),
       nullptr,
       {warning6(3, 1), warning7("5", 2, "New, Old"), warning7("?", 2, "X, Y")},
       {{"/identity/replay_recorders/0",
         R"j({"account_id":5,"name":"New","battles":3,"first":1001,"last":1003})j"_json},
        {"/identity/replay_recorders/1/account_id", nullptr}}},
      {"an account id of letters",
       battles_sql("a", 2, "7", "Seven") + settings + "('account_id','abc'),('account_source','name search');" +
           "INSERT INTO remote_raw(key, ts, value) VALUES('wg:account', 1, '" + profile9.dump() + "');",
       R"j({"account":{"id":8,"name":"Rec"}})j"_json,
       {},
       {{"/identity/setting/account_id", "abc"},
        {"/identity/wargaming", R"j({"account_id":9,"nickname":"Me"})j"_json},
        {"/identity/recorder", R"j({"account_id":8,"name":"Rec"})j"_json}}},
      {"a lone sign",
       battles_sql("a", 2, "7", "Seven") + settings + "('account_id','+');",
       nullptr,
       {},
       {{"/identity/setting/account_id", "+"}}},
      {"no account source",
       battles_sql("a", 2, "7", "Seven") + settings + "('account_id','7');",
       nullptr,
       {kWarning2a},
       {{"/identity/setting/source", "unknown (set before 0.53)"}, {"/identity/setting/name", nullptr}}},
      {"a name search without an exact match",
       battles_sql("a", 2, "7", "Seven") + settings + "('account_id','7'),('account_source','name search');",
       nullptr,
       {kWarning2b}},
      {"an id recorded by none, another profile and another recorder",
       battles_sql("a", 2, "3", "Three") + settings + "('account_id','7'),('account_source','exact name search');" +
           "INSERT INTO remote_raw(key, ts, value) VALUES('wg:account', 1, '" + profile9.dump() + "');",
       R"j({"account":{"id":8}})j"_json,
       {"Your account setting (7) recorded none of the battles in your database. It was probably picked by a name "
        "search or typed in, not found in your replays.",
        "The cached Wargaming profile is for account 9, not your setting 7. Fetch your career again or press Forget "
        "cached online data.",
        "The recorder in your game last saw account 8, but your setting is 7."},
       {{"/identity/recorder", R"j({"account_id":8,"name":null})j"_json}}},
      {"names that differ in the case of ASCII letters only",
       settings + "('account_name','GravityBomb');" +
           "INSERT INTO remote_raw(key, ts, value) VALUES('wg:account', 1, '{\"nickname\":\"gRAVITYbOMB\"}');",
       nullptr,
       {}},
      {"names that differ in the case of a non-ASCII letter",
       settings + "('account_name','\xC3\x84rger');" +
           "INSERT INTO remote_raw(key, ts, value) VALUES('wg:account', 1, '{\"nickname\":\"\xC3\xA4rger\"}');",
       nullptr,
       {"Your name setting \"\xC3\x84rger\" differs from the name Wargaming gave for that account "
        "(\"\xC3\xA4rger\")."}},
      {"a profile id that is fractional or too large counts as absent",
       settings + "('account_id','7'),('account_source','exact name search');" +
           "INSERT INTO remote_raw(key, ts, value) VALUES('wg:account', 1, '{\"account_id\":18446744073709551615}');",
       R"j({"account":{"id":7.5}})j"_json,
       {},
       {{"/identity/wargaming/account_id", nullptr}, {"/identity/recorder/account_id", nullptr}}},
      {"Tomato battles counted",
       "CREATE TABLE IF NOT EXISTS ext_battles (arena_id TEXT); INSERT INTO ext_battles VALUES('e1'), ('e2');"
       "INSERT INTO battle_players(arena_id, account_id) VALUES('a', 1), ('a', 2), ('b', 2);"
       "INSERT INTO remote_raw(key, ts, value) VALUES('tomato:x', 1, 'not json');",
       nullptr,
       {},
       {{"/stored", R"j({"cached_online_answers":1,"other_players_in_battles":2,"tomato_battles":2})j"_json},
        {"/identity/wargaming", R"j({"account_id":null,"nickname":null})j"_json}}},
      {"no ext_battles table",
       "DROP TABLE ext_battles; DELETE FROM battle_players;",
       nullptr,
       {},
       {{"/stored", R"j({"cached_online_answers":0,"other_players_in_battles":0,"tomato_battles":0})j"_json},
        {"/identity/clan", nullptr}}},
      {"a clan answer of any age, with and without members",
       "INSERT INTO cache(key, ts, value) VALUES('wg:clan', 0, "
       "'{\"tag\":\"ABC\",\"name\":\"Clan\",\"members\":[1,2]}');",
       nullptr,
       {},
       {{"/identity/clan", R"j({"members":2,"name":"Clan","tag":"ABC"})j"_json}}},
      {"a clan answer without members",
       "INSERT INTO cache(key, ts, value) VALUES('wg:clan', 0, '{\"tag\":7}');",
       nullptr,
       {},
       {{"/identity/clan", R"j({"members":null,"name":null,"tag":7})j"_json}}},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case stored. Without this its settings or cached profile would add
    // warnings to the next one.
    f_.exec("DELETE FROM battles; DELETE FROM settings; DELETE FROM remote_raw; DELETE FROM cache;");
    f_.exec(c.sql);
    const Json r = report(c.recorder);
    // Compares the whole list, so an extra warning or a changed order fails as surely as a missing
    // one.
    EXPECT_EQ(r["warnings"], Json(c.warnings)) << r["warnings"].dump(1);
    // The pointer's number is a place in an array: /identity/replay_recorders/1/account_id is the
    // id of the second recorder.
    for (const auto& [pointer, value] : c.members) EXPECT_EQ(r[Json::json_pointer(pointer)], value) << pointer;
  }
}

TEST_F(Privacy, ReportSaysWhetherEachCredentialIsSetAndNeverItsValue) {
  EXPECT_EQ(report()["keys"], R"j({"tomato_key":"not set","wargaming_app_id":"not set"})j"_json);
  ASSERT_TRUE(db::set_setting(f_.conn(), "wg_app_id", "SECRET-APP-ID-123").ok());
  // A trim of ASCII spaces alone would leave the three bytes of the em space and report the key as
  // set.
  ASSERT_TRUE(db::set_setting(f_.conn(), "tomato_key", " \t\xE2\x80\x83 ").ok());  // spaces, an em space among them
  const Json r = report();
  EXPECT_EQ(r["keys"], R"j({"tomato_key":"not set","wargaming_app_id":"set"})j"_json);
  // Searches the text of the whole report, so the value may not slip out through another member
  // either.
  EXPECT_EQ(r.dump().find("SECRET-APP-ID-123"), std::string::npos);
}

TEST_F(Privacy, ReportFlowsNameTheServicesHosts) {
  const Json flows = report()["flows"];
  ASSERT_EQ(flows.size(), 7u);
  // Checked by position, so a flow inserted earlier in the list moves these and needs the indexes
  // changed.
  EXPECT_EQ(flows[2]["to"], "Request to api.worldoftanks.eu / .com with your account ID");
  EXPECT_EQ(flows[5]["to"], "Request to api.tomato.gg with your account ID");
  EXPECT_EQ(flows[5]["what"], "Your past battles from tomato.gg");
  for (const Json& flow : flows) {
    // Five members in all and five names found below: together they rule out a missing and an
    // extra member.
    EXPECT_EQ(flow.size(), 5u) << flow.dump();
    for (const char* key : {"what", "from", "why", "to", "kept"}) EXPECT_TRUE(flow[key].is_string()) << key;
  }
}

TEST_F(Privacy, ReportFailsOnlyWhenTheRecordersCannotBeRead) {
  // SQLite keeps text that is no number even in an integer column, so the bad id really reaches
  // the report. It has to fail there, since leaving the row out would understate who recorded the
  // battles.
  f_.exec("INSERT INTO battles(arena_id, ts, account_id, player_name) VALUES('a', 1, 'x1', 'Me');");
  auto r = build_privacy_report(f_.conn(), nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "account_id of a stored battle is not an integer");
  // Unlike a missing ext_battles, which counts as 0, a missing battles table fails the report and
  // passes the database's message on.
  f_.exec("DROP TABLE battles;");
  r = build_privacy_report(f_.conn(), nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no such table: battles");
}

// A replay whose first block is `block`, declared with `length` (its own size by default).
void write_replay(const fs::path& path, const std::string& block, std::optional<std::uint32_t> length = {}) {
  // A declared length that differs from the block lets a test build a header that is empty, too
  // large or cut short.
  const std::uint32_t n = length.value_or(static_cast<std::uint32_t>(block.size()));
  std::string out = "\x12\x32\x34\x11\x01\x00\x00\x00";
  // The string built from the literal ends at its first zero byte and holds five bytes. Growing it
  // to eight puts the three zeros back; without this the length field would start three bytes
  // early.
  out.resize(8);
  // Lowest byte first: 500 is 0x1F4 and is written as F4 01 00 00. The block then starts at byte
  // 12.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
  write_file(path, out + block);
}

std::string header(const std::string& recorder, const std::string& other) {
  // The recorder stands in playerName and the other player only under vehicles, so a match can be
  // told apart as the one who recorded or as someone else in the battle.
  return Json{{"playerName", recorder}, {"dateTime", "07.11.2022 20:10:00"}, {"vehicles", {{"1", {{"name", other}}}}}}
      .dump();
}

TEST_F(Privacy, FindTrimsTheNameAndNeedsThreeCharacters) {
  // Four characters as typed but two after the trim, so the length must be checked on the trimmed
  // name.
  auto r = search_personal_data(f_.conn(), " ab ", std::nullopt, data_.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Type at least 3 characters.");
  const Json found = find("\xE2\x80\x83 abc \t");
  EXPECT_EQ(found["name"], "abc");
  EXPECT_EQ(found["found"], false);
  EXPECT_EQ(found["hits"], Json::array());
  EXPECT_EQ(found["note"],
            "This name is not in Vantrel's database, your replay headers or Vantrel's own files. If you saw it in "
            "Vantrel, it came from a live answer (Wargaming or tomato.gg) that wasn't stored, or from the WebView "
            "storage (checked separately on the page); its origin is unknown.");
  EXPECT_EQ(find("\xC3\xA4\xC3\xB6\xC3\xBC")["name"], "\xC3\xA4\xC3\xB6\xC3\xBC");  // three non-ASCII letters
}

TEST_F(Privacy, FindInTheDatabase) {
  // The name is stored in three different cases and inside longer text, so a hit needs a match on
  // part of a value without regard to ASCII case. The last table has a quote mark in its own name
  // and in a column's: the search must double the quotes when it builds SQL from them, or its
  // query would break.
  f_.exec(
      "INSERT INTO settings(key, value) VALUES('secret_place', 'xx Zebrafish yy'), ('other', 'nothing');"
      "INSERT INTO battles(arena_id, ts, map_display, player_name, account_id) VALUES"
      " ('a1', 20, 'Himmelsdorf', 'TheZEBRAFISH', 1), ('a2', 10, 'Prokhorovka', 'Someone', 2);"
      "INSERT INTO files(path, arena_id, status) VALUES('C:\\games\\replays\\one.wotreplay', 'a2', 'ok');"
      "INSERT INTO battle_players(arena_id, account_id, name) VALUES('a2', 3, 'zebrafish_jr'), ('a1', 4, 'x');"
      "CREATE TABLE \"we\"\"ird\" (\"co\"\"l\" TEXT, n INTEGER);"
      "INSERT INTO \"we\"\"ird\" VALUES('a zebrafish', 1);");
  const Json a = find("zebrafish");
  EXPECT_EQ(a["found"], true);
  EXPECT_EQ(a["note"], "These are all the places in Vantrel's own data where this name appears.");
  // A settings hit lists the keys but not the values, since the text around the name could be
  // private; the check of the whole dump below holds the answer to that.
  EXPECT_EQ(hit(a, "database: settings.value"),
            R"j({"where":"database: settings.value","rows":1,"keys":["secret_place"],
                "meaning":"a Vantrel setting (Setup / Settings, or career sync)"})j"_json);
  EXPECT_EQ(a.dump().find("xx Zebrafish yy"), std::string::npos);
  // Battle a1 has no row in files, so its file is null. Battle a2 has one, and the hit after this
  // shows just "one.wotreplay": the stored path is cut at its backslashes, whatever system the
  // test runs on.
  EXPECT_EQ(hit(a, "database: battles.player_name"),
            R"j({"where":"database: battles.player_name","rows":1,
                "meaning":"the player who recorded this battle's replay",
                "examples":[{"arena_id":"a1","ts":20,"map":"Himmelsdorf","recorded_by":"TheZEBRAFISH","file":null}]})j"_json);
  EXPECT_EQ(hit(a, "database: battle_players.name"),
            R"j({"where":"database: battle_players.name","rows":1,
                "meaning":"a player in one of your battles (from the replay)",
                "examples":[{"arena_id":"a2","ts":10,"map":"Prokhorovka","recorded_by":"Someone",
                             "file":"one.wotreplay"}]})j"_json);
  // A table the program has no description for is still searched, and its hit has no keys or
  // examples.
  EXPECT_EQ(hit(a, "database: we\"ird.co\"l"),
            R"j({"where":"database: we\"ird.co\"l","rows":1,
                "meaning":"stored here; what this column means isn't documented"})j"_json);
  EXPECT_EQ(a["hits"].size(), 4u) << a.dump(1);
}

TEST_F(Privacy, FindInReplayHeadersAndOwnFiles) {
  // The two spellings differ only in a non-ASCII letter, so they match where case is folded for
  // all letters and not where only ASCII is folded.
  const std::string capital = "\xC3\x84rgerlich";  // Ärgerlich
  const std::string lower = "\xC3\xA4rgerlich";
  for (int i = 0; i < 25; ++i) {
    write_replay(replays_ / ("b" + std::to_string(100 + i) + ".wotreplay"), header("Owner", "x" + lower));
  }
  // Three replays that hold the name but must not match: one declares an empty header and has the
  // name after it, one declares 1048577 bytes, one more than 1 MiB, and one starts with a byte
  // that is not valid UTF-8. They still count as checked.
  write_replay(replays_ / "empty.wotreplay", lower, 0u);
  write_replay(replays_ / "large.wotreplay", std::string(1048577, ' ') + lower, 1048577u);
  write_replay(replays_ / "bad.wotreplay", "\xFF" + lower);
  write_file(replays_ / "not-a-replay.json", lower);
  // Stored in the database in lower case: the database's lower() maps only ASCII letters.
  f_.exec("INSERT INTO battle_players(arena_id, account_id, name) VALUES('a', 1, '" + lower + "');");

  // The extension is matched without regard to case, so .TXT is searched.
  write_file(data_ / "notes.TXT", lower);  // 10 bytes
  write_file(data_ / "inbox" / "result.json", "{\"name\":\"" + lower + "\"}");
  // Padded to exactly 4194304 bytes, which is 4 MiB. A file of this size is already passed over,
  // name and all.
  write_file(data_ / "huge.json", lower + std::string(4194304 - lower.size(), ' '));
  write_file(data_ / "copy.wotreplay", lower);
  // For std::filesystem a name that only starts with a dot has no extension, so this is not taken
  // for a JSON file.
  write_file(data_ / ".json", lower);
  TempDir outside;
  write_file(outside / "outside.txt", lower);
  // A link back to the data folder itself: a walk that followed it would find the same files again
  // and again. The two links after it lead out of the folder, to a directory and to a file, and
  // must not be followed either.
  fs::create_directory_symlink(data_.path(), data_ / "loop");
  fs::create_directory_symlink(outside.path(), data_ / "inbox" / "out");
  fs::create_symlink(outside / "outside.txt", data_ / "linked.txt");

  const Json a = find(capital, replays_.path());
  // The search is for the capital spelling, and lower() in the database leaves that letter alone,
  // so the stored lower-case name is not found there.
  EXPECT_EQ(hit(a, "database: battle_players.name"), nullptr);
  const Json replays = hit(a, "replays folder (headers)");
  EXPECT_EQ(replays["rows"], 25);
  // 25 good files and the three unusable ones make 28; the .json file in the same folder is not a
  // replay and is not counted.
  EXPECT_EQ(replays["meaning"], "28 replay files checked");
  // All 25 matches are counted in rows, but the examples stop at 20.
  ASSERT_EQ(replays["examples"].size(), 20u);
  for (const Json& e : replays["examples"]) {
    EXPECT_EQ(e["recorded_by"], "Owner");
    EXPECT_EQ(e["as"], "another player in that battle");
    EXPECT_EQ(e["date"], "07.11.2022 20:10:00");
  }
  const Json files = hit(a, "Vantrel's own files");
  ASSERT_TRUE(files.is_object()) << a.dump(1);
  EXPECT_EQ(files["rows"], 2);
  EXPECT_EQ(files["meaning"], "recorder inbox / logs");
  std::vector<std::string> paths = files["examples"];
  // A directory is read in no set order, so the paths are sorted before they are compared.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"inbox/result.json", "notes.TXT"}));
  EXPECT_EQ(a["found"], true);
  EXPECT_EQ(a["hits"].size(), 2u) << a.dump(1);

  // The database alone matches the same letters in the case they are stored.
  EXPECT_EQ(hit(find(lower), "database: battle_players.name")["rows"], 1);

  // The recording player's own name.
  TempDir one;
  // Here the name is part of the recorder's own, which changes only the "as" text of the example.
  write_replay(one / "own.wotreplay", header("The" + lower, "Other"));
  EXPECT_EQ(hit(find(capital, one.path()), "replays folder (headers)")["examples"],
            Json::array({{{"file", "own.wotreplay"},
                          {"recorded_by", "The" + lower},
                          {"date", "07.11.2022 20:10:00"},
                          {"as", "the player who recorded it"}}}));
}

TEST_F(Privacy, FindWithoutReplaysOrWithAFolderOfNone) {
  const Json none = find("nobody");
  EXPECT_EQ(hit(none, "replays folder (headers)"), nullptr);
  const Json missing = find("nobody", replays_ / "missing");
  // A folder that cannot be found still gets an entry saying that 0 files were checked. Since that
  // entry has no rows, found stays false: it does not simply follow from hits being non-empty.
  EXPECT_EQ(hit(missing, "replays folder (headers)"),
            R"j({"where":"replays folder (headers)","rows":0,"meaning":"0 replay files checked","examples":[]})j"_json);
  EXPECT_EQ(missing["found"], false);
  // The header declares 500 bytes where 23 follow. The file counts as checked, but its block is
  // not searched though the name stands in it. The file is written inside the lambda so that it
  // exists before the search runs.
  const Json short_header = [&] {
    write_replay(replays_ / "short.wotreplay", "{\"playerName\":\"nobody\"}", 500u);
    return find("nobody", replays_.path());
  }();
  EXPECT_EQ(hit(short_header, "replays folder (headers)")["meaning"], "1 replay files checked");
  EXPECT_EQ(hit(short_header, "replays folder (headers)")["rows"], 0);
}

TEST_F(Privacy, CleanupForgetsTheAccountAndKeepsTheRest) {
  f_.exec(
      "INSERT INTO settings(key, value) VALUES('account_id','1'),('account_name','Me'),('account_source','typed'),"
      " ('replay_dir','/r'),('career_synced','5');"
      "INSERT INTO remote_raw(key, ts, value) VALUES('wg:account',1,'{}'),('wg:tanks',1,'{}'),"
      " ('wg:achievements',1,'{}'),('WG:x',1,'{}'),('wg:y',1,'{}'),('tomato:Me',1,'{}');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<40)"
      " INSERT INTO tank_snapshots(ts, tank_id) SELECT 1, i FROM n;"
      "INSERT INTO account_snapshots(ts) VALUES(1),(2),(3);"
      "INSERT INTO cache(key, ts, value) VALUES('wg:clan',1,'{}'),('wg:scout:ABC',1,'{}'),('clan:x',1,'{}');"
      "CREATE TABLE IF NOT EXISTS tomato_archive (key TEXT PRIMARY KEY, value TEXT);"
      "CREATE TABLE IF NOT EXISTS ext_battles (arena_id TEXT PRIMARY KEY);"
      "INSERT INTO tomato_archive(key, value) VALUES('k','v');"
      "INSERT INTO ext_battles(arena_id) VALUES('e1');");
  auto removed = privacy_cleanup(f_.conn(), "identity");
  ASSERT_TRUE(removed.ok()) << removed.error().message();
  // 3 settings, 5 answers under wg: (WG:x included, as case is ignored), 40 tank snapshots, 3
  // account snapshots and 2 cache rows make 53.
  EXPECT_EQ(*removed, 53u);
  // Reads the first column of each row as text. Callers that expect more than one row sort in the
  // SQL, so the comparison does not hang on storage order.
  auto keys = [&](const std::string& sql) {
    std::vector<std::string> out;
    auto found = f_.conn().query(sql);
    EXPECT_TRUE(found.ok()) << sql;
    if (found.ok()) {
      for (const auto& row : found.value()) out.push_back(row.text(0));
    }
    return out;
  };
  EXPECT_EQ(keys("SELECT key FROM remote_raw"), std::vector<std::string>{"tomato:Me"});
  EXPECT_EQ(keys("SELECT key FROM settings WHERE key IN ('account_id', 'account_name', 'account_source', 'replay_dir',"
                 " 'career_synced') ORDER BY key"),
            (std::vector<std::string>{"career_synced", "replay_dir"}));
  // The clan:x row stays in this clean-up, while the online one removes keys that start with
  // clan:.
  EXPECT_EQ(keys("SELECT key FROM cache"), std::vector<std::string>{"clan:x"});
  EXPECT_EQ(keys("SELECT key FROM tomato_archive"), std::vector<std::string>{"k"});
  EXPECT_EQ(keys("SELECT arena_id FROM ext_battles"), std::vector<std::string>{"e1"});
  // A second run finds nothing left and succeeds with 0, so repeating the clean-up does no harm.
  EXPECT_EQ(*privacy_cleanup(f_.conn(), "identity"), 0u);
}

TEST_F(Privacy, CleanupForgetsTheOnlineAnswers) {
  f_.exec(
      "INSERT INTO remote_raw(key, ts, value) VALUES('wg:account',1,'{}'),('tomato:Me',1,'{}');"
      "INSERT INTO cache(key, ts, value) VALUES('Clan:ABC',1,'{}'),('WG:clan',1,'{}'),('overview:x',1,'{}'),"
      " ('page:clan',1,'{}');"
      "INSERT INTO settings(key, value) VALUES('account_id','1');");
  auto removed = privacy_cleanup(f_.conn(), "online");
  ASSERT_TRUE(removed.ok()) << removed.error().message();
  // Both remote_raw rows, and Clan:ABC and WG:clan from the cache. The prefix is matched without
  // regard to case but only at the start of the key, so page:clan stays, as does overview:x.
  EXPECT_EQ(*removed, 4u);
  EXPECT_EQ(f_.conn().query("SELECT key FROM cache ORDER BY key")->size(), 2u);
  EXPECT_EQ(f_.conn().query("SELECT key FROM settings WHERE key='account_id'")->size(), 1u);
}

TEST_F(Privacy, CleanupOfAnUnknownKindOrAFailingStep) {
  f_.exec(
      "INSERT INTO settings(key, value) VALUES('account_id','1');"
      "INSERT INTO cache(key, ts, value) VALUES('wg:clan',1,'{}');"
      "INSERT INTO account_snapshots(ts) VALUES(1);");
  // The kind is compared exactly, with no trim and no folding of case, and an unknown one is
  // refused before anything is deleted.
  for (const char* what : {" identity", "Identity", "online ", ""}) {
    auto r = privacy_cleanup(f_.conn(), what);
    ASSERT_FALSE(r.ok()) << what;
    EXPECT_EQ(r.error().message(), "Unknown clean-up.");
  }
  EXPECT_EQ(f_.conn().query("SELECT key FROM settings WHERE key='account_id'")->size(), 1u);

  // A missing table counts as nothing removed; a failing trigger ends the clean-up with its
  // message, the steps before it done and the later ones not run.
  f_.exec(
      "DROP TABLE tank_snapshots;"
      "CREATE TRIGGER keep BEFORE DELETE ON account_snapshots BEGIN SELECT RAISE(ABORT, 'snapshots are kept'); END;");
  auto r = privacy_cleanup(f_.conn(), "identity");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "snapshots are kept");
  // The settings went before the failing step and stay deleted: the steps are not rolled back
  // together. ABORT undoes just the statement that raised it, so the snapshot is still there, and
  // the cache step after it was not reached.
  EXPECT_EQ(f_.conn().query("SELECT key FROM settings WHERE key='account_id'")->size(), 0u);
  EXPECT_EQ(f_.conn().query("SELECT key FROM cache")->size(), 1u);
  EXPECT_EQ(f_.conn().query("SELECT ts FROM account_snapshots")->size(), 1u);

  f_.exec("DROP TRIGGER keep;");
  // With the trigger gone, running the same clean-up again finishes what the failed run left.
  r = privacy_cleanup(f_.conn(), "identity");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, 2u);  // the snapshot and the cache row; tank_snapshots is gone
}

}  // namespace
}  // namespace vantrel::status
