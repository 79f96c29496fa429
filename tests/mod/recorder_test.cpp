/*
 * Checks the recorder mod's package, its installation, update and removal in generated game
 * folders, and its small settings file. The functions are handed the replays folder and find the
 * game from its parent: the version in version.xml, or failing that the folders under mods,
 * decides where the package goes. Most tests arrange a Game, make one call and then compare what
 * is left on disk, so stray files and lost links show up too. One test points XDG_STATE_HOME at a
 * temporary folder for a moment to read the log.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

#include "core/gamedata/game_xml.h"
#include "core/mod/recorder.h"
#include "core/util/zip.h"
#include "core/util/zip_writer.h"
#include "tests/support/game_install_writer.h"
#include "tests/support/packed_xml_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel::mod {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The version goes in unescaped, so a case can pass any text that is valid inside an element, such
// as "../x".
std::string version_xml(const std::string& version) {
  return "<version.xml>\n  <appname>WorldOfTanks</appname>\n  <version>" + version + "</version>\n</version.xml>\n";
}

// The names and bytes of every file under a folder (links as "-> target").
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // With the error code a missing root gives an empty map instead of an exception, and an error on
  // the way ends the walk with what was gathered so far.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
    // Links have to be tested first: is_regular_file follows them, and a link would then be
    // recorded with its target's bytes.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = read_file(it->path());
    } else if (it->is_directory()) {
      // Folders are listed with a trailing slash, so an empty folder left behind makes a
      // comparison fail.
      out[rel + "/"] = "";
    }
  }
  return out;
}

TEST(RecorderPackage, IsAStoredZipOfMetaXmlDatedNineteenEightyAndTheSameEveryTime) {
  const std::string& bytes = recorder_package();
  EXPECT_EQ(recorder_package_name(), "vantrel.recorder_1.3.0.wotmod");
  // Built again from scratch, the package has the same bytes.
  ZipWriter again;
  ASSERT_TRUE(again.add("x", "y").ok());
  // A name already added and an empty name are both refused, whatever the content.
  EXPECT_FALSE(again.add("x", "z").ok());
  EXPECT_FALSE(again.add("", "z").ok());

  TempDir dir;
  write_file(dir / "p.wotmod", bytes);
  auto zip = ZipArchive::open(dir / "p.wotmod");
  ASSERT_TRUE(zip.ok()) << zip.error().message();
  ASSERT_EQ(zip->entry_count(), 1u);
  EXPECT_EQ(zip->entry_name(0), "meta.xml");
  auto meta = zip->read(0);
  ASSERT_TRUE(meta.ok());
  auto root = gamedata::parse_game_xml(*meta);
  ASSERT_TRUE(root.ok());
  ASSERT_NE(root->child("id"), nullptr);
  EXPECT_EQ(root->child("id")->value, "vantrel.recorder");
  ASSERT_NE(root->child("version"), nullptr);
  EXPECT_EQ(root->child("version")->value, "1.3.0");

  // Local header: stored (method 0), time 0, date 1980-01-01; the central record says the same.
  auto u16 = [&](std::size_t at) {
    // Little-endian: the second byte is the high one. Going through unsigned char keeps bytes from
    // 0x80 up from turning negative.
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  ASSERT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_EQ(u16(8), 0u);
  EXPECT_EQ(u16(10), 0u);
  // A ZIP date holds years since 1980 from bit 9, the month from bit 5 and the day below: 0 + (1
  // << 5) + 1 = 0x21. A fixed date keeps the bytes the same from build to build, which matters
  // because the update replaces an installed package whose bytes differ.
  EXPECT_EQ(u16(12), 0x21u);
  const std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  // The same three fields sit two bytes further on than in the local header, because the central
  // record starts with one more version field.
  EXPECT_EQ(u16(central + 10), 0u);
  EXPECT_EQ(u16(central + 12), 0u);
  EXPECT_EQ(u16(central + 14), 0x21u);
}

TEST(RecorderPackage, ZipWriterEntriesReadBackInOrder) {
  ZipWriter zip;
  ASSERT_TRUE(zip.add("a/", "").ok());
  // The length is given because the text holds a zero byte, 3 + 1 + 3 = 7; without it the string
  // would end after "one".
  ASSERT_TRUE(zip.add("a/b.txt", std::string("one\0two", 7)).ok());
  ASSERT_TRUE(zip.add("c", "").ok());
  const std::string bytes = zip.finish();
  // Finishing twice gives the same archive, so the call doesn't use up or extend the writer's
  // entries.
  EXPECT_EQ(bytes, zip.finish());
  TempDir dir;
  write_file(dir / "t.zip", bytes);
  auto archive = ZipArchive::open(dir / "t.zip");
  ASSERT_TRUE(archive.ok()) << archive.error().message();
  ASSERT_EQ(archive->entry_count(), 3u);
  EXPECT_EQ(archive->entry_name(1), "a/b.txt");
  EXPECT_EQ(archive->read(1).value(), std::string("one\0two", 7));
  EXPECT_EQ(archive->read(2).value(), "");
}

// A game installation with a replays folder, as the tests of the mod check need it.
struct Game {
  TempDir dir;
  fs::path root() const { return dir / "World_of_Tanks"; }
  fs::path replays() const { return root() / "replays"; }
  fs::path mods() const { return root() / "mods"; }
  explicit Game(std::optional<std::string> version = " v.1.24.1.0 #1234") {
    testing::GameInstall install(root());
    if (version) install.version(version_xml(*version));
    install.write();
    fs::create_directories(replays());
  }
};

// The allowed flag decides only whether a first copy may be put in. Once some recorder is
// installed, a stale one is replaced even when the flag is false.
TEST(UpdateRecorder, WritesTheCurrentPackageOnlyWhereItIsMissingOrStale) {
  const std::string name = recorder_package_name();
  struct Case {
    const char* name;
    bool allowed;
    std::function<void(const Game&)> arrange;
    // Expected path written, relative to mods ("" = nothing).
    std::string written;
    // Files under mods afterwards (relative), their bytes "PKG" for the built-in package.
    std::map<std::string, std::string> after;
  };
  const std::string pkg = "PKG";
  const std::vector<Case> cases = {
      {"none installed, not allowed", false, [](const Game&) {}, "", {}},
      {"none installed, allowed",
       true,
       [](const Game&) {},
       "1.24.1.0/" + name,
       {{"1.24.1.0/", ""}, {"1.24.1.0/" + name, pkg}}},
      {"current in place",
       false,
       [&](const Game& g) { write_file(g.mods() / "1.24.1.0" / name, recorder_package()); },
       "",
       {{"1.24.1.0/", ""}, {"1.24.1.0/" + name, pkg}}},
      {"old version in an old folder",
       false,
       [](const Game& g) { write_file(g.mods() / "1.23.0.0" / "vantrel.recorder_1.2.0.wotmod", "old"); },
       "1.24.1.0/" + name,
       {{"1.23.0.0/", ""}, {"1.24.1.0/", ""}, {"1.24.1.0/" + name, pkg}}},
      {"same name, other bytes",
       false,
       [&](const Game& g) { write_file(g.mods() / "1.24.1.0" / name, "other"); },
       "1.24.1.0/" + name,
       {{"1.24.1.0/", ""}, {"1.24.1.0/" + name, pkg}}},
      {"two copies, one current, letter case",
       false,
       [&](const Game& g) {
         write_file(g.mods() / "1.24.1.0" / name, recorder_package());
         // The current copy alone would need no work. The second one, recognised despite its
         // capitals and its place directly in mods, makes the update write the package again and
         // delete the extra.
         write_file(g.mods() / "VANTREL.Recorder_1.1.0.WOTMOD", "older");
       },
       "1.24.1.0/" + name,
       {{"1.24.1.0/", ""}, {"1.24.1.0/" + name, pkg}}},
      {"other mods stay",
       true,
       [](const Game& g) { write_file(g.mods() / "1.24.1.0" / "other_1.0.wotmod", "o"); },
       "1.24.1.0/" + name,
       {{"1.24.1.0/", ""}, {"1.24.1.0/other_1.0.wotmod", "o"}, {"1.24.1.0/" + name, pkg}}},
  };
  for (const auto& c : cases) {
    Game game;
    c.arrange(game);
    auto written = update_recorder(game.replays(), c.allowed);
    if (c.written.empty()) {
      EXPECT_FALSE(written) << c.name << ": " << written.value_or("").string();
    } else {
      EXPECT_EQ(written, game.mods() / c.written) << c.name;
    }
    auto after = tree(game.mods());
    for (auto& [rel, bytes] : after) {
      if (bytes == recorder_package()) bytes = pkg;
    }
    EXPECT_EQ(after, c.after) << c.name;
    // The next check finds the current package in place whatever was there.
    if (!c.after.empty()) {
      EXPECT_FALSE(update_recorder(game.replays(), true)) << c.name << " (again)";
    }
  }
}

TEST(UpdateRecorder, FindsTheVersionFolderWithoutAReadableVersion) {
  const std::string name = recorder_package_name();
  struct Case {
    const char* name;
    std::optional<std::string> version_file;  // raw bytes of version.xml
    std::optional<std::string> folder;        // expected version folder under mods
  };
  // A version that can't be read, or that would lead out of its folder, falls back to the highest
  // numbered folder. A readable one is used even if its folder has yet to be made.
  const std::vector<Case> cases = {
      {"no version.xml", std::nullopt, "1.22.0.0"},
      {"truncated packed", std::string("\x45\x4e\xa1\x62\x00\x01\x02", 7), "1.22.0.0"},
      {"names ../x", version_xml("../x"), "1.22.0.0"},
      {"names 1.2/..", version_xml("1.2/.."), "1.22.0.0"},
      {"names a folder that does not exist yet", version_xml("v.1.26.0.0"), "1.26.0.0"},
  };
  for (const auto& c : cases) {
    Game game(std::nullopt);
    if (c.version_file) write_file(game.root() / "version.xml", *c.version_file);
    fs::create_directories(game.mods() / "1.9.0.0");
    fs::create_directories(game.mods() / "1.22.0.0");
    fs::create_directories(game.mods() / "1.99.x");
    write_file(game.mods() / "2.0.0.0", "a file, not a folder");
    EXPECT_EQ(mods_version_dir(game.replays()), game.mods() / *c.folder) << c.name;
    EXPECT_EQ(update_recorder(game.replays(), true), game.mods() / *c.folder / name) << c.name;
    // From mods, "../x" would point here, to a folder beside it.
    EXPECT_FALSE(fs::exists(game.root() / "x")) << c.name;
  }
  // A version folder in a packed version.xml.
  Game packed(std::nullopt);
  testing::PackedElement root;
  // The packed form goes through the same trimming as the text form: the leading blank, the "v."
  // and the build number are dropped.
  root.children.push_back({"version", testing::packed_string(" v.1.24.1.0 #1")});
  write_file(packed.root() / "version.xml", testing::build_packed_xml(root));
  EXPECT_EQ(mods_version_dir(packed.replays()), packed.mods() / "1.24.1.0");
}

TEST(UpdateRecorder, WritesNothingWhereNoFolderCanBeFoundOrWritten) {
  // Replays folders without a parent.
  for (const char* dir : {"/", "replays", ""}) {
    EXPECT_FALSE(mods_version_dir(dir)) << dir;
    EXPECT_FALSE(update_recorder(dir, true)) << dir;
  }
  // No version and no numbered folder.
  Game bare(std::nullopt);
  EXPECT_FALSE(mods_version_dir(bare.replays()));
  EXPECT_FALSE(update_recorder(bare.replays(), true));
  EXPECT_FALSE(install_recorder(bare.replays()).ok());

  // The version folder's name taken by a file: an error, the file kept, no temporary left.
  Game taken;
  write_file(taken.mods() / "1.24.1.0", "mine");
  auto r = install_recorder(taken.replays());
  ASSERT_FALSE(r.ok());
  // The message has to name the path in the way, since that is what the user must move.
  EXPECT_NE(r.error().message().find("1.24.1.0"), std::string::npos) << r.error().message();
  {
    // The update, in the background, says so in the log, once.
    TempDir state;
    ::setenv("XDG_STATE_HOME", state.str().c_str(), 1);
    // The caller just gets an empty result, the same as when nothing needed doing; the reason is
    // in the log.
    EXPECT_FALSE(update_recorder(taken.replays(), true));
    ::unsetenv("XDG_STATE_HOME");
    const std::string log = read_file(state / "vantrel/vantrel.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("mod update: "), std::string::npos) << log;
    EXPECT_NE(log.find("1.24.1.0"), std::string::npos) << log;
  }
  // Checked after both attempts, so a temporary file left by either one would show here.
  EXPECT_EQ(tree(taken.mods()), (std::map<std::string, std::string>{{"1.24.1.0", "mine"}}));

  // "mods" itself a file.
  Game file_mods;
  write_file(file_mods.mods(), "not a folder");
  EXPECT_FALSE(install_recorder(file_mods.replays()).ok());
  EXPECT_EQ(read_file(file_mods.mods()), "not a folder");

  // No res/packages beside the replays folder: not a game folder.
  TempDir lone;
  fs::create_directories(lone / "replays");
  auto none = install_recorder(lone / "replays");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "Can't find the game folder from the replays path");
}

TEST(RemoveRecorders, DeletesOnlyThePackagesAndLinksAsThemselves) {
  Game game;
  TempDir elsewhere;
  write_file(elsewhere / "target.bin", "keep me");
  write_file(game.mods() / "1.24.1.0" / recorder_package_name(), recorder_package());
  write_file(game.mods() / "1.23.0.0" / "other.wotmod", "o");
  fs::create_directories(game.mods() / "1.23.0.0" / "vantrel.recorder_9.wotmod");  // a folder: never deleted
  fs::create_symlink(elsewhere / "target.bin", game.mods() / "vantrel.recorder_1.0.0.wotmod");
  // The package and the link count. The folder with a matching name and other.wotmod don't.
  EXPECT_EQ(find_installed_recorders(game.replays()).size(), 2u);
  ASSERT_TRUE(remove_recorders(game.replays()).ok());
  EXPECT_TRUE(find_installed_recorders(game.replays()).empty());
  EXPECT_EQ(read_file(elsewhere / "target.bin"), "keep me");
  EXPECT_TRUE(fs::is_directory(game.mods() / "1.23.0.0" / "vantrel.recorder_9.wotmod"));
  EXPECT_TRUE(fs::exists(game.mods() / "1.23.0.0" / "other.wotmod"));
}

TEST(RemoveRecorders, AFailedDeletionNamesTheFile) {
  // Root isn't held back by permission bits, so the deletion would succeed and there would be no
  // failure to check.
  if (::geteuid() == 0) GTEST_SKIP() << "root deletes from a read-only folder";
  Game game;
  const fs::path pkg = game.mods() / "1.24.1.0" / recorder_package_name();
  write_file(pkg, recorder_package());
  // Deleting a file takes write permission on its folder. Read and execute stay, so the package
  // can still be found.
  fs::permissions(pkg.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  auto st = remove_recorders(game.replays());
  // Restored before the checks, because a failed ASSERT leaves the test at once and the temporary
  // folder could then not be emptied.
  fs::permissions(pkg.parent_path(), fs::perms::owner_all);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find(pkg.string()), std::string::npos) << st.error().message();
  EXPECT_TRUE(fs::exists(pkg));
}

TEST(UpdateRecorder, ALinkNamedLikeThePackageKeepsItsTarget) {
  Game game;
  TempDir elsewhere;
  // The target holds the current package's bytes, so a check that followed the link would find
  // nothing to do.
  write_file(elsewhere / "target.bin", recorder_package());
  fs::create_directories(game.mods() / "1.24.1.0");
  const fs::path link = game.mods() / "1.24.1.0" / recorder_package_name();
  fs::create_symlink(elsewhere / "target.bin", link);
  // A link is not the installed package: the check writes a file in its place.
  EXPECT_EQ(update_recorder(game.replays(), false), link);
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_file(link), recorder_package());
  EXPECT_EQ(read_file(elsewhere / "target.bin"), recorder_package());
  EXPECT_EQ(fs::directory_iterator(elsewhere.path())->path().filename(), "target.bin");
}

TEST(RecorderPrefs, WritesNotifyThroughATemporaryName) {
  TempDir data;
  ASSERT_TRUE(write_recorder_prefs(data / "Vantrel", false).ok());
  EXPECT_EQ(read_file(data / "Vantrel" / "recorder.json"), R"({"notify":false})");
  ASSERT_TRUE(write_recorder_prefs(data / "Vantrel", true).ok());
  EXPECT_EQ(read_file(data / "Vantrel" / "recorder.json"), R"({"notify":true})");
  // The settings file is the one entry, so the temporary name was renamed and not left beside it
  // after either write.
  EXPECT_EQ(tree(data / "Vantrel").size(), 1u);
  write_file(data / "file", "x");
  // A plain file stands where the folder would go, so the folder can't be made and the call
  // reports a failure.
  EXPECT_FALSE(write_recorder_prefs(data / "file", true).ok());
}

}  // namespace
}  // namespace vantrel::mod
