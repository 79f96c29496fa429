// The package-archive services of the map side: listing a folder's .pkg files, listing the
// entries of one package by extension, finding the package that holds a map's space.bin,
// reading a file through a PrimitivesIndex, and the map's own files for diagnostics archives.
#pragma once

#include "core/util/error.h"
#include "core/util/zip.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantrel::gamedata {

// Steps through the direct entries of one folder, answering the files whose extension is
// exactly "pkg" (lower case), in the order the file system lists them. A folder that cannot be
// listed yields nothing (open() tells why); entries that cannot be read are passed over.
class PackageFileListing {
 public:
  // The listing of a folder, or the system's error when it cannot be listed.
  static Result<PackageFileListing> open(const std::filesystem::path& folder);
  // The next package file's full path, or none at the end (and every time after).
  std::optional<std::filesystem::path> next_package_file();

 private:
  std::filesystem::directory_iterator it_;
  bool done_ = false;
};

// An entry of a package: its lookup key (the stored name fully lower-cased, "\" made "/") and
// its name as stored.
struct PackageEntryPair {
  std::string key;
  std::string name;
};

// The entries of one package whose extension (the text after the last "." of the whole name)
// equals one of the wanted extensions, ignoring ASCII case, in central-directory order. Entries
// whose local header cannot be read are left out; nothing is decompressed. A package that cannot
// be opened or read gives an empty list.
std::vector<PackageEntryPair> index_package_entries(const std::filesystem::path& package,
                                                    const std::vector<std::string>& extensions);

// True when the package holds spaces/{map}/space.bin (names compared in ASCII lower case).
bool package_has_space(const std::filesystem::path& package, std::string_view map_name);

// The package in res/packages that holds the map's space.bin: "{map}_bin.pkg" and "{map}.pkg"
// first (only for a plain map name), then every package, those whose names begin with the map
// name first. Error "no spaces/{map}/space.bin in the game packages".
Result<std::filesystem::path> find_space_package(const std::filesystem::path& game_folder, std::string_view map_name);

// The index of a game folder's packaged model files that the map geometry reads through (built
// by the map side): the packages in listing order, and each key's package number and stored name.
struct PrimitivesIndex {
  struct Entry {
    std::uint32_t package = 0;
    std::string name;
  };
  std::vector<std::filesystem::path> packages;
  std::unordered_map<std::string, Entry> entries;
};

// One file through a PrimitivesIndex, the package opened anew for the call. Errors:
// "File not found in any PKG: {path}", "Cannot open {package}", "{entry} not in {package}",
// the ZIP reader's errors ("Invalid checksum" for a CRC-32 mismatch).
Result<std::string> read_space_file(const PrimitivesIndex& index, std::string_view game_path);

// A game path as a flat file name: every "/" becomes "__".
std::string flatten_package_path(std::string_view game_path);

// Steps through an opened package's entries from `position`, answering the next stored name in
// the map's space folder that is not a terrain chunk (.cdata_processed), or none at the end.
std::optional<std::string> next_space_file_name(const ZipArchive& archive, std::size_t& position,
                                                std::string_view map_name);

}  // namespace vantrel::gamedata
