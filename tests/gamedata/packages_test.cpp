// The map side's package services: package listing, entries by extension, the package holding a
// map's space.bin, reads through a PrimitivesIndex, and the map's own files.
#include "core/gamedata/game_folder.h"
#include "core/gamedata/game_paths.h"
#include "core/gamedata/packages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantrel::gamedata {
namespace {

using testing::TempDir;
using testing::write_file;
using testing::write_zip;

std::filesystem::path package_dir(const TempDir& game) { return game.path() / "res" / "packages"; }

// Returns "(ok)" for a success, so a test that expects an error shows a readable mismatch.
template <typename T>
std::string error_text(const Result<T>& r) {
  return r.ok() ? "(ok)" : r.error().message();
}

TEST(PackageFiles, ListingTakesOnlyLowerCasePkgFiles) {
  TempDir game;
  // Only the exact lower-case extension counts. ".pkg" is a bare name without an extension, and
  // folder.pkg below has the right name but is a directory.
  for (const char* name : {"a.pkg", "B.PKG", "c.pkg.bak", ".pkg", "d.Pkg"}) write_zip(package_dir(game) / name, {});
  std::filesystem::create_directories(package_dir(game) / "folder.pkg");
  auto listing = PackageFileListing::open(package_dir(game));
  ASSERT_TRUE(listing.ok());
  std::vector<std::string> found;
  while (auto next = listing->next_package_file()) found.push_back(next->filename().string());
  EXPECT_EQ(found, std::vector<std::string>{"a.pkg"});
  // Asking again after the end must keep returning nothing instead of starting over.
  EXPECT_FALSE(listing->next_package_file().has_value());
  // A missing folder is reported when the listing is opened, so it cannot pass for an empty one.
  EXPECT_FALSE(PackageFileListing::open(game.path() / "missing").ok());
}

TEST(PackageFiles, EntriesByExtension) {
  TempDir dir;
  write_zip(dir / "a.pkg", {{"Vehicles\\Models\\Hull.Primitives_Processed", "x", true},
                            {"content/terrain.d/readme", "y", false},
                            {"vehicles/other.visual", "z", false},
                            {"noextension", "n", false},
                            {"Spaces/\xc3\x84RGER/Tree.PRIMITIVES_PROCESSED", "u", false}});
  // The extension is whatever follows the last dot of the whole path, not of the file name. For
  // content/terrain.d/readme that is "d/readme", slash included.
  auto pairs = index_package_entries(dir / "a.pkg", {"primitives_processed", "d/readme"});
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].key, "vehicles/models/hull.primitives_processed");
  // key is the normalised form for lookups, while name keeps the stored spelling, which is needed
  // to find the entry in the archive again.
  EXPECT_EQ(pairs[0].name, "Vehicles\\Models\\Hull.Primitives_Processed");
  EXPECT_EQ(pairs[1].key, "content/terrain.d/readme");
  EXPECT_EQ(pairs[2].key, "spaces/\xc3\xa4rger/tree.primitives_processed");  // full lower case
  // A path without a dot counts as its own extension.
  EXPECT_EQ(index_package_entries(dir / "a.pkg", {"noextension"}).size(), 1u);

  write_file(dir / "text.pkg", "not a zip archive at all");
  write_file(dir / "empty.pkg", "");
  // Text, empty and missing packages give an empty list, not an error, so a caller cannot tell
  // them from a package with no matches.
  EXPECT_TRUE(index_package_entries(dir / "text.pkg", {"d/readme"}).empty());
  EXPECT_TRUE(index_package_entries(dir / "empty.pkg", {"d/readme"}).empty());
  EXPECT_TRUE(index_package_entries(dir / "missing.pkg", {"d/readme"}).empty());
  EXPECT_FALSE(package_has_space(dir / "text.pkg", "x"));
  EXPECT_FALSE(package_has_space(dir / "empty.pkg", "x"));

  // An entry whose local header cannot be read (its offset lies past the file) is left out.
  std::string zip = testing::build_zip({{"a.primitives_processed", "1", false}, {"b.primitives_processed", "2", false}});
  // PK 01 02 marks a central directory record, and the first one found belongs to entry a.
  const auto central = zip.find("PK\x01\x02");
  // Bytes 42 to 45 of that record hold the offset of the local header, lowest byte first. The new
  // value is 0x7fff, or 32767, far past the end of this tiny archive.
  zip.replace(central + 42, 4, std::string("\xff\x7f\0\0", 4));
  write_file(dir / "damaged.pkg", zip);
  pairs = index_package_entries(dir / "damaged.pkg", {"primitives_processed"});
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].name, "b.primitives_processed");
  // The central directory itself is intact, so opening succeeds. The bad offset shows only when
  // entry 0 is read, and entry b is not affected.
  auto archive = ZipArchive::open(dir / "damaged.pkg");
  ASSERT_TRUE(archive.ok());
  auto data = archive->read(0);
  ASSERT_FALSE(data.ok());
  EXPECT_TRUE(data.error().message().starts_with("damaged entry: ")) << data.error().message();
}

