// Every command the back end has built is called by the window: by a page, the shell or a setup
// step of the interface (ui/src, ui/api.js). A built command that nothing calls is work the user
// cannot reach; the few that have no page by design are listed here with the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "app/dispatch.h"
#include "tests/support/temp_dir.h"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;

// Built commands that no page calls, and why.
const std::map<std::string, std::string>& without_a_page() {
  static const std::map<std::string, std::string> list = {
      // Left out of this edition: each answers "Not available in this edition of Vantrel.".
      {"dev_export_build", "left out of this edition"},
      {"dev_builds_info", "left out of this edition"},
      {"dev_update_apply", "left out of this edition"},
      {"dev_update_check", "left out of this edition"},
      {"diag_export", "left out of this edition"},
      {"diag_clear_cache", "left out of this edition"},
      {"diag_sql", "left out of this edition"},
      {"diag_inspect", "left out of this edition"},
      {"diag_modes", "left out of this edition"},
      {"diag_overview", "left out of this edition"},
      {"export_survey", "left out of this edition"},
      {"import_strong_pack", "left out of this edition"},
      {"export_strong_pack", "left out of this edition"},
      {"save_report", "left out of this edition"},
      // The program's version, edition and system in one record, asked for by no page.
      {"build_info", "a record for support, no page asks for it"},
  };
  return list;
}

// The interface's own sources: every file under ui/src and the command wrapper.
std::string interface_sources() {
  const fs::path ui = fs::path(VANTREL_SOURCE_DIR) / "ui";
  std::string all = vantrel::testing::read_file(ui / "api.js");
  for (const auto& entry : fs::recursive_directory_iterator(ui / "src")) {
    if (entry.is_regular_file()) all += vantrel::testing::read_file(entry.path());
  }
  return all;
}

bool is_built(const CommandEntry& e) {
  auto* fn = e.body.target<CommandResult (*)(Call&)>();
  return !(fn && *fn == &not_built_yet);
}

TEST(CommandsCalled, EveryBuiltCommandIsCalledByTheWindowOrHasNoPageByDesign) {
  CommandTable table;
  install_commands(table);
  const std::string sources = interface_sources();
  ASSERT_FALSE(sources.empty());
  std::set<std::string> built;
  for (const CommandEntry& e : table.entries()) {
    if (!is_built(e)) continue;
    const std::string name(e.name);
    built.insert(name);
    // The name as a string of the page's code: "name", 'name' or `name`.
    const std::regex quoted("[\"'`]" + name + "[\"'`]");
    const bool called = std::regex_search(sources, quoted);
    if (without_a_page().contains(name)) {
      EXPECT_FALSE(called) << name << " is called by a page now: take it off the list of commands without one";
    } else {
      EXPECT_TRUE(called) << name << " is built but no page, shell step or setup step of the window calls it";
    }
  }
  // The list names only commands that are built.
  for (const auto& [name, why] : without_a_page()) EXPECT_TRUE(built.contains(name)) << name << " (" << why << ")";
  EXPECT_GT(built.size(), 60u);
}

}  // namespace
}  // namespace vantrel::app
