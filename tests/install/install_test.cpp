// `cmake --install` into a temporary prefix: exactly the program and its desktop files, which the
// desktop's own validators accept, icons of their sizes that show the drawing, the same files
// under DESTDIR, a clear failure for a prefix that cannot be written, and a build folder that
// installing leaves as it was.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "app/context.h"
#include "tests/install/command.h"
#include "tests/install/installed_files.h"
#include "tests/support/desktop_entry.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;

// Size and modification time of every file of the build folder, except what ctest and the other
// tests write there while they run (the install route's run-command build adds to Ninja's log),
// and the install manifest that `cmake --install` always writes.
std::map<std::string, std::tuple<std::uintmax_t, fs::file_time_type>> build_tree_state() {
  std::map<std::string, std::tuple<std::uintmax_t, fs::file_time_type>> state;
  for (const auto& rel : files_under(build_dir())) {
    if (rel.rfind("Testing/", 0) == 0 || rel.rfind("test-artifacts/", 0) == 0 ||
        rel.rfind("install_manifest", 0) == 0 || rel == ".ninja_log") {
      continue;
    }
    std::error_code ec;
    fs::path p = build_dir() / rel;
    auto size = fs::is_regular_file(p, ec) ? fs::file_size(p, ec) : 0;
    state[rel] = {size, fs::last_write_time(p, ec)};
  }
  return state;
}

CommandResult install_into(const fs::path& prefix, const std::optional<std::string>& destdir = std::nullopt) {
  std::vector<std::string> argv = {"cmake", "--install", build_dir().string(), "--prefix", prefix.string()};
  if (!destdir) return run_command(argv);
  return run_command(argv, {}, env_with("DESTDIR=" + *destdir));
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Install : public ::testing::Test {
 protected:
  // One install for the whole suite; the build folder's state is taken around it.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    before_ = new auto(build_tree_state());
    result_ = new CommandResult(install_into(prefix()));
    after_ = new auto(build_tree_state());
  }
  static void TearDownTestSuite() {
    delete after_;
    delete result_;
    delete before_;
    delete dir_;
  }
  void SetUp() override { ASSERT_EQ(result_->code, 0) << result_->output; }
  static fs::path prefix() { return dir_->path() / "prefix"; }

  static TempDir* dir_;
  static CommandResult* result_;
  static std::map<std::string, std::tuple<std::uintmax_t, fs::file_time_type>>* before_;
  static std::map<std::string, std::tuple<std::uintmax_t, fs::file_time_type>>* after_;
};
TempDir* Install::dir_ = nullptr;
CommandResult* Install::result_ = nullptr;
std::map<std::string, std::tuple<std::uintmax_t, fs::file_time_type>>* Install::before_ = nullptr;
std::map<std::string, std::tuple<std::uintmax_t, fs::file_time_type>>* Install::after_ = nullptr;

TEST_F(Install, PutsExactlyTheProgramAndItsDesktopFilesAndLeavesTheBuildFolder) {
  EXPECT_EQ(files_under(prefix()), kInstalledFiles);
  struct stat st {};
  ASSERT_EQ(stat((prefix() / "bin/vantrel").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & S_IXOTH)) << "the program is not executable by everyone";

  ASSERT_FALSE(before_->empty());
  for (const auto& [rel, state] : *before_) {
    auto it = after_->find(rel);
    if (it == after_->end()) {
      ADD_FAILURE() << "installing removed " << rel;
    } else if (it->second != state) {
      ADD_FAILURE() << "installing changed " << rel;
    }
  }
  for (const auto& [rel, state] : *after_) {
    if (!before_->count(rel)) ADD_FAILURE() << "installing wrote " << rel;
  }
}

TEST_F(Install, DesktopValidatorsAcceptTheEntryAndTheMetainfo) {
  fs::path entry = prefix() / "share/applications/app.vantrel.desktop";
  auto desktop = run_command({"desktop-file-validate", entry.string()});
  EXPECT_EQ(desktop.code, 0) << desktop.output;
  // One main category, so that no menu lists it twice: not even a hint.
  EXPECT_EQ(desktop.output, "") << desktop.output;

  fs::path metainfo = prefix() / "share/metainfo/app.vantrel.desktop.metainfo.xml";
  auto appstream = run_command({"appstreamcli", "validate", "--no-net", "--explain", metainfo.string()});
  EXPECT_EQ(appstream.code, 0) << appstream.output;
}

