// vantrel-invoke run as a program, on a fresh HOME: start-up, replies, errors and exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "core/db/database.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "tests/support/game_install_writer.h"
#include "tests/support/invoke.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::Outcome;
using testing::run_invoke;
using testing::TempDir;

class Host : public ::testing::Test {
 protected:
  // Each call is a new process with the same HOME, so anything one call leaves for the next has to
  // pass through files there. `io` is a separate folder, which keeps captured output out of the
  // home under test.
  Outcome invoke(std::vector<std::string> args) { return run_invoke(args, {"HOME=" + home.str()}, io); }
  TempDir home, io;
};

TEST_F(Host, GetSettingsOnAFreshHomeCreatesTheDatabaseAndAnswersTheFourKeys) {
  Outcome r = invoke({"get_settings"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json answer = Json::parse(r.out);
  ASSERT_TRUE(answer.is_object());
  // Comparing the complete list of keys also fails when an extra one appears, which looking up the
  // four by name would not notice.
  std::vector<std::string> keys;
  for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"account", "candidates", "db_path", "settings"}));
  fs::path db = home.path() / ".local/share/app.vantrel.desktop/vantrel.db";
  EXPECT_EQ(answer["db_path"], db.string());
  EXPECT_TRUE(fs::exists(db));
  EXPECT_TRUE(answer["account"].is_null());
  EXPECT_EQ(answer["candidates"], Json::array());
  // value() with a default makes a missing key fail the comparison instead of throwing.
  EXPECT_EQ(answer["settings"].value("parser_version", ""), "6");
  // The compact form, one line.
  EXPECT_EQ(r.out, answer.dump() + "\n");

  // What one call saved, the next one reads.
  Outcome saved = invoke({"save_settings", R"({"values":{"theme":"dark","region":"NA"}})"});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_EQ(saved.out, "null\n");
  Json again = Json::parse(invoke({"get_settings"}).out);
  EXPECT_EQ(again["settings"]["theme"], "dark");
  EXPECT_EQ(again["settings"]["region"], "NA");
}

TEST_F(Host, ErrorsGoToStandardErrorWithExitCodeOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Command names match exactly, case and trailing space included, which is why the second message
  // has two spaces before "not found". Leaving out the arguments is reported as a missing key, not
  // as bad JSON.
  const std::vector<Case> cases = {
      {{"Overview"}, "Command Overview not found"},
      {{"overview "}, "Command overview  not found"},
      {{"maneuvers", "{}"},
       "invalid args `filter` for command `maneuvers`: command maneuvers missing required key filter"},
      {{"save_settings"},
       "invalid args `values` for command `save_settings`: command save_settings missing required key values"},
      {{"save_settings", R"({"values":{"setup_done":1}})"},
       "invalid args `values` for command `save_settings`: invalid type: integer `1`, expected a string"},
      {{"save_settings", R"({"values":"x"})"},
       "invalid args `values` for command `save_settings`: invalid type: string \"x\", expected a map"},
      {{"detect_player", R"({"replayDir":5})"},
       "invalid args `replayDir` for command `detect_player`: invalid type: integer `5`, expected a string"},
      {{"diag_sql", R"({"query":"DELETE FROM settings"})"}, "Not available in this edition of Vantrel."},
      {{"save_report", R"({"name":"a","text":5})"},
       "invalid args `text` for command `save_report`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    Outcome r = invoke(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    // Standard output stays empty on failure, so a caller can parse it without first sorting out
    // error text.
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err + "\n") << c.args[0];
  }
}

TEST_F(Host, EachLeftOutCommandAnswersTheEditionMessage) {
  // The arguments here are well formed on purpose. They are checked before the edition message is
  // given: save_report with a number as its text gets the argument error in the test above.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"dev_export_build", R"({"kind":"k"})"},  {"dev_builds_info", "{}"},
      {"dev_update_apply", R"({"path":"p"})"},  {"dev_update_check", R"({"path":"p"})"},
      {"diag_export", "{}"},                    {"diag_clear_cache", "{}"},
      {"diag_sql", R"({"query":"q"})"},         {"diag_inspect", R"({"path":"p"})"},
      {"diag_modes", "{}"},                     {"diag_overview", "{}"},
      {"export_survey", R"({"answers":[],"includeInfo":true})"},
      {"import_strong_pack", R"({"path":"p"})"}, {"export_strong_pack", "{}"},
      {"save_report", R"({"name":"n","text":"t"})"}, {"planner_generate", R"({"req":{}})"},
  };
  ASSERT_EQ(calls.size(), 15u);
  for (const auto& [name, args] : calls) {
    Outcome r = invoke({name, args});
    EXPECT_EQ(r.exit_code, 1) << name;
    EXPECT_EQ(r.err, "Not available in this edition of Vantrel.\n") << name;
  }
}

