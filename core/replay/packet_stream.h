// The replay's packet stream: the replay key (a setting with a built-in default) and the
// Blowfish-deciphering, zlib-inflating decoder that turns a container's tail into packet bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <memory>

#include "core/util/error.h"

struct libdeflate_decompressor;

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
// An owned byte buffer whose growth does not zero the bytes it is about to overwrite.
template <typename T>
struct DefaultInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using PacketBytes = std::vector<char, DefaultInitAllocator<char>>;

inline std::string_view as_view(const PacketBytes& bytes) { return {bytes.data(), bytes.size()}; }

// max_bytes is the cap on the inflated size.
Result<PacketBytes> decode_packet_stream(std::string_view tail, const ReplayKey& key,
                                         std::size_t max_bytes = kMaxPacketStreamBytes);

// The large buffers of a decode, kept by a thread that decodes one replay after another, so that
// each stream reuses the memory of the one before instead of asking the allocator again.
struct DecodeBuffers {
  PacketBytes plain;    // the deciphered stream
  PacketBytes packets;  // the inflated packets
  std::shared_ptr<libdeflate_decompressor> inflater;
};
// decode_packet_stream with the buffers: the packets stay in buffers.packets, valid until their
// next decode.
Result<std::string_view> decode_packet_stream(std::string_view tail, const ReplayKey& key, DecodeBuffers& buffers,
                                              std::size_t max_bytes = kMaxPacketStreamBytes);

}  // namespace vantrel::replay
