// vantrel-invoke run as a program, on a fresh HOME: start-up, replies, errors and exit codes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "core/db/database.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

fs::path invoke_binary() {
  fs::path self = fs::read_symlink("/proc/self/exe");
  return self.parent_path().parent_path() / "app" / "vantrel-invoke";
}

// Runs vantrel-invoke with only the given environment (plus PATH).
Outcome run_invoke(const std::vector<std::string>& args, const std::vector<std::string>& env, const TempDir& io) {
  std::vector<std::string> argv_s = {invoke_binary().string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = env;
  env_s.push_back("PATH=/usr/bin:/bin");
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string out_path = (io / "stdout").string(), err_path = (io / "stderr").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Outcome r;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) return r;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = testing::read_file(out_path);
  r.err = testing::read_file(err_path);
  return r;
}

class Host : public ::testing::Test {
 protected:
  Outcome invoke(std::vector<std::string> args) { return run_invoke(args, {"HOME=" + home.str()}, io); }
  TempDir home, io;
};

TEST_F(Host, GetSettingsOnAFreshHomeCreatesTheDatabaseAndAnswersTheFourKeys) {
  Outcome r = invoke({"get_settings"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  Json answer = Json::parse(r.out);
  ASSERT_TRUE(answer.is_object());
  std::vector<std::string> keys;
  for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"account", "candidates", "db_path", "settings"}));
  fs::path db = home.path() / ".local/share/app.vantrel.desktop/vantrel.db";
  EXPECT_EQ(answer["db_path"], db.string());
  EXPECT_TRUE(fs::exists(db));
  EXPECT_TRUE(answer["account"].is_null());
  EXPECT_EQ(answer["candidates"], Json::array());
  EXPECT_EQ(answer["settings"].value("parser_version", ""), "3");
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
  const std::vector<Case> cases = {
      {{"Overview"}, "Command Overview not found"},
      {{"overview "}, "Command overview  not found"},
      {{"lineup_map", R"({"filter":{}})"}, "`lineup_map` is not built yet"},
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
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err + "\n") << c.args[0];
  }
}

TEST_F(Host, EachLeftOutCommandAnswersTheEditionMessage) {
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
  testing::write_file(home / "not-a-folder", "x");
  Outcome r = run_invoke({"get_settings"}, {"HOME=" + home.str(), "XDG_DATA_HOME=" + (home / "not-a-folder").string()}, io);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("app data dir: ", 0), 0u) << r.err;
}

TEST_F(Host, ArgumentsThatAreNotJsonAreRefusedBeforeStartUp) {
  Outcome r = invoke({"get_settings", "{nope"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_FALSE(fs::exists(home.path() / ".local/share/app.vantrel.desktop"));
}

// Starts vantrel-invoke without waiting; `finish` collects it.
struct Running {
  pid_t pid = -1;
  std::string out_path, err_path;
};

Running start_invoke(const std::vector<std::string>& args, const std::string& home, const fs::path& io) {
  std::vector<std::string> argv_s = {invoke_binary().string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = {"HOME=" + home, "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  Running r;
  r.out_path = (io / "stdout").string();
  r.err_path = (io / "stderr").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, r.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, r.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (posix_spawn(&r.pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) r.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

Outcome finish(const Running& r) {
  Outcome o;
  if (r.pid < 0) return o;
  int status = 0;
  waitpid(r.pid, &status, 0);
  o.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = testing::read_file(r.out_path);
  o.err = testing::read_file(r.err_path);
  return o;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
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
    ASSERT_TRUE(held.ok() && held->has_value());
    Outcome busy = invoke({"scan_now"});
    EXPECT_EQ(busy.exit_code, 1);
    EXPECT_NE(busy.err.find("An import is already running"), std::string::npos) << busy.err;
  }

  // Two scans started together: one runs the pass; the other either finds it running or, when it
  // comes after it, finds every file imported already.
  TempDir io2;
  Running a = start_invoke({"scan_now"}, home.str(), io.path());
  Running b = start_invoke({"scan_now"}, home.str(), io2.path());
  const Outcome ra = finish(a), rb = finish(b);
  std::uint64_t imported = 0;
  int ran = 0;
  for (const Outcome* o : {&ra, &rb}) {
    if (o->exit_code == 0) {
      ++ran;
      imported += Json::parse(o->out).value("imported", 0u);
    } else {
      EXPECT_EQ(o->exit_code, 1);
      EXPECT_NE(o->err.find("An import is already running"), std::string::npos) << o->err;
    }
  }
  EXPECT_GE(ran, 1);
  EXPECT_EQ(imported, 4u) << "each battle imported by exactly one pass";
  auto conn = db::open_read_connection(db.string());
  ASSERT_TRUE(conn.ok());
  auto n = (*conn)->query_row("SELECT count(*) FROM battles");
  ASSERT_TRUE(n.ok() && n->has_value());
  EXPECT_EQ((**n).i64(0), 4);
}

TEST_F(Host, DeepOrHugeArgumentsAreArgumentErrors) {
  // As deep as one command-line argument can carry (128 KiB).
  const std::string deep = std::string(60000, '[') + std::string(60000, ']');
  const Outcome r = invoke({"export_survey", deep});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("nested more than 512 levels deep"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vantrel