// The entry, the icon, the metainfo and the program name one another: a renamed file or a
// version that moved on in one place only breaks the menu or the software centre.
TEST_F(Install, EntryIconAndMetainfoNameOneAnother) {
  app::AppContext identity = app::make_context();
  auto entry = read_desktop_entry(prefix() / "share/applications/app.vantrel.desktop");
  EXPECT_EQ(entry["Name"], identity.product_name);
  EXPECT_TRUE(fs::exists(prefix() / "bin" / entry["Exec"])) << "Exec=" << entry["Exec"];
  EXPECT_EQ(entry["Icon"], identity.identifier);
  EXPECT_TRUE(fs::exists(prefix() / "share/icons/hicolor/scalable/apps" / (entry["Icon"] + ".svg")));
  EXPECT_EQ(entry["StartupWMClass"], identity.identifier);
  EXPECT_EQ(entry["Categories"], "Utility;");
  EXPECT_NE(entry["Keywords"].find("World of Tanks;"), std::string::npos) << entry["Keywords"];

  std::string metainfo = read_text(prefix() / "share/metainfo/app.vantrel.desktop.metainfo.xml");
  EXPECT_NE(metainfo.find("<id>" + identity.identifier + "</id>"), std::string::npos);
  EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">app.vantrel.desktop</launchable>"), std::string::npos);
  EXPECT_NE(metainfo.find("<release version=\"" + identity.version + "\""), std::string::npos);
  EXPECT_NE(metainfo.find("<project_license>GPL-3.0-or-later</project_license>"), std::string::npos);
  EXPECT_NE(metainfo.find("<category>Utility</category>"), std::string::npos);
  EXPECT_EQ(metainfo.find("<category>Game</category>"), std::string::npos);
  EXPECT_EQ(metainfo.find('@'), std::string::npos) << "a placeholder was left unfilled";
  // No address that does not exist: no home page, no screenshot on one.
  EXPECT_EQ(metainfo.find("http"), std::string::npos) << metainfo;
}

// Rendered at build time from the SVG: each PNG has its size and shows the drawing (a dark
// square filling most of it with the amber "V"), not an empty canvas.
TEST_F(Install, IconsHaveTheirSizesAndShowTheDrawing) {
  for (int size : {48, 128, 256}) {
    SCOPED_TRACE(size);
    std::string dim = std::to_string(size);
    fs::path file = prefix() / ("share/icons/hicolor/" + dim + "x" + dim + "/apps/app.vantrel.desktop.png");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str())) << image.message;
    EXPECT_EQ(image.width, static_cast<png_uint_32>(size));
    EXPECT_EQ(image.height, static_cast<png_uint_32>(size));
    image.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
    std::size_t opaque = 0, amber = 0, count = pixels.size() / 4;
    for (std::size_t i = 0; i < count; ++i) {
      const png_byte* p = &pixels[i * 4];
      if (p[3] < 250) continue;
      ++opaque;
      if (p[0] > 200 && p[1] > 120 && p[1] < 220 && p[2] < 120) ++amber;
    }
    EXPECT_GT(opaque, count * 6 / 10);
    EXPECT_GT(amber, count / 20);
    // The corners of the rounded square stay transparent.
    EXPECT_EQ(pixels[3], 0);
  }
}

TEST(InstallStaged, PutsTheSameFilesUnderDestdir) {
  TempDir dir;
  auto staged = install_into("/usr", (dir / "stage").string());
  ASSERT_EQ(staged.code, 0) << staged.output;
  EXPECT_EQ(files_under(dir / "stage/usr"), kInstalledFiles);
  EXPECT_EQ(files_under(dir / "stage").size(), kInstalledFiles.size()) << "something landed outside the prefix";
}

TEST(InstallRefused, PrefixThatCannotBeWrittenFailsWithAMessageNamingIt) {
  TempDir dir;
  std::ofstream(dir / "file") << "not a folder";
  fs::create_directories(dir / "locked");
  chmod((dir / "locked").c_str(), 0555);
  struct Case {
    const char* what;
    fs::path prefix;
    bool applies;
  } cases[] = {
      {"a prefix below a file", dir / "file" / "prefix", true},
      // Write bits do not hold back root.
      {"a prefix in a read-only folder", dir / "locked" / "prefix", geteuid() != 0},
  };
  for (const auto& c : cases) {
    if (!c.applies) continue;
    SCOPED_TRACE(c.what);
    auto refused = install_into(c.prefix);
    EXPECT_NE(refused.code, 0);
    EXPECT_NE(refused.output.find("Cannot install Vantrel into \"" + c.prefix.string() + "\""), std::string::npos)
        << refused.output;
    EXPECT_FALSE(fs::exists(c.prefix / "bin"));
  }
  EXPECT_EQ(read_text(dir / "file"), "not a folder");
  chmod((dir / "locked").c_str(), 0755);
}

}  // namespace
}  // namespace vantrel::testing
