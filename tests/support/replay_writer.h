// Fixture writer for replay files: packets, the enciphered zlib packet stream (the inverse of
// the reader's decipher chain) and the container around the JSON blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/replay/packet_stream.h"
#include "core/util/json.h"

namespace vantrel::testing {

// zlib stream (RFC 1950) of the bytes.
std::string zlib_compress(std::string_view bytes);
// Enciphers data as a container tail: 8 leading bytes, then 8-byte blocks chained so that the
// reader's out[i] = D(c[i]) ^ out[i-1] gives data back (zero-filled to a multiple of 8).
std::string encipher_tail(std::string_view data, const replay::ReplayKey& key);
// The tail of a replay whose packet stream inflates to packets.
std::string packet_tail(std::string_view packets, const replay::ReplayKey& key);
// A container: magic, block count, each block with its length, then the tail.
std::string replay_file(const std::vector<std::string>& blocks, std::string_view tail);
std::string replay_file(const std::vector<Json>& blocks, std::string_view tail);

// The replay's bytes with the arena id of its results block set to `arena_id` (the JSON blocks
// written again, the packet stream as it was): a new battle from a real replay. Bytes without a
// results block come back unchanged.
std::string with_arena_id(const std::string& replay_bytes, std::uint64_t arena_id);
// The same, with the battle type of the results' common block set too (e.g. 20, a skirmish).
std::string with_arena_id(const std::string& replay_bytes, std::uint64_t arena_id, std::optional<int> bonus_type);

// Builds a plain packet stream.
class PacketWriter {
 public:
  PacketWriter& raw(std::uint32_t type, float t, std::string_view payload);
  PacketWriter& position(float t, std::uint32_t entity, float x, float z);
  PacketWriter& property(float t, std::uint32_t entity, std::uint32_t index, std::uint16_t value);
  PacketWriter& text(float t, std::string_view text);
  // A shot report with `entries` 16-byte entries; the last one carries hit and info words.
  PacketWriter& shot(float t, std::uint32_t target, std::uint32_t attacker, std::uint64_t hit_word,
                     std::uint32_t info_word, std::int32_t damage, int entries = 1);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Little-endian pieces for hand-made payloads.
std::string le32(std::uint32_t v);
std::string le16(std::uint16_t v);
std::string le64(std::uint64_t v);
std::string lef32(float v);

}  // namespace vantrel::testing
