// Read-only ZIP archives over libzip (the game's .pkg packages): the entry table with names as
// the archive stores them, and whole-entry reads whose declared sizes are checked against the
// archive before anything is allocated. A CRC-32 mismatch reads "Invalid checksum".
#pragma once

#include "core/util/error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct zip;

namespace vantrel {

// The largest content a package entry of this kind may have, by its name's extension: a few
// times the largest of the game's own files of that kind (space.bin, geometry, terrain chunks,
// textures, XML, models and visuals); 64 MiB for any other entry.
std::uint64_t package_entry_limit(std::string_view entry_name);

class ZipArchive {
 public:
  enum class OpenFailure { none, file, archive };

  // Opens a file and reads its central directory. On failure, `failure` (when given) tells
  // whether the file itself could not be opened (the system's error text) or was no readable
  // archive (the ZIP reader's text).
  static Result<ZipArchive> open(const std::filesystem::path& path, OpenFailure* failure = nullptr);
  // Reads the central directory of an archive held in memory (an archive stored inside another
  // one); the archive keeps the bytes. Reads are checked against its size as for a file. Errors:
  // the ZIP reader's text. path() is empty.
  static Result<ZipArchive> open_memory(std::string bytes);

  ZipArchive(ZipArchive&& other) noexcept;
  ZipArchive& operator=(ZipArchive&& other) noexcept;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  // Closes the archive and its file.
  ~ZipArchive();

  const std::filesystem::path& path() const { return path_; }
  std::size_t entry_count() const { return count_; }
  // The entry's name exactly as stored (no character set conversion).
  std::string_view entry_name(std::size_t index) const;
  // The entry whose stored name equals `name` byte for byte.
  std::optional<std::size_t> find(std::string_view name) const;
  // Reads the entry's local header (as opening the entry for reading does) without decoding data.
  Status check_local_header(std::size_t index) const;
  // The uncompressed size the entry declares; none when the archive does not say.
  std::optional<std::uint64_t> declared_size(std::size_t index) const;
  // The entry's whole content, decompressed, its CRC-32 verified, when its declared size is at
  // most the limit of its kind (package_entry_limit of its name); the data are never inflated
  // past the declared size. Over the limit: an error naming the entry.
  Result<std::string> read(std::size_t index) const;
  // The same with a limit of the caller's.
  Result<std::string> read(std::size_t index, std::uint64_t limit) const;
  // At most `limit` bytes from the start of the entry's content into `out` (no checksum, as the
  // content may be cut). Errors: the entry cannot be opened (`out` stays empty), or a read fails
  // (`out` keeps the bytes read until then).
  Status read_prefix(std::size_t index, std::size_t limit, std::string& out) const;

 private:
  ZipArchive(zip* archive, std::filesystem::path path, std::uint64_t file_size);

  zip* zip_ = nullptr;
  // The bytes of an archive opened from memory, which libzip reads in place; they are freed
  // only after the archive is discarded.
  std::unique_ptr<std::string> memory_;
  std::filesystem::path path_;
  std::uint64_t file_size_ = 0;
  std::size_t count_ = 0;
};

}  // namespace vantrel
