// vantrel-invoke run as a program, on a fresh HOME: start-up, replies, errors and exit codes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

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
  EXPECT_EQ(answer["settings"].value("parser_version", ""), "4");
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

}  // namespace
}  // namespace vantrel
