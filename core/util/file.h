// Reading a whole file into memory, bounded (only regular files, opened without waiting on a
// FIFO or device, never more bytes than the reader's own limit), and writing one whole through a
// temporary name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/error.h"

namespace vantrel {

// The limit of a reader that names none; each reader of outside files names its own beside it.
inline constexpr std::size_t kDefaultReadLimit = std::size_t{64} << 20;

// The bytes of the file at `path`. An error with the system's reason when it cannot be opened or
// read (a folder's is "Is a directory"); "not a regular file" for a FIFO, socket or device (also
// through a link); and
// "larger than N MiB" (N the limit, in KiB or bytes below 1 MiB) when it holds more than
// `limit` bytes. The file is opened non-blocking, so that a FIFO never makes the caller wait.
Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t limit = kDefaultReadLimit);

// The same as bytes (a file that travels whole, as a video does).
Result<std::vector<std::uint8_t>> read_whole_file_bytes(const std::filesystem::path& path, std::size_t limit);
// read_whole_file into `bytes` (its earlier contents replaced, its memory reused), for a caller
// that reads one file after another; on an error its contents are unspecified.
Status read_whole_file_into(const std::filesystem::path& path, std::size_t limit, std::string& bytes);

// Creates the file, only when nothing (no file, folder or link, not even a dangling one) has
// that name yet, and writes the bytes into it. False, with nothing written, when the name is
// taken. An error with the system's reason otherwise; a write failing part-way (a full disk)
// removes the file it made. The bytes are not flushed to the disk.
Result<bool> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The system's reason for an error number ("No such file or directory").
std::string system_reason(int err);

// The limit as a short text: "256 MiB", "64 KiB" or "100 bytes".
std::string limit_text(std::size_t limit);

// An exclusive advisory lock (flock) on a file, held until the object goes; the lock file stays.
// Other processes, and other opens of the same file in this one, see it as held.
class FileLock {
 public:
  // The lock, or nothing when another holder has it; an error when the file cannot be opened
  // (it is created with mode 0600 when missing).
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Writes the bytes to a temporary file of a name unique to this call beside the target, flushes
// it to the disk, renames it over the target and flushes the folder, so that a crash or a failed
// write leaves the old file or the new one, never a part. On failure the temporary is removed and
// the error is the system's message.
Status write_file_replacing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vantrel