TEST_F(Host, ADataFolderThatCannotBeCreatedStopsTheStartUp) {
  // A regular file where a folder is expected makes creation fail for every user, root included,
  // which taking away permissions would not.
  testing::write_file(home / "not-a-folder", "x");
  // Calls run_invoke directly because the fixture's invoke passes HOME alone.
  Outcome r = run_invoke({"get_settings"}, {"HOME=" + home.str(), "XDG_DATA_HOME=" + (home / "not-a-folder").string()}, io);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  // rfind with position 0 can match only at the very start, so this is a prefix test; the rest of
  // the message is left open.
  EXPECT_EQ(r.err.rfind("app data dir: ", 0), 0u) << r.err;
  // The failing step is in the log with its message.
  const std::string log = testing::read_file(home / ".local/state/vantrel/vantrel.log");
  // Drops the newline that ends the standard error text, since the log is searched for the message
  // alone.
  EXPECT_NE(log.find(" WARNING start-up: " + r.err.substr(0, r.err.size() - 1)), std::string::npos) << log;
}

// The number of battles in a database file, read with SQLite alone; -1 when it has no such table.
std::int64_t battles_in(const fs::path& file) {
  sqlite3* db = nullptr;
  std::int64_t count = -1;
  // Opened without SQLITE_OPEN_CREATE, so a wrong path gives -1 instead of a new, empty database.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    // The step runs only when the statement was prepared. If preparing fails, `st` stays null,
    // which sqlite3_finalize accepts.
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM battles", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      count = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  // Called even when opening failed, because SQLite usually hands back a handle in that case too
  // and it has to be released.
  sqlite3_close(db);
  return count;
}

