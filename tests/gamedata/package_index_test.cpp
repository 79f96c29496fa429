// The package index and read_game_file: keys, loose files, package order, the neighbouring-name
// fallback, the not-found hints, refused paths and the process-wide caches.
#include "core/gamedata/game_files.h"
#include "core/gamedata/package_index.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantrel::gamedata {
namespace {

using testing::TempDir;
using testing::write_file;
using testing::write_zip;
using testing::ZipEntry;

std::filesystem::path packages_dir(const TempDir& game) { return game.path() / "res" / "packages"; }

// Uses EXPECT and returns an empty string on failure, since ASSERT macros work only in functions
// returning void. The caller's comparison then fails as well and shows which content was wanted.
std::string read_ok(const TempDir& game, std::string_view path) {
  auto bytes = read_game_file(game.path(), path);
  EXPECT_TRUE(bytes.ok()) << path << ": " << (bytes.ok() ? "" : bytes.error().to_string());
  return bytes.ok() ? *bytes : std::string();
}

// Gives a fixed text for success, so a comparison with an expected message fails readably instead
// of asking a good result for its error.
std::string index_error_of(const Result<std::string>& r) { return r.ok() ? "(no error)" : r.error().message(); }

TEST(PackageIndex, KeysIgnoreCaseAndSeparatorForStoredAndDeflatedEntries) {
  TempDir game;
  // The flag chooses deflate when true. With false the bytes are stored as they are, which the
  // damaged-entry test below relies on.
  write_zip(packages_dir(game) / "vehicles.pkg",
            {{"Vehicles\\A\\B\\Hull.MODEL", "hull bytes", false},
             {"vehicles/a/b/turret.visual_processed", std::string(5000, 'v'), true},
             {"scripts/item_defs/vehicles/germany/list.xml", "<list/>", true},
             {"gui/ignored.png", "not indexed", false}});
  // All these spellings reduce to one key, lower case with forward slashes, whether the package or
  // the caller used backslashes and capitals.
  EXPECT_EQ(read_ok(game, "vehicles/a/b/hull.model"), "hull bytes");
  EXPECT_EQ(read_ok(game, "Vehicles\\A\\B\\Hull.MODEL"), "hull bytes");
  EXPECT_EQ(read_ok(game, "VEHICLES/A/B/TURRET.visual_processed"), std::string(5000, 'v'));
  EXPECT_EQ(read_ok(game, "scripts/item_defs/vehicles/germany/list.xml"), "<list/>");

  auto index = load_package_index(game.path());
  ASSERT_TRUE(index.ok());
  EXPECT_EQ((*index)->size(), 3u);  // the png is filtered out
  // Keys in the index are already normalised, so direct lookups must use the lower-case,
  // forward-slash form.
  EXPECT_TRUE((*index)->contains("vehicles/a/b/hull.model"));
  EXPECT_FALSE((*index)->contains("gui/ignored.png"));
}

TEST(PackageIndex, EntryFilterKeepsWhatTheProgramReads) {
  // Keys are given in normalised form. The rows show that neither folder nor extension decides
  // alone: .bin is kept under vehicles but not under spaces, and .xml under item_defs is kept even
  // with another leading folder.
  struct Case {
    const char* key;
    bool kept;
  } cases[] = {
      {"scripts/item_defs/vehicles/ussr/list.xml", true},
      {"scripts/item_defs/vehicles/ussr/list.txt", false},
      {"scripts/arena_defs/01_karelia.xml", true},
      {"x/item_defs/vehicles/common/equipments.xml", true},
      {"scripts/item_defs/dyn_components_groups.xml", true},
      {"text/lc_messages/arenas.mo", true},
      {"text/lc_messages/arenas.po", false},
      {"vehicles/a/tank/track.dds", true},
      {"vehicles/a/tank/collision_client/hull.bin", true},
      {"vehicles/a/tank/hull.primitives_processed", true},
      {"vehicles/a/tank/hull.visual", true},
      {"vehicles/a/tank/hull.txt", false},
      {"spaces/alpha/space.bin", false},
  };
  for (const auto& c : cases) EXPECT_EQ(keep_in_package_index(c.key), c.kept) << c.key;
}

TEST(PackageIndex, LooseFileShadowsThePackagedCopyAndNeedsNoPackages) {
  TempDir game;
  write_zip(packages_dir(game) / "a.pkg", {{"text/lc_messages/x.mo", "packaged", false}});
  write_file(game / "res/text/lc_messages/x.mo", "loose");
  EXPECT_EQ(read_ok(game, "text/lc_messages/x.mo"), "loose");
  // Backslashes are converted before the loose file is looked for, so this reaches the same file
  // on disk.
  EXPECT_EQ(read_ok(game, "text\\lc_messages\\x.mo"), "loose");

  // A loose file is found without needing the packages folder. Only the second read, which has no
  // loose file, has to consult the packages and so reports that the folder is missing.
  TempDir bare;  // no packages folder at all
  write_file(bare / "res/vehicles/a/b/hull.model", "only loose");
  EXPECT_EQ(read_ok(bare, "vehicles/a/b/hull.model"), "only loose");
  auto missing = read_game_file(bare.path(), "vehicles/a/b/turret.model");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "no packages folder at " + (bare.path() / "res" / "packages").string());
}

