// The way a new user goes after the README's run command, on the build the test command made:
// building the run command's targets builds every file that installing copies from the build
// folder, the install into a DESTDIR gives a stripped program of a sensible size, and the Debian
// package CPack makes from it passes lintian and carries the notices of every bundled part.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "core/util/json.h"
#include "tests/install/command.h"
#include "tests/install/installed_files.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The targets scripts/run.sh builds (its VANTREL_BUILD_TARGETS="…").
std::vector<std::string> run_command_targets() {
  std::string script = read_file(source_dir() / "scripts/run.sh");
  std::smatch m;
  std::vector<std::string> targets;
  if (!std::regex_search(script, m, std::regex("VANTREL_BUILD_TARGETS=\"([^\"]*)\""))) return targets;
  std::istringstream in(m[1].str());
  for (std::string t; in >> t;) targets.push_back(t);
  return targets;
}

// The files of the build folder that the install rules copy (relative to the build folder).
std::set<std::string> installed_from_build() {
  std::set<std::string> files;
  const std::string prefix = build_dir().string() + "/";
  for (const auto& entry : fs::recursive_directory_iterator(build_dir())) {
    if (entry.path().filename() != "cmake_install.cmake") continue;
    std::string rules = read_file(entry.path());
    std::regex quoted("\"(" + std::regex_replace(prefix, std::regex(R"re([.^$|()\[\]{}*+?\\])re"), R"re(\$&)re") +
                      R"re([^"$]+)")re");
    for (auto it = std::sregex_iterator(rules.begin(), rules.end(), quoted); it != std::sregex_iterator(); ++it) {
      std::string rel = (*it)[1].str().substr(prefix.size());
      if (rel.size() >= 18 && rel.compare(rel.size() - 18, 18, "cmake_install.cmake") == 0) continue;
      files.insert(rel);
    }
  }
  return files;
}

CommandResult ninja(std::vector<std::string> args) {
  args.insert(args.begin(), {"ninja", "-C", build_dir().string()});
  return run_command(args);
}

TEST(InstallRoute, RunCommandThenInstallIntoDestdirThenDebianPackage) {
  ASSERT_TRUE(fs::exists(build_dir() / "build.ninja")) << "the test command builds with Ninja";

  // 1. The run command's build: on the test command's build folder nothing is left to do, and
  //    what it builds is every built file the install copies.
  std::vector<std::string> targets = run_command_targets();
  ASSERT_FALSE(targets.empty()) << "scripts/run.sh names no targets";
  EXPECT_NE(std::find(targets.begin(), targets.end(), "vantrel-invoke"), targets.end())
      << "the README's examples need vantrel-invoke";
  std::vector<std::string> build = {"cmake", "--build", build_dir().string()};
  for (const auto& t : targets) build.insert(build.end(), {"--target", t});
  auto built = run_command(build);
  ASSERT_EQ(built.code, 0) << built.output;

  // Ninja's graph of the targets holds every file they build on, order-only steps included.
  std::vector<std::string> query = {"-t", "graph"};
  query.insert(query.end(), targets.begin(), targets.end());
  auto graph = ninja(query);
  ASSERT_EQ(graph.code, 0) << graph.output;
  std::set<std::string> made;
  const std::regex label(R"re(\[label="([^"]+)"\]$)re");
  for (const auto& line : lines_of(graph.output)) {
    std::smatch m;
    if (std::regex_search(line, m, label)) made.insert(m[1].str());
  }
  std::set<std::string> has_rule;
  for (const auto& line : lines_of(ninja({"-t", "targets", "all"}).output)) {
    has_rule.insert(line.substr(0, line.rfind(':')));
  }
  std::set<std::string> copied = installed_from_build();
  EXPECT_TRUE(copied.count("app/vantrel")) << "no install rule copies the program";
  for (const auto& rel : copied) {
    // Files written when the build is configured (the metainfo) are there without a build.
    if (!has_rule.count(rel)) continue;
    EXPECT_TRUE(made.count(rel)) << rel << " is installed but the run command does not build it";
  }

  // 2. The README's install command, staged.
  TempDir dir;
  const fs::path stage = dir / "stage";
  auto installed = run_command({"cmake", "--install", build_dir().string(), "--prefix", "/usr"}, {},
                               env_with("DESTDIR=" + stage.string()));
  ASSERT_EQ(installed.code, 0) << installed.output;
  EXPECT_EQ(files_under(stage / "usr"), kInstalledFiles);
  const fs::path program = stage / "usr/bin/vantrel";
  EXPECT_LT(fs::file_size(program), 40u << 20) << "the installed program is too large";
  auto sections = run_command({"readelf", "-S", "--wide", program.string()});
  ASSERT_EQ(sections.code, 0) << sections.output;
  for (const char* section : {".debug_info", ".debug_line", ".symtab"}) {
    EXPECT_EQ(sections.output.find(std::string(" ") + section + " "), std::string::npos)
        << "the installed program keeps " << section;
  }

  // 3. The Debian package from the build folder's CPack configuration.
  fs::create_directories(dir / "package");
  auto packed = run_command({"cpack", "-G", "DEB", "--config", (build_dir() / "CPackConfig.cmake").string(), "-B",
                             (dir / "package").string()},
                            dir.path());
  ASSERT_EQ(packed.code, 0) << packed.output;
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(dir / "package")) {
    if (entry.path().extension() == ".deb") deb = entry.path();
  }
  ASSERT_FALSE(deb.empty()) << packed.output;
  auto section = run_command({"dpkg-deb", "--field", deb.string(), "Section"});
  EXPECT_EQ(section.output, "utils\n");

  // lintian: no error and no warning (a missing manual page would be the one allowed, and there
  // is one). Its informational tags pass.
  fs::create_directories(dir / "lintian");
  // Its cache of the program's checks goes into the test's folder (into /tmp, it stays there).
  auto lint = run_command({"lintian", "--no-cfg", deb.string()}, {}, env_with("TMPDIR=" + (dir / "lintian").string()));
  ASSERT_NE(lint.output.find("cannot start"), 0u) << "lintian is needed (bash scripts/install-deps.sh installs it)";
  for (const auto& line : lines_of(lint.output)) {
    bool problem = line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0;
    if (problem && line.find("no-manual-page") == std::string::npos) ADD_FAILURE() << "lintian: " << line;
  }
  EXPECT_EQ(lint.code, 0) << lint.output;
}

