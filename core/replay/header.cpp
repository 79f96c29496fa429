#include "core/replay/header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace vantrel::replay {

namespace {

// Reads exactly n bytes at the descriptor's position; false on an error or an early end.
bool read_exactly(int fd, char* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, out, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<std::string> read_replay_header_block(const std::filesystem::path& path) {
  // Non-blocking and regular files only: a FIFO or a device named like a replay never stalls it.
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (f.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  unsigned char lead[12];
  if (!read_exactly(f.fd, reinterpret_cast<char*>(lead), sizeof lead)) return std::nullopt;
  std::uint32_t len = static_cast<std::uint32_t>(lead[8]) | static_cast<std::uint32_t>(lead[9]) << 8 |
                      static_cast<std::uint32_t>(lead[10]) << 16 | static_cast<std::uint32_t>(lead[11]) << 24;
  if (len < 1 || len > kMaxHeaderBlock) return std::nullopt;
  // The declared length must be there before anything is allocated for it.
  if (static_cast<std::uint64_t>(st.st_size) < sizeof lead + static_cast<std::uint64_t>(len)) return std::nullopt;
  std::string block(len, '\0');
  if (!read_exactly(f.fd, block.data(), len)) return std::nullopt;
  return block;
}

std::optional<Json> read_replay_header(const std::filesystem::path& path) {
  auto block = read_replay_header_block(path);
  if (!block) return std::nullopt;
  auto parsed = parse_json(*block, "the replay header");
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace vantrel::replay
