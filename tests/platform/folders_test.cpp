/*
 * These tests pin down how the program's folders follow from environment variables, how game and
 * replay folders are found on disk, and which leftover files are deleted. Paths taken from
 * variables are compared as text, while the disk searches run on small trees built in a TempDir. A
 * test that depends on the environment puts an EnvGuard in place before it calls the code, as the
 * calls read the variables set at that moment. Most of the trees hold near misses beside the real
 * matches, so a search that takes too much fails as surely as one that finds too little.
 */
#include "core/platform/folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vantrel::platform {
namespace {

using vantrel::testing::TempDir;
using vantrel::testing::write_file;

// Sets environment variables for one test and puts the old values back afterwards.
class EnvGuard {
 public:
  // A value of nullopt unsets the variable. Name each variable once per guard: a second entry for
  // the same name would save the value the first one had just set.
  EnvGuard(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      // Copied into a string before the change below, as setenv and unsetenv may invalidate the
      // pointer getenv returned.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  }
  // Guards may overlap in one scope. They are destroyed in reverse order, so the inner one puts
  // back the outer one's values before the outer one restores the originals.
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  // nullopt stands for a variable that was not set, which is restored by unsetting it and so stays
  // distinct from an empty value.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Folders, DataAndDatabaseFoldersFollowTheEnvironment) {
  struct Case {
    std::optional<std::string> appdata, xdg_data, home;
    std::string data, db;
  };
  // The first row sets all three variables: APPDATA moves the data folder alone, while the
  // database stays under XDG_DATA_HOME.
  const std::vector<Case> cases = {
      {"/r/appdata", "/r/xdg", "/home/u", "/r/appdata/Vantrel", "/r/xdg/app.vantrel.desktop"},
      {std::nullopt, "/r/xdg", "/home/u", "/r/xdg/Vantrel", "/r/xdg/app.vantrel.desktop"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/Vantrel",
       "/home/u/.local/share/app.vantrel.desktop"},
      // Relative or empty values are not taken (no folder under the working folder).
      {"relative", "", "/home/u", "/home/u/.local/share/Vantrel", "/home/u/.local/share/app.vantrel.desktop"},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so each case starts from the original environment.
    EnvGuard env{{"APPDATA", c.appdata}, {"XDG_DATA_HOME", c.xdg_data}, {"HOME", c.home}};
    ASSERT_TRUE(data_dir().ok());
    EXPECT_EQ(data_dir()->string(), c.data);
    EXPECT_EQ(inbox_dir()->string(), c.data + "/inbox");
    EXPECT_EQ(game_data_dir()->string(), c.data + "/game");
    EXPECT_EQ(default_reference_dir()->string(), c.data + "/reference");
    EXPECT_EQ(database_dir()->string(), c.db);
    EXPECT_EQ(database_path()->string(), c.db + "/vantrel.db");
  }
  // With XDG_CONFIG_HOME and USERPROFILE unset, both folders have to come from HOME.
  EnvGuard env{{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", "/home/u"}, {"USERPROFILE", std::nullopt}};
  EXPECT_EQ(config_dir()->string(), "/home/u/.config/vantrel");
  EXPECT_EQ(downloads_dir()->string(), "/home/u/Downloads");
}

TEST(Folders, GameFolderOfReplays) {
  TempDir dir;
  fs::create_directories(dir / "WoT" / "res" / "packages");
  fs::create_directories(dir / "WoT" / "replays");
  fs::create_directories(dir / "Other" / "res");
  // A plain file where the packages folder belongs, so the name alone must not be enough to accept
  // "Other" as a game folder.
  write_file(dir / "Other" / "res" / "packages", "not a folder");
  EXPECT_EQ(game_folder_of_replays(dir / "WoT" / "replays"), dir / "WoT");
  // With a trailing slash, parent_path() would only strip the slash and give "WoT/replays", so
  // this form needs handling of its own.
  EXPECT_EQ(game_folder_of_replays(fs::path((dir / "WoT" / "replays").string() + "/")), dir / "WoT");
  EXPECT_EQ(game_folder_of_replays(dir / "Other" / "replays"), std::nullopt);
  EXPECT_EQ(game_folder_of_replays(dir / "Missing" / "replays"), std::nullopt);
  // Neither of these two has a usable parent: that of "replays" is empty, and "/" is its own
  // parent.
  EXPECT_EQ(game_folder_of_replays("replays"), std::nullopt);
  EXPECT_EQ(game_folder_of_replays("/"), std::nullopt);
}

TEST(Folders, DefaultGameDirsSearchThePrefixesInOrder) {
  TempDir dir;
  const fs::path home = dir / "home";
  const fs::path prefix = dir / "prefix";
  auto make = [](const fs::path& p) {
    fs::create_directories(p);
    return p;
  };
  // Found, in the order expected.
  const fs::path a = make(prefix / "drive_c" / "Games" / "World_of_Tanks_EU" / "replays");
  const fs::path b = make(prefix / "drive_c" / "World_of_Tanks" / "replays");
  make(prefix / "dosdevices");
  make(dir / "ddrive");
  // In a Wine prefix the other drives are links in dosdevices named after their letter; this one
  // leads to a folder outside the prefix.
  fs::create_directory_symlink(dir / "ddrive", prefix / "dosdevices" / "d:");
  // Created through the link, and expected back spelled with "d:" rather than resolved to
  // "ddrive".
  const fs::path c = make(prefix / "dosdevices" / "d:" / "Program Files (x86)" / "World_of_Tanks_EU" / "replays");
  const fs::path d = make(home / ".wine" / "drive_c" / "Games" / "World_of_Tanks" / "replays");
  const fs::path e = make(home / "Games" / "world-of-tanks" / "drive_c" / "Wargaming.net" / "World_of_Tanks_EU" / "replays");
  const fs::path f = make(home / ".local" / "share" / "Steam" / "steamapps" / "common" / "World of Tanks" / "replays");
  // Not found: a file in place of the folder, a Lutris folder without a prefix, another game.
  write_file(prefix / "drive_c" / "World_of_Tanks_EU" / "replays", "file");
  make(home / "Games" / "notaprefix" / "Games" / "World_of_Tanks_EU" / "replays");
  make(prefix / "drive_c" / "Games" / "World_of_Warships" / "replays");
  // The same folder through a second prefix is listed once.
  make(home / ".steam");
  // This link makes f reachable by two paths. The result is expected to carry the .steam spelling,
  // which is why f itself is missing from the list compared below.
  fs::create_directory_symlink(home / ".local" / "share" / "Steam", home / ".steam" / "steam");

  EnvGuard env{{"HOME", home.string()}, {"WINEPREFIX", prefix.string()}};
  // Order matters in this comparison: WINEPREFIX first, its drive_c before d:, then ~/.wine, the
  // prefixes under ~/Games and lastly Steam.
  EXPECT_EQ(default_game_dirs(), (std::vector<fs::path>{a, b, c, d, e, home / ".steam" / "steam" / "steamapps" /
                                                                          "common" / "World of Tanks" / "replays"}));
  (void)f;

  // WINEPREFIX has to be unset as well, or the folders of the first prefix would still be found
  // although HOME now names a folder that was never made.
  EnvGuard none{{"HOME", (dir / "empty").string()}, {"WINEPREFIX", std::nullopt}};
  EXPECT_TRUE(default_game_dirs().empty());
}

TEST(Folders, ExtensionTest) {
  // Only the last path component counts, compared by case, and a leading dot starts a hidden name,
  // not an extension: "/x.old/y" and ".old" both fail.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a.old", true},   {"/x/y/a.b.old", true}, {".old", false}, {"a.OLD", false}, {"a.old.tmp", false},
      {"..", false},     {"old", false},         {"a.", false},   {"/x.old/y", false},
  };
  for (const auto& [p, want] : cases) EXPECT_EQ(has_extension(p, "old"), want) << p;
}

TEST(Folders, ListReplaysTakesExactExtensionOnly) {
  TempDir dir;
  for (const char* name : {"a.wotreplay", "b.WOTREPLAY", ".wotreplay", "c.wotreplay.tmp", "sub/d.wotreplay"})
    write_file(dir / name, "x");
  // The file in "sub" is absent because the listing does not descend into subfolders.
  EXPECT_EQ(list_replays(dir.path()), std::vector<fs::path>{dir / "a.wotreplay"});
  EXPECT_TRUE(list_replays(dir / "missing").empty());
}

TEST(Folders, RemoveOldFilesDeletesOnlyTheProgramsOwnAtTopLevel) {
  TempDir dir;
  const fs::path f = dir / "F";
  const fs::path outside = dir / "outside";
  // Deleted: the program's own leftovers directly in its folder.
  for (const char* name : {"vantrel.old", "vantrel-0.52.old"}) write_file(f / name, "x");
  // Kept: other programs' and the user's files, subfolders, exact-extension misses.
  for (const char* name : {"other.old", "x.old", "sub/vantrel.old", "1/2/vantrel.old", "vantrel.OLD", "vantrel.old.tmp",
                           ".old", "keep.txt", "vantrel"})
    write_file(f / name, "x");
  write_file(outside / "vantrel.old", "x");
  // A folder and a link whose names would match: only regular files may go, and neither the link
  // nor its target may be touched.
  fs::create_directories(f / "vantrel-dir.old");
  fs::create_symlink(outside / "vantrel.old", f / "vantrel-link.old");

  // The returned list holds failures, not deletions, so entries that are skipped on purpose must
  // not appear in it.
  EXPECT_TRUE(remove_old_files(f, "vantrel").empty());

  EXPECT_FALSE(fs::exists(f / "vantrel.old"));
  EXPECT_FALSE(fs::exists(f / "vantrel-0.52.old"));
  for (const char* name : {"other.old", "x.old", "sub/vantrel.old", "1/2/vantrel.old", "vantrel.OLD", "vantrel.old.tmp",
                           ".old", "keep.txt", "vantrel"})
    EXPECT_TRUE(fs::exists(f / name)) << name;
  EXPECT_TRUE(fs::is_directory(f / "vantrel-dir.old"));
  EXPECT_TRUE(fs::is_symlink(f / "vantrel-link.old"));
  EXPECT_TRUE(fs::exists(outside / "vantrel.old"));
  EXPECT_TRUE(remove_old_files(dir / "missing", "vantrel").empty());  // nothing to list: no effect, no failure
  // Put back because the first call deleted it; without it the next check would have nothing to
  // lose.
  write_file(f / "vantrel.old", "x");
  EXPECT_TRUE(remove_old_files(f, "").empty());  // no name: nothing matches
  EXPECT_TRUE(fs::exists(f / "vantrel.old"));
}

TEST(Folders, RemoveOldFilesReportsWhatItCouldNotDelete) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may delete from a read-only folder";
  TempDir dir;
  const fs::path f = dir / "F";
  write_file(f / "vantrel.old", "x");
  // Read and execute still let the folder be listed and its entries examined, but deleting an
  // entry needs write permission on the folder.
  fs::permissions(f, fs::perms::owner_read | fs::perms::owner_exec);
  auto failures = remove_old_files(f, "vantrel");
  // Restored before the first ASSERT, which would leave the function on failure and keep the
  // folder read-only, so that its content could not be removed.
  fs::permissions(f, fs::perms::owner_all);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find((f / "vantrel.old").string()), std::string::npos) << failures[0];
  EXPECT_TRUE(fs::exists(f / "vantrel.old"));
}

}  // namespace
}  // namespace vantrel::platform
