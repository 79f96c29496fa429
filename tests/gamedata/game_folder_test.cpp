/*
 * Runs read_client_version on a fresh temporary game folder for each case and compares the version
 * it finds in version.xml, or nullopt when the file holds none or is absent.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/gamedata/game_folder.h"
#include "tests/support/temp_dir.h"

namespace vantrel::gamedata {
namespace {

using testing::TempDir;
using testing::write_file;

std::string version_xml(const std::string& version) {
  return "<version.xml>\n  <appname>WorldOfTanks</appname>\n  <version>" + version + "</version>\n</version.xml>\n";
}

TEST(ClientVersion, IsTheTrimmedVersionWithoutPrefixAndBuildNumber) {
  struct Case {
    const char* name;
    // nullopt means that no version.xml is written at all.
    std::optional<std::string> file;
    std::optional<std::string> version;
  };
  const std::vector<Case> cases = {
      {"build number", version_xml(" v.1.24.1.0 #1234"), "1.24.1.0"},
      {"plain", version_xml("1.25.0.0"), "1.25.0.0"},
      {"blank cut", version_xml("\n\tv.1.9.0.0 Common Test\n"), "1.9.0.0"},
      {"hash only", version_xml("#55"), std::nullopt},
      {"empty", version_xml("  "), std::nullopt},
      {"no version element", "<version.xml><appname>x</appname></version.xml>", std::nullopt},
      {"not xml", "\x45\x4e\xa1\x62\x01", std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir game;
    if (c.file) write_file(game / "version.xml", *c.file);
    EXPECT_EQ(read_client_version(game.path()), c.version) << c.name;
  }
}

}  // namespace
}  // namespace vantrel::gamedata