TEST(PackageIndex, FirstPackageInPathOrderWinsAndTheWalkStopsTwoLevelsDown) {
  TempDir game;
  // Order follows the path, not the time of writing or the depth: a/z.pkg sorts before b.pkg
  // because "a" comes before "b".
  write_zip(packages_dir(game) / "b.pkg", {{"text/a.mo", "from b", false}});
  write_zip(packages_dir(game) / "a" / "z.pkg", {{"text/a.mo", "from a/z", false}});
  // The extension is matched in any case here, unlike in PackageFileListing, which takes lower
  // case only.
  write_zip(packages_dir(game) / "sub" / "old.PKG", {{"text/old.mo", "old", false}});
  // l1/l2 is two folders below packages and is still walked, while l3 is the third level and is
  // not.
  write_zip(packages_dir(game) / "l1" / "l2" / "two.pkg", {{"text/two.mo", "two", false}});
  write_zip(packages_dir(game) / "l1" / "l2" / "l3" / "three.pkg", {{"text/three.mo", "three", false}});
  // A file named just ".pkg" has no extension in std::filesystem terms, so it is not taken as a
  // package.
  write_zip(packages_dir(game) / ".pkg", {{"text/dot.mo", "dot", false}});
  // An unreadable archive among the packages must not stop the others from being indexed.
  write_file(packages_dir(game) / "broken.pkg", "not a zip archive");

  EXPECT_EQ(read_ok(game, "text/a.mo"), "from a/z");
  EXPECT_EQ(read_ok(game, "text/old.mo"), "old");
  EXPECT_EQ(read_ok(game, "text/two.mo"), "two");
  EXPECT_FALSE(read_game_file(game.path(), "text/three.mo").ok());
  EXPECT_FALSE(read_game_file(game.path(), "text/dot.mo").ok());
}

TEST(PackageIndex, MissingModelFallsBackToTheSameNameNearby) {
  TempDir game;
  write_zip(packages_dir(game) / "a.pkg", {{"vehicles/a/b/hull.model", "plain", false},
                                           {"vehicles/a/b/y/collision/hull.model", "collision", false},
                                           {"vehicles/a/b/y/z/w/hull.model", "longer", false}});
  // Nothing exists in folder x, so the search widens to its parent vehicles/a/b. The copy under a
  // collision folder is preferred there, even over the shorter path directly in the parent.
  EXPECT_EQ(read_ok(game, "vehicles/a/b/x/hull.model"), "collision");

  TempDir other;
  write_zip(packages_dir(other) / "a.pkg",
            {{"vehicles/a/b/hull.model", "plain", false}, {"vehicles/a/b/y/z/hull.model", "longer", false}});
  // With no collision copy, the one directly in the parent folder wins over the one two folders
  // deeper. The mixed-case request shows that the fallback works on the normalised key.
  EXPECT_EQ(read_ok(other, "Vehicles/A/B/X/Hull.model"), "plain");
}

