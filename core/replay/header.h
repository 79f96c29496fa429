// The first JSON block of a replay file (the battle's header), read on its own: the 12 leading
// bytes give the block's length at offset 8 (little-endian), which must be 1 to 1 MiB.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/util/json.h"

namespace vantrel::replay {

inline constexpr std::uint32_t kMaxHeaderBlock = 1u << 20;

// The header block's raw bytes, unchecked beyond its length; nothing when the file cannot be
// read, is not a regular file, is shorter than the block it declares or declares a length outside
// 1..1 MiB.
std::optional<std::string> read_replay_header_block(const std::filesystem::path& path);

// The header as a JSON object; nothing when the file cannot be read, is shorter than the block
// it declares, declares a length outside 1..1 MiB, or the block is not a JSON object.
std::optional<Json> read_replay_header(const std::filesystem::path& path);

}  // namespace vantrel::replay