TEST(SpacePackage, FoundForTheMapInAnyCase) {
  TempDir game;
  // Both the separators and the case of the stored name differ from the path the search asks for.
  write_zip(package_dir(game) / "alpha_bin.pkg", {{"Spaces\\Alpha\\Space.bin", "space", true}});
  auto found = find_space_package(game.path(), "Alpha");
  ASSERT_TRUE(found.ok()) << error_text(found);
  EXPECT_EQ(*found, package_dir(game) / "alpha_bin.pkg");

  TempDir scan;
  write_zip(package_dir(scan) / "x.pkg", {{"spaces/alpha/space.bin", "space", false}});
  // This package is named after the map but has no space.bin, so the name alone must not decide.
  // The search has to go on to x.pkg, whose name says nothing about the map.
  write_zip(package_dir(scan) / "alpha_hd.pkg", {{"spaces/alpha/terrain.bin", "t", false}});
  write_zip(package_dir(scan) / "a.pkg", {{"spaces/beta/space.bin", "b", false}});
  found = find_space_package(scan.path(), "Alpha");
  ASSERT_TRUE(found.ok()) << error_text(found);
  EXPECT_EQ(*found, package_dir(scan) / "x.pkg");
  EXPECT_TRUE(package_has_space(package_dir(scan) / "x.pkg", "ALPHA"));

  // The message repeats the map name as the caller wrote it, although matching ignores case.
  EXPECT_EQ(error_text(find_space_package(scan.path(), "Gamma")), "no spaces/Gamma/space.bin in the game packages");
  auto unlisted = find_space_package(game.path() / "nowhere", "Alpha");
  ASSERT_FALSE(unlisted.ok());
  // When the packages folder cannot be listed, the message is the folder path alone, which sets it
  // apart from a map that no package has.
  EXPECT_EQ(unlisted.error().message(), (game.path() / "nowhere" / "res" / "packages").string());
}

TEST(SpacePackage, MapNamesThatAreNoPlainNameFormNoPath) {
  TempDir game;
  // A package outside res/packages that a "../" map name would reach as a candidate.
  write_zip(game.path() / "res" / "evil_bin.pkg", {{"spaces/../evil/space.bin", "x", false}});
  write_zip(package_dir(game) / "a.pkg", {{"spaces/x/space.bin", "x", false}});
  EXPECT_EQ(error_text(find_space_package(game.path(), "../evil")), "no spaces/../evil/space.bin in the game packages");
  // A plain name has no separator of either kind, is not a parent step and has no drive colon.
  EXPECT_FALSE(is_plain_map_name("a\\b"));
  EXPECT_FALSE(is_plain_map_name(".."));
  EXPECT_FALSE(is_plain_map_name("c:x"));
  EXPECT_TRUE(is_plain_map_name("01_karelia"));
  EXPECT_EQ(check_map_name("a/b").error().message(), "bad map name a/b");
}