// The vehicle definitions' folder holds every nation: the same name nearby is looked for in the
// nation's own folder only.
TEST(PackageIndex, AMissingVehicleDefinitionStaysWithinItsNation) {
  TempDir game;
  write_zip(packages_dir(game) / "a.pkg", {{"scripts/item_defs/vehicles/germany/list.xml", "germany", false},
                                           {"scripts/item_defs/vehicles/usa/old/a1.xml", "usa old", false}});
  // germany/list.xml has the right file name, but returning it would hand the caller another
  // nation's list. The hint still covers the whole vehicles folder, so both nations appear in it.
  EXPECT_EQ(index_error_of(read_game_file(game.path(), "scripts/item_defs/vehicles/usa/list.xml")),
            "scripts/item_defs/vehicles/usa/list.xml not found in the game packages (the game has: germany/list.xml, "
            "usa/old/a1.xml)");
  // The fallback does work inside a nation: usa/A1.xml is found as usa/old/a1.xml.
  EXPECT_EQ(read_ok(game, "scripts/item_defs/vehicles/usa/A1.xml"), "usa old");
  // A file asked for directly in the vehicles folder names no nation, so there is no folder to
  // search and germany/list.xml is not used.
  EXPECT_FALSE(read_game_file(game.path(), "scripts/item_defs/vehicles/list.xml").ok());
}

TEST(PackageIndex, NotFoundMessagesHintAtWhatTheGameHas) {
  TempDir game;
  std::vector<ZipEntry> entries;
  // Written in descending order so that the sorted hint cannot come from archive order.
  for (int i = 11; i >= 0; --i) entries.push_back({"vehicles/a/b/x" + std::to_string(i) + ".model", "x", false});
  // The folder prefix occurs twice in this name. The hint below shows plain inner.model, so the
  // prefix is stripped repeatedly, not once.
  entries.push_back({"vehicles/a/b/vehicles/a/b/inner.model", "x", false});
  write_zip(packages_dir(game) / "a.pkg", entries);

  EXPECT_EQ(index_error_of(read_game_file(game.path(), "text/x.mo")), "text/x.mo not found in the game packages");
  EXPECT_EQ(index_error_of(read_game_file(game.path(), "vehicles/q/r/hull.model")),
            "vehicles/q/r/hull.model not found in the game packages (nothing under vehicles/q/r/ in any package)");
  // The message keeps the caller's spelling but looks under the normalised folder. Of 13 names
  // only the first eight are listed, in byte order, which puts x10 and x11 before x2.
  EXPECT_EQ(index_error_of(read_game_file(game.path(), "Vehicles/A/B/Nope.model")),
            "Vehicles/A/B/Nope.model not found in the game packages (the game has: inner.model, x0.model, "
            "x1.model, x10.model, x11.model, x2.model, x3.model, x4.model)");

  // read_game_resource has no fallback and no hint.
  auto resource = read_game_resource(game.path(), "vehicles/a/b/y/x1.model");
  EXPECT_EQ(index_error_of(resource), "vehicles/a/b/y/x1.model not found in the game packages");
  // The same path succeeds through read_game_file, which finds x1.model one folder up.
  EXPECT_EQ(read_ok(game, "vehicles/a/b/y/x1.model"), "x");
}

TEST(PackageIndex, PathsReachingOutsideTheGameFolderAreRefused) {
  TempDir root;
  const auto game = root.path() / "game";
  write_zip(game / "res/packages/a.pkg", {{"text/a.mo", "a", false}});
  // Both files really exist where the "../" paths lead, so a refusal cannot be mistaken for a file
  // that is not there.
  write_file(root.path() / "secret.mo", "outside");
  write_file(game / "secret.mo", "outside res");
  // Covers parent steps with either separator, also after a valid first folder, then absolute
  // paths and drive letters with and without a separator. The check must not depend on the
  // platform's own idea of a path.
  for (const std::string& path : std::vector<std::string>{"../../secret.mo", "../secret.mo", "text/../../secret.mo", "text\\..\\..\\secret.mo",
                           (root.path() / "secret.mo").string(), "\\secret.mo", "C:\\secret.mo", "c:secret.mo"}) {
    auto file = read_game_file(game, path);
    ASSERT_FALSE(file.ok()) << path;
    EXPECT_EQ(file.error().message(), "bad game path " + path);
    auto resource = read_game_resource(game, path);
    ASSERT_FALSE(resource.ok()) << path;
    EXPECT_EQ(resource.error().message(), "bad game path " + path);
  }
  // Dots inside a name are fine.
  write_file(game / "res/text/a..b.mo", "dots");
  // Only a whole path part equal to ".." is refused, so a search for two dots anywhere in the text
  // would be too strict.
  auto dots = read_game_file(game, "text/a..b.mo");
  ASSERT_TRUE(dots.ok());
  EXPECT_EQ(*dots, "dots");
}

