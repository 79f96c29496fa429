#include "core/replay/header.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>

namespace vantrel::replay {

std::optional<Json> read_replay_header(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  unsigned char lead[12];
  if (!in.read(reinterpret_cast<char*>(lead), sizeof lead)) return std::nullopt;
  std::uint32_t len = static_cast<std::uint32_t>(lead[8]) | static_cast<std::uint32_t>(lead[9]) << 8 |
                      static_cast<std::uint32_t>(lead[10]) << 16 | static_cast<std::uint32_t>(lead[11]) << 24;
  if (len < 1 || len > kMaxHeaderBlock) return std::nullopt;
  // The declared length must be there before anything is allocated for it.
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size < sizeof lead + static_cast<std::uintmax_t>(len)) return std::nullopt;
  std::string block(len, '\0');
  if (!in.read(block.data(), len)) return std::nullopt;
  Json parsed = Json::parse(block, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace vantrel::replay
