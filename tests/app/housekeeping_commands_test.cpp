// Saving into Downloads and backing up the database through vantrel-invoke on a fresh HOME: the
// names files are written under, the Base64 faults that write nothing, and a backup of the
// imported real replays that holds their battles and no credential in clear.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/util/base64.h"
#include "core/util/json.h"
#include "tests/app/invoke_home.h"
#include "tests/support/invoke.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::Outcome;
using testing::read_file;
using testing::write_file;

// Drives the save and backup commands through the inherited run and call, then compares each reply
// with the files left on disk. Every test gets its own home, but inside a test the state builds
// up: the save cases share one Downloads folder, so each result depends on the names written
// before it. The backup test imports battles and saves two credentials first, then opens the copy
// as a database and also searches its raw bytes.
class HousekeepingCommands : public testing::InvokeHome {
 protected:
  fs::path downloads() const { return home / "Downloads"; }
  fs::path db_folder() const { return home / ".local/share/app.vantrel.desktop"; }
  // The early zero is needed because directory_iterator throws on a folder that does not exist.
  // Only the entries directly inside Downloads are counted.
  std::size_t download_count() const {
    if (!fs::exists(downloads())) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(downloads()), fs::directory_iterator()));
  }
};

TEST_F(HousekeepingCommands, SavesLandInDownloadsUnderAFreeName) {
  fs::create_directories(downloads());
  // With the plain name, (1) and (2) all taken, the search for a free name has to go on to (3).
  for (const char* taken : {"taken.txt", "taken (1).txt", "taken (2).txt"}) write_file(downloads() / taken, "old");
  struct Case {
    const char* what;
    bool raw;          // save_download_raw (the header below, or none) or save_download (the name)
    const char* name;  // nullptr: no "x-name" header
    // A std::string with an explicit length, so the row that begins with a NUL byte keeps all five
    // bytes. For a refusal these bytes stay unused, as the text in bad_texts is sent instead.
    std::string bytes;
    const char* written;     // the file name written in Downloads, or nullptr for a refusal
    const char* error = "";  // the refusal's message
  };
  // The order of the rows matters, since a later row counts on the files of earlier ones: the
  // empty name gives " (1)" in one row and " (2)" further down. The number goes before the last
  // dot, so ".." splits into "." and "." and becomes ". (1).".
  const std::vector<Case> cases = {
      {"a would-be path", false, "a/b:c", "abc", "a_b_c"},
      {"a name taken with its (1) and (2)", false, "taken.txt", "new", "taken (3).txt"},
      {"a name without a dot", false, "notes", "n1", "notes"},
      {"the same again", false, "notes", "n2", "notes (1)"},
      {"an empty name", false, "", "e", " (1)"},
      {"the folder's parent", false, "..", "p", ". (1)."},
      {"every byte value", false, "bytes.bin", std::string("\0\x01\xff\n\r", 5), "bytes.bin"},
      {"no header", true, nullptr, "raw1", "vantrel-file"},
      {"no header again", true, nullptr, "raw2", "vantrel-file (1)"},
      {"a header with a byte past ASCII", true, "caf\xc3\xa9.png", "raw3", "vantrel-file (2)"},
      {"non-ASCII letters, percent-encoded", true, "Tiger%20131%20%E2%80%94%20%C3%BC.png", "png",
       "Tiger 131 \xe2\x80\x94 \xc3\xbc.png"},
      {"a header present but empty", true, "", "empty", " (2)"},
      {"control characters decoded", true, "a%00b%0Ac.png", "ctl", "a_b_c.png"},
      {"a slash decoded", true, "..%2F..%2Fescape", "esc", ".._.._escape"},
      {"an \"=\" in the header's value", true, "a=b.png", "eq", "a=b.png"},
      {"an invalid symbol", false, "bad.bin", "", nullptr, "Invalid symbol 33, offset 2."},
      {"an invalid last symbol", false, "bad.bin", "", nullptr, "Invalid last symbol 104, offset 1."},
      {"an invalid length", false, "bad.bin", "", nullptr, "Invalid input length 5."},
      {"closing characters missing", false, "bad.bin", "", nullptr, "Invalid closing characters."},
  };
  // Keyed by the case's what, so the two tables must agree word for word. In "Zm!v" the "!" is
  // byte 33 at offset 2. In "Zh==" the "h" is byte 104 with the Base64 value 33, binary 100001,
  // whose low four bits belong to no output byte and are not zero. "Zm9vY" has five characters,
  // and "Zm8" lacks its final "=".
  const std::map<std::string, std::string> bad_texts = {{"an invalid symbol", "Zm!v"},
                                                        {"an invalid last symbol", "Zh=="},
                                                        {"an invalid length", "Zm9vY"},
                                                        {"closing characters missing", "Zm8"}};
  for (const Case& c : cases) {
    // Taken anew for each case, so the check is on the change this one call makes.
    const std::size_t before = download_count();
    Outcome r;
    if (c.raw) {
      write_file(io / "body", c.bytes);
      std::vector<std::string> args = {"--body", (io / "body").string()};
      // A null name leaves the header out, while an empty one still sends "x-name=". The command
      // tells them apart: the first falls back to "vantrel-file", the second keeps the empty name.
      if (c.name) args.insert(args.end(), {"--header", std::string("x-name=") + c.name});
      args.push_back("save_download_raw");
      r = run(args);
    } else {
      const auto bad = bad_texts.find(c.what);
      const std::string b64 = bad != bad_texts.end() ? bad->second : base64_encode(c.bytes);
      r = run({"save_download", Json{{"name", c.name}, {"dataB64", b64}}.dump()});
    }
    if (!c.written) {
      EXPECT_EQ(r.exit_code, 1) << c.what;
      EXPECT_EQ(testing::error_line(r), c.error) << c.what;
      EXPECT_EQ(download_count(), before) << c.what << ": nothing written";
      continue;
    }
    // Fatal, because the output of a failed call need not be JSON and the parse below would throw.
    ASSERT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
    const fs::path expected = downloads() / c.written;
    EXPECT_EQ(Json::parse(r.out), expected.string()) << c.what;
    EXPECT_EQ(read_file(expected), c.bytes) << c.what;
    EXPECT_EQ(download_count(), before + 1) << c.what;
  }
  // The numbered save must leave the file that already had the name untouched.
  EXPECT_EQ(read_file(downloads() / "taken.txt"), "old");
  EXPECT_FALSE(fs::exists(home / "escape"));

  // A JSON body for the raw save, and a call without its Base64: refused, nothing written.
  const std::size_t before = download_count();
  Outcome json_body = run({"save_download_raw", R"({"name":"a.png"})"});
  EXPECT_EQ(testing::error_line(json_body), "expected raw bytes");
  Outcome no_data = run({"save_download", R"({"name":"a.png"})"});
  EXPECT_EQ(testing::error_line(no_data),
            "invalid args `dataB64` for command `save_download`: command save_download missing required key dataB64");
  // One count covers both refusals above.
  EXPECT_EQ(download_count(), before);
}