TEST(PackageIndex, DamagedEntryReadsInvalidChecksum) {
  TempDir game;
  std::string zip = testing::build_zip({{"text/a.mo", "0123456789", false}});
  const auto at = zip.find("0123456789");
  // The entry is stored, so its text can be found in the archive bytes. Changing the digit 3 to X
  // keeps the length at 10 and leaves only the CRC to notice the damage.
  zip[at + 3] = 'X';
  write_file(packages_dir(game) / "a.pkg", zip);
  auto bytes = read_game_file(game.path(), "text/a.mo");
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().message(), "Invalid checksum");
}

TEST(PackageIndex, AnotherGameFolderRebuildsTheIndexAndClosesCachedArchives) {
  TempDir one, two;
  write_zip(packages_dir(one) / "a.pkg", {{"text/a.mo", "first", false}});
  write_zip(packages_dir(two) / "a.pkg", {{"text/a.mo", "second", false}});
  EXPECT_EQ(read_ok(one, "text/a.mo"), "first");

  // Replace the package with a new file: the cached archive still reads the old one.
  const auto replacement = one.path() / "new.zip";
  write_zip(replacement, {{"text/a.mo", "replaced", false}});
  // Renaming puts a new file under the old name, while an already open handle keeps reading the
  // old data. Writing into the existing file would change what the cached archive sees.
  std::filesystem::rename(replacement, packages_dir(one) / "a.pkg");
  EXPECT_EQ(read_ok(one, "text/a.mo"), "first");
  // The cache must compare folders, not path text. Treating this spelling as a different game
  // would rebuild the index.
  auto kept = load_package_index(one.path() / "");  // a trailing separator names the same folder
  ASSERT_TRUE(kept.ok());

  EXPECT_EQ(read_ok(two, "text/a.mo"), "second");
  // Reading from the second game dropped the first one's index and open archives, so the package
  // is opened again and the new content appears.
  EXPECT_EQ(read_ok(one, "text/a.mo"), "replaced");
  EXPECT_TRUE((*kept)->contains("text/a.mo"));  // a held index stays valid
}

TEST(PackageIndex, ConcurrentReadersShareOneIndex) {
  TempDir game;
  std::vector<ZipEntry> entries;
  // Each entry has its own length and letter, so mixed-up reads are noticed: m30 is 1030 bytes of
  // 'e', since 30 % 26 is 4.
  for (int i = 0; i < 50; ++i) entries.push_back({"text/m" + std::to_string(i) + ".mo", std::string(1000 + i, 'a' + i % 26), true});
  write_zip(packages_dir(game) / "a.pkg", entries);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop variable changes while the threads run. The counter
    // is atomic because all the threads add to it.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Each thread starts seven entries after the previous one, so different entries are read
        // at once. Thread 3 starts at 21 and wraps past 49 to 0, still covering all 50, which
        // makes 8 x 50 = 400 good reads.
        const int k = (i + t * 7) % 50;
        auto bytes = read_game_file(game.path(), "text/m" + std::to_string(k) + ".mo");
        if (bytes.ok() && *bytes == std::string(1000 + k, 'a' + k % 26)) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 400);
}

TEST(PackageIndex, SortNamesByBytes) {
  std::vector<std::string> names{"b", "a\xc3\xa9", "ab", "a", "B"};
  sort_names_by_bytes(names);
  // Bytes compare as unsigned: 'B' (0x42) comes before 'a' (0x61), and 0xc3 comes after 'b'
  // (0x62). As signed chars 0xc3 would be negative and the accented name would land before "ab".
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "a\xc3\xa9", "b"}));
}

}  // namespace
}  // namespace vantrel::gamedata
