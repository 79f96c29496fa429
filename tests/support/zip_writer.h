// Test fixtures: ZIP archives (the game's .pkg packages) built in memory, with stored or deflated
// entries and names written exactly as given ("\" or "/", any letter case).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = false;
};

// The bytes of a ZIP archive holding the entries in order (local headers, central directory,
// end record).
std::string build_zip(const std::vector<ZipEntry>& entries);
// Writes build_zip(entries) to a file, creating its folders.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// Raw DEFLATE and CRC-32 of some bytes (zlib).
std::string deflate_raw(const std::string& data);
std::uint32_t crc32_of(const std::string& data);

}  // namespace vantrel::testing
