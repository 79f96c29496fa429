// The replay's packet stream: the replay key (a setting with a built-in default) and the
// Blowfish-deciphering, zlib-inflating decoder that turns a container's tail into packet bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.h"

namespace vantrel::replay {

using ReplayKey = std::array<std::uint8_t, 16>;

// The key used when setting "replay_key" is absent or unreadable.
inline constexpr ReplayKey kDefaultReplayKey = {0x3A, 0x91, 0xC0, 0x5E, 0x7B, 0x24, 0xD8, 0x6F,
                                                0x1E, 0x0B, 0x5C, 0x92, 0xA4, 0x73, 0x6D, 0x08};
inline constexpr const char* kReplayKeySetting = "replay_key";

// Reads a key written as 32 hexadecimal digits (either case); anything else gives nothing.
std::optional<ReplayKey> parse_replay_key(std::string_view hex);
// The key for the stored text of setting "replay_key": absent or not 32 hex digits reads as
// the default.
ReplayKey replay_key_from_setting(const std::optional<std::string>& stored);

// The largest packet stream accepted; a stream that inflates past it is refused.
inline constexpr std::size_t kMaxPacketStreamBytes = std::size_t{256} << 20;

// Deciphers and inflates the tail of a replay container. Errors: "no packet stream" (tail
// shorter than 16 bytes), "zlib" (its cause "corrupt deflate stream" or "incomplete deflate
// stream"), "packet stream too large".
// max_bytes is the cap on the inflated size.
Result<std::string> decode_packet_stream(std::string_view tail, const ReplayKey& key,
                                         std::size_t max_bytes = kMaxPacketStreamBytes);

}  // namespace vantrel::replay