TEST(SpaceFiles, ReadThroughAPrimitivesIndex) {
  TempDir game;
  const auto package = package_dir(game) / "models.pkg";
  write_zip(package, {{"Vehicles\\Hull.primitives_processed", std::string(3000, 'h'), true},
                      {"vehicles/turret.primitives_processed", "turret", false}});
  PrimitivesIndex index;
  index.packages.push_back(package);
  for (auto& pair : index_package_entries(package, {"primitives_processed"})) {
    // An entry pairs a position in index.packages with the stored name. packages holds one path,
    // so the position is 0.
    index.entries[pair.key] = {0, pair.name};
  }
  // The request is normalised before the lookup, so the stored spelling finds the lower-case key.
  auto bytes = read_space_file(index, "Vehicles\\Hull.primitives_processed");
  ASSERT_TRUE(bytes.ok()) << error_text(bytes);
  EXPECT_EQ(*bytes, std::string(3000, 'h'));
  EXPECT_EQ(error_text(read_space_file(index, "Vehicles/Gun.primitives_processed")),
            "File not found in any PKG: Vehicles/Gun.primitives_processed");
  EXPECT_EQ(error_text(read_space_file(PrimitivesIndex{}, "x")), "File not found in any PKG: x");

  // A stale entry: the index lists the file but the package lacks it. The error then names the
  // package, unlike the message for a name the index does not know.
  index.entries["vehicles/gone.primitives_processed"] = {0, "vehicles/gone.primitives_processed"};
  auto gone = read_space_file(index, "vehicles/gone.primitives_processed");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(), "vehicles/gone.primitives_processed not in \"" + package.string() + "\"");

  // The package has been read above, yet the next read fails, so each read opens the file again
  // and no handle is kept between calls.
  std::filesystem::remove(package);
  auto closed = read_space_file(index, "vehicles/turret.primitives_processed");
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().to_string(), "Cannot open \"" + package.string() + "\": No such file or directory");
}

TEST(SpaceFiles, QuotedPackagePaths) {
  EXPECT_EQ(quoted_path("/games/wot/res/packages/a.pkg"), "\"/games/wot/res/packages/a.pkg\"");
  // Backslashes, quotes and line breaks are escaped so that the path stays on one line, while
  // forward slashes stay as they are.
  EXPECT_EQ(quoted_path("C:\\Games\\say \"hi\"\n.pkg"), "\"C:\\\\Games\\\\say \\\"hi\\\"\\n.pkg\"");
}

TEST(SpaceFiles, FlattenAndTheMapsOwnFiles) {
  EXPECT_EQ(flatten_package_path("spaces/x/space.bin"), "spaces__x__space.bin");
  // Only forward slashes are replaced; a backslash passes through unchanged.
  EXPECT_EQ(flatten_package_path("a\\b"), "a\\b");

  TempDir dir;
  // For map x the terrain chunk is left out although it lies in the map's folder, and so is the
  // other map's file. The last name has backslashes and capitals and must still match.
  write_zip(dir / "x.pkg", {{"spaces/x/space.bin", "", false},
                            {"spaces/x/terrain/chunk_0000.cdata_processed", "", false},
                            {"spaces/y/space.bin", "", false},
                            {"Spaces\\X\\env", "", false}});
  auto archive = ZipArchive::open(dir / "x.pkg");
  ASSERT_TRUE(archive.ok());
  for (const char* map : {"x", "X"}) {
    // The caller owns the cursor. It starts at 0 for each map, and every call moves it on, so one
    // archive can be walked again for another map name.
    std::size_t position = 0;
    std::vector<std::string> names;
    while (auto name = next_space_file_name(*archive, position, map)) names.push_back(*name);
    EXPECT_EQ(names, (std::vector<std::string>{"spaces/x/space.bin", "Spaces\\X\\env"})) << map;
    EXPECT_FALSE(next_space_file_name(*archive, position, map).has_value());
  }
}

TEST(GameFolder, FromTheReplaysFolder) {
  TempDir root;
  std::filesystem::create_directories(root / "World_of_Tanks/res/packages");
  std::filesystem::create_directories(root / "World_of_Tanks/replays");
  std::filesystem::create_directories(root / "plain/replays");
  // res/packages exists here but is a file, so checking only that the path exists would wrongly
  // accept this folder.
  write_file(root / "filegame/res/packages", "a file, not a folder");
  std::filesystem::create_directories(root / "filegame/replays");

  auto folder = game_folder_from_replay_dir((root / "World_of_Tanks/replays").string());
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(*folder, root / "World_of_Tanks");
  // With a trailing separator, a single parent step would only drop the empty last part and give
  // the replays folder itself.
  folder = game_folder_from_replay_dir((root / "World_of_Tanks/replays/").string());
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(*folder, root / "World_of_Tanks");

  EXPECT_EQ(error_text(game_folder_from_replay_dir("")),
            "Set your replays folder in Settings first (the game folder is found from it).");
  // A root folder has nothing above it to search, and it must end in the same message as a folder
  // without packages.
  for (std::string dir : {(root / "plain/replays").string(), (root / "filegame/replays").string(), std::string("/")}) {
    EXPECT_EQ(error_text(game_folder_from_replay_dir(dir)), "Couldn't find res/packages next to your replays folder.")
        << dir;
  }
}

}  // namespace
}  // namespace vantrel::gamedata
