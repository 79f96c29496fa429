#include "core/util/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace vantrel {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Error too_large(std::size_t limit) { return make_error("larger than {}", limit_text(limit)); }

// Writes all the bytes to the descriptor; 0, or the error number of the write that failed.
int write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

std::string limit_text(std::size_t limit) {
  if (limit >= (std::size_t{1} << 20) && limit % (std::size_t{1} << 20) == 0) return fmt::format("{} MiB", limit >> 20);
  if (limit >= 1024 && limit % 1024 == 0) return fmt::format("{} KiB", limit >> 10);
  return fmt::format("{} bytes", limit);
}

namespace {

// `Bytes` is std::string or std::vector<std::uint8_t>: the same bounded read into either, its
// earlier contents replaced and its memory reused.
template <typename Bytes>
Status read_bounded_into(const std::filesystem::path& path, std::size_t limit, Bytes& bytes) {
  bytes.clear();
  // O_NONBLOCK: opening a FIFO that no writer holds returns at once instead of waiting forever.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) return Error(std::strerror(errno));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return Error(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Error(std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) return Error("not a regular file");
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > limit) return too_large(limit);
  // Read straight into the result at its expected size; a file that grows meanwhile reads on
  // (never more than one byte past the limit), one that shrinks ends where it ends.
  bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      if (bytes.size() > limit) return too_large(limit);
      bytes.resize(std::min(limit + 1, bytes.size() + std::max<std::size_t>(bytes.size() / 2, 1 << 16)));
    }
    const ssize_t n = ::read(f.fd, bytes.data() + filled, bytes.size() - filled);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  if (filled > limit) return too_large(limit);
  bytes.resize(filled);
  return {};
}

template <typename Bytes>
Result<Bytes> read_bounded(const std::filesystem::path& path, std::size_t limit) {
  Bytes bytes;
  VT_TRY_STATUS(read_bounded_into(path, limit, bytes));
  return bytes;
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t limit) {
  return read_bounded<std::string>(path, limit);
}

Result<std::vector<std::uint8_t>> read_whole_file_bytes(const std::filesystem::path& path, std::size_t limit) {
  return read_bounded<std::vector<std::uint8_t>>(path, limit);
}

Status read_whole_file_into(const std::filesystem::path& path, std::size_t limit, std::string& bytes) {
  return read_bounded_into(path, limit, bytes);
}

std::string system_reason(int err) { return std::error_code(err, std::generic_category()).message(); }

Result<bool> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // O_EXCL with O_CREAT refuses every existing name, a link included, so nothing is written
  // through a link and two writers never share a file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return Error(system_reason(errno));
  }
  const auto fail = [&](int err, bool open) -> Result<bool> {
    if (open) ::close(fd);
    ::unlink(path.c_str());
    return Error(system_reason(err));
  };
  if (const int err = write_all(fd, bytes.data(), bytes.size())) return fail(err, true);
  if (::close(fd) != 0) return fail(errno, false);
  return true;
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return make_error("cannot open {}: {}", path.string(), std::strerror(errno));
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<FileLock>();
    return make_error("cannot lock {}: {}", path.string(), std::strerror(err));
  }
  return std::optional<FileLock>(FileLock(fd));
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

Status write_file_replacing(const std::filesystem::path& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  const auto system_error = [](int err) { return Error(system_reason(err)); };
  std::filesystem::path temp = path;
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return system_error(errno);
  const auto fail = [&](int err, bool open) {
    if (open) ::close(fd);
    ::unlink(temp.c_str());
    return system_error(err);
  };
  if (const int err = write_all(fd, bytes.data(), bytes.size())) return fail(err, true);
  if (::fsync(fd) != 0) return fail(errno, true);
  if (::close(fd) != 0) return fail(errno, false);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno, false);
  // The rename lives in the folder: flush it too (a folder that cannot be opened is left as is).
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    const int rc = ::fsync(dir);
    const int err = errno;
    ::close(dir);
    if (rc != 0 && err != EINVAL) return system_error(err);
  }
  return {};
}

}  // namespace vantrel