TEST_F(HousekeepingCommands, ABackupHoldsTheBattlesAndNoCredentialInClear) {
  const fs::path real = testing::real_replays_dir();
  if (real.empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  // Each import points the replays folder at its own copy, but both feed the same database, so the
  // seven battles checked below come from the two folders together.
  import_from(real, "replays");
  import_from(testing::older_replays_dir(), "replays-older");
  // Long, distinctive values, so that finding one in the backup's bytes could not be chance.
  const std::string app_id = "APPID-SENTINEL-5f3e9a71c2d4", tomato = "TOMATO-SENTINEL-88b1e0d7a6f2";
  call({"save_settings", Json{{"values", {{"wg_app_id", app_id}, {"tomato_key", tomato}}}}.dump()});

  const Json answer = call({"backup_db"});
  ASSERT_TRUE(answer.is_string()) << answer.dump();
  const fs::path backup = answer.get<std::string>();
  EXPECT_EQ(backup.parent_path(), db_folder());
  EXPECT_TRUE(std::regex_match(backup.filename().string(), std::regex(R"(vantrel-backup-\d{8}-\d{4}\.db)"))) << backup;
  {
    // The inner block closes this connection before the file is read as plain bytes.
    auto copy = db::Connection::open_raw(backup.string());
    ASSERT_TRUE(copy.ok()) << copy.error().to_string();
    EXPECT_EQ((*copy)->query_row("PRAGMA integrity_check")->value().text(0), "ok");
    EXPECT_EQ((*copy)->query_row("SELECT count(*) FROM battles")->value().i64(0), 7);
    // The settings as stored: the credentials are there, enciphered.
    EXPECT_EQ(
        (*copy)->query_row("SELECT count(*) FROM settings WHERE key IN ('wg_app_id','tomato_key')")->value().i64(0), 2);
  }
  const std::string bytes = read_file(backup);
  EXPECT_EQ(bytes.find(app_id), std::string::npos);
  EXPECT_EQ(bytes.find(tomato), std::string::npos);
  // The key that opens them is not copied anywhere near the backup.
  const std::string key = read_file(home / ".config/vantrel/secret.key");
  // Searching for an empty string finds it at position 0, so an empty key would make the next
  // check fail for the wrong reason.
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(bytes.find(key), std::string::npos);

  // A second backup within the same minute fails with the engine's message; the first stays.
  Outcome second = run({"backup_db"});
  // If the first repeat succeeded, it created the file of the new minute, and this call then
  // collides with that one.
  if (second.exit_code == 0) second = run({"backup_db"});  // the minute turned between the two calls
  EXPECT_EQ(second.exit_code, 1) << second.out;
  EXPECT_EQ(testing::error_line(second), "output file already exists");
  // Comparing the whole content shows that the refused backup did not truncate or rewrite the
  // file.
  EXPECT_EQ(read_file(backup), bytes);
}

}  // namespace
}  // namespace vantrel