TEST_F(Host, AfterAScanTheDatabaseFileAloneHoldsEveryBattle) {
  const fs::path real = testing::real_replays_dir();
  if (real.empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  const fs::path replays = home / "replays";
  fs::create_directories(replays);
  for (const auto& e : fs::directory_iterator(real)) {
    if (e.path().extension() == ".wotreplay") fs::copy_file(e.path(), replays / e.path().filename());
  }
  Json values = {{"values", {{"replay_dir", replays.string()}, {"replay_key", testing::kRealReplayKey}}}};
  ASSERT_EQ(invoke({"save_settings", values.dump()}).exit_code, 0);
  Outcome scan = invoke({"scan_now"});
  ASSERT_EQ(scan.exit_code, 0) << scan.err;
  ASSERT_GT(Json::parse(scan.out).value("new_battles", std::int64_t{0}), 0) << scan.out;

  const fs::path db = home / ".local/share/app.vantrel.desktop/vantrel.db";
  const fs::path alone = io / "copy" / "vantrel.db";
  fs::create_directories(alone.parent_path());
  // Has to come before battles_in opens the original: when the last connection closes, SQLite
  // moves the -wal into the database file, which would hide rows the scan had left there.
  fs::copy_file(db, alone);  // the file alone, without its -wal beside it
  const std::int64_t in_copy = battles_in(alone);
  EXPECT_GT(in_copy, 0);
  // Battles left only in the -wal would make the copy's count lower than the original's.
  EXPECT_EQ(in_copy, battles_in(db));
}

TEST_F(Host, ArgumentsThatAreNotJsonAreRefusedBeforeStartUp) {
  Outcome r = invoke({"get_settings", "{nope"});
  // Exit code 2 marks arguments that could not be read, as opposed to 1 for a command that failed.
  // The missing data folder shows that parsing comes before start-up.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_FALSE(fs::exists(home.path() / ".local/share/app.vantrel.desktop"));
}

// Starts vantrel-invoke without waiting; `finish` collects it.
struct Running {
  // Stays -1 when no process was started, which `finish` checks before waiting.
  pid_t pid = -1;
  std::string out_path, err_path;
};

Running start_invoke(const std::vector<std::string>& args, const std::string& home, const fs::path& io) {
  std::vector<std::string> argv_s = {testing::invoke_binary().string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argv_s is complete, since a growing vector may move its strings
  // and leave earlier pointers dangling. Both string vectors must live until posix_spawn returns.
  for (auto& a : argv_s) argv.push_back(a.data());
  // posix_spawn finds the end of the argument and environment lists by this null pointer.
  argv.push_back(nullptr);
  // The environment is built from nothing, so settings of the machine running the tests, such as
  // XDG_DATA_HOME, do not reach the program.
  std::vector<std::string> env_s = {"HOME=" + home, "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  Running r;
  // The file names are fixed, so two processes running at once need different `io` folders.
  r.out_path = (io / "stdout").string();
  r.err_path = (io / "stderr").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Output goes to files and not pipes: nobody reads while the process runs, and a full pipe would
  // block it.
  posix_spawn_file_actions_addopen(&fa, 1, r.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, r.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn returns an error number and leaves the pid unspecified on failure, so the pid is
  // set back to -1.
  if (posix_spawn(&r.pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) r.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

// Call it once for each Running, as waitpid collects the process and its pid means nothing
// afterwards.
Outcome finish(const Running& r) {
  Outcome o;
  if (r.pid < 0) return o;
  int status = 0;
  waitpid(r.pid, &status, 0);
  // A process ended by a signal has no exit code and is reported as -1.
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Read after the wait, when the process has written all of its output.
  o.out = testing::read_file(r.out_path);
  o.err = testing::read_file(r.err_path);
  return o;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
  // regular file's 0100600 becomes 0600.
  return st.st_mode & 07777;
}

TEST_F(Host, ANewHomeGetsAPrivateDatabaseAndFolder) {
  Outcome r = invoke({"get_settings"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path folder = home.path() / ".local/share/app.vantrel.desktop";
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "vantrel.db"), 0600u);
}

TEST_F(Host, OneImportAtATimeAcrossProcesses) {
  const fs::path real = testing::real_replays_dir();
  if (real.empty()) GTEST_SKIP() << "no real replays here";
  const fs::path replays = home.path() / "replays";
  fs::create_directories(replays);
  for (const auto& e : fs::directory_iterator(real)) {
    if (e.path().extension() == ".wotreplay") fs::copy_file(e.path(), replays / e.path().filename());
  }
  const Json values = {
      {"values", {{"replay_dir", replays.string()}, {"replay_key", testing::kRealReplayKey}, {"auto_import", "0"}}}};
  ASSERT_EQ(invoke({"save_settings", to_compact(values)}).exit_code, 0);
  const fs::path db = home.path() / ".local/share/app.vantrel.desktop/vantrel.db";

  // While another process holds the lock file beside the database, a scan answers at once.
  {
    auto held = FileLock::try_acquire(fs::path(db.string() + ".import-lock"));
    // ok() says that trying the lock raised no error, has_value() that it was obtained. `held`
    // keeps it until the block ends, which frees it for the two scans below.
    ASSERT_TRUE(held.ok() && held->has_value());
    Outcome busy = invoke({"scan_now"});
    EXPECT_EQ(busy.exit_code, 1);
    EXPECT_NE(busy.err.find("An import is already running"), std::string::npos) << busy.err;
  }

  // Two scans started together: one runs the pass; the other either finds it running or, when it
  // comes after it, finds every file imported already.
  TempDir io2;
  // Both are started before either is waited for, so they can overlap. Separate output folders
  // keep one from truncating the other's files.
  Running a = start_invoke({"scan_now"}, home.str(), io.path());
  Running b = start_invoke({"scan_now"}, home.str(), io2.path());
  const Outcome ra = finish(a), rb = finish(b);
  std::uint64_t imported = 0;
  int ran = 0;
  // Either order of events has to add up to 4: one scan imports 4 and the other exits with 1, or
  // both succeed with 4 and 0.
  for (const Outcome* o : {&ra, &rb}) {
    if (o->exit_code == 0) {
      ++ran;
      imported += Json::parse(o->out).value("imported", 0u);
    } else {
      EXPECT_EQ(o->exit_code, 1);
      EXPECT_NE(o->err.find("An import is already running"), std::string::npos) << o->err;
    }
  }
  // Two refusals would mean that neither scan did the work, so at least one has to succeed.
  EXPECT_GE(ran, 1);
  EXPECT_EQ(imported, 4u) << "each battle imported by exactly one pass";
  auto conn = db::open_read_connection(db.string());
  ASSERT_TRUE(conn.ok());
  auto n = (*conn)->query_row("SELECT count(*) FROM battles");
  ASSERT_TRUE(n.ok() && n->has_value());
  // The database has to agree with the replies: four rows, none missing and none imported twice.
  EXPECT_EQ((**n).i64(0), 4);
}

TEST_F(Host, DeepOrHugeArgumentsAreArgumentErrors) {
  // As deep as one command-line argument can carry (128 KiB).
  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  const Outcome r = invoke({"export_survey", deep});
  // The same exit code as for malformed JSON. Had the command been reached, it would have answered
  // with exit code 1.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("nested more than 512 levels deep"), std::string::npos) << r.err;
}

TEST_F(Host, TheCompanionModIsInstalledIntoTheClientVersionFolderAndRemoved) {
  Outcome none = invoke({"install_mod"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "Set your replays folder in Settings first (the game folder is found from it).\n");

  const fs::path game = home.path() / "Games" / "World_of_Tanks";
  // The mods folder takes its name from this text without the leading "v." and the "#1234": "
  // v.1.24.1.0 #1234" becomes 1.24.1.0.
  testing::GameInstall(game).version("<version.xml><version> v.1.24.1.0 #1234</version></version.xml>").write();
  fs::create_directories(game / "replays");
  Json values = {{"values", {{"replay_dir", (game / "replays").string()}}}};
  ASSERT_EQ(invoke({"save_settings", values.dump()}).exit_code, 0);

  const fs::path package = game / "mods" / "1.24.1.0" / "vantrel.recorder_1.3.0.wotmod";
  Outcome installed = invoke({"install_mod"});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  // The reply is a JSON string, so the path is printed in quotes with JSON escapes.
  EXPECT_EQ(installed.out, Json(package.string()).dump() + "\n");
  const std::string bytes = testing::read_file(package);
  ASSERT_EQ(invoke({"install_mod"}).exit_code, 0);
  EXPECT_EQ(testing::read_file(package), bytes);  // another process writes the same bytes

  Json info = Json::parse(invoke({"mod_info"}).out);
  // One entry after two installs: the second replaced the package and did not add another.
  EXPECT_EQ(info["installed"], Json::array({package.string()}));
  EXPECT_EQ(info["current"], true);
  EXPECT_EQ(info["auto"], true);
  EXPECT_EQ(info["notify"], true);
  EXPECT_EQ(info["version"], "1.3.0");
  EXPECT_EQ(info["mods_dir"], package.parent_path().string());
  EXPECT_TRUE(info["status"].is_null());
  Json player = Json::parse(invoke({"detect_player", "{}"}).out);
  EXPECT_EQ(player["game_version_dir"], "1.24.1.0");

  Outcome removed = invoke({"remove_mod"});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out, "null\n");
  EXPECT_FALSE(fs::exists(package));
  // Removal takes the package alone and leaves the version folder, which may hold other mods.
  EXPECT_TRUE(fs::is_directory(package.parent_path()));
  Json settings = Json::parse(invoke({"get_settings"}).out)["settings"];
  // Removal also stores mod_auto as "0", so that the start-up of the next process leaves the mod
  // out.
  EXPECT_EQ(settings["mod_auto"], "0");
  info = Json::parse(invoke({"mod_info"}).out);
  EXPECT_EQ(info["installed"], Json::array());
  EXPECT_EQ(info["current"], false);
  EXPECT_FALSE(fs::exists(package));  // the start-up check did not put it back
}

}  // namespace
}  // namespace vantrel