// The copyright file: the program's licence, the parts compiled in, the fonts, and every npm
// package of the interface's lockfile by name (those shipped with their licence).
TEST(InstallRoute, CopyrightNamesEveryBundledPartWithItsLicence) {
  ASSERT_TRUE(fs::exists(build_dir() / "doc/copyright")) << "the program's build writes it";
  const std::string copyright = read_file(build_dir() / "doc/copyright");
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
  EXPECT_NE(copyright.find("Files: *\nCopyright: 2026 The Vantrel developers\nLicense: GPL-3+\n"), std::string::npos);
  EXPECT_NE(copyright.find("/usr/share/common-licenses/GPL-3"), std::string::npos);
  for (const char* part : {"Niels Lohmann", "Christopher M. Kohlhoff", "Inter Project Authors",
                           "Barlow Project Authors", "JetBrains Mono Project Authors"}) {
    EXPECT_NE(copyright.find(part), std::string::npos) << part;
  }

  auto lock = parse_json(read_file(source_dir() / "ui/package-lock.json"));
  ASSERT_TRUE(lock.ok());
  std::size_t shipped = 0;
  for (const auto& [key, entry] : (*lock)["packages"].items()) {
    if (key.empty()) continue;
    const std::string name = key.substr(key.rfind("node_modules/") + 13);
    const std::string version = entry.value("version", "");
    SCOPED_TRACE(name);
    if (entry.value("dev", false)) {
      EXPECT_NE(copyright.find(" " + name + " " + version + " ("), std::string::npos) << "a build tool not named";
      continue;
    }
    ++shipped;
    // Its own paragraph, naming its licence in the format's short name.
    std::size_t at = copyright.find("Files: interface/" + name + "/*\n");
    ASSERT_NE(at, std::string::npos) << "no paragraph for a shipped package";
    std::string paragraph = copyright.substr(at, copyright.find("\n\n", at) - at);
    std::string licence = entry.value("license", "");
    static const std::map<std::string, std::string> kShort = {{"MIT", "Expat"},
                                                              {"BSD-3-Clause", "BSD-3-clause"},
                                                              {"0BSD", "0BSD"},
                                                              {"OFL-1.1", "OFL-1.1"},
                                                              {"Apache-2.0", "Apache-2.0"}};
    ASSERT_TRUE(kShort.count(licence)) << licence;
    EXPECT_NE(paragraph.find("\nLicense: " + kShort.at(licence) + "\n"), std::string::npos) << paragraph;
    EXPECT_NE(paragraph.find("Comment: " + name + " " + version + " (npm)"), std::string::npos) << paragraph;
    EXPECT_EQ(paragraph.find("Copyright: the "), std::string::npos) << "its notice's copyright lines were not found";
    // Every licence named has its text (or Debian's copy of it) once.
    EXPECT_NE(copyright.find("\n\nLicense: " + kShort.at(licence) + "\n "), std::string::npos) << licence;
  }
  EXPECT_GE(shipped, 7u);
}

}  // namespace
}  // namespace vantrel::testing
