/*
 * Builds replay containers as byte strings and rewrites the results in finished ones. Packets
 * gathered by PacketWriter go through packet_tail, which compresses and then enciphers them, and
 * replay_file puts that tail behind the length-prefixed blocks. with_arena_id takes a container
 * apart again but copies its tail untouched, so it needs no key. The le helpers copy a value's
 * memory as it lies, which relies on a little-endian host.
 */
#include "tests/support/replay_writer.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <stdexcept>

namespace vantrel::testing {

std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}
std::string le16(std::uint16_t v) {
  std::string s(2, '\0');
  std::memcpy(s.data(), &v, 2);
  return s;
}
std::string le64(std::uint64_t v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}
std::string lef32(float v) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}

std::string zlib_compress(std::string_view bytes) {
  // This starts as the worst-case output size; compress2 replaces it with the length really
  // written, and the string is cut to that afterwards.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), Z_BEST_SPEED) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

std::string encipher_tail(std::string_view data, const replay::ReplayKey& key) {
  std::string plain(data);
  // Rounds up to whole cipher blocks: 13 bytes become 16, and 16 stay 16. Empty input yields just
  // the 8 leading bytes.
  plain.resize((plain.size() + 7) / 8 * 8, '\0');
  std::string out(8 + plain.size(), '\0');
  BF_KEY bf;
  BF_set_key(&bf, static_cast<int>(key.size()), key.data());
  const auto* p = reinterpret_cast<const unsigned char*>(plain.data());
  auto* c = reinterpret_cast<unsigned char*>(out.data()) + 8;
  for (std::size_t i = 0; i < plain.size() / 8; ++i) {
    unsigned char block[8];
    std::memcpy(block, p + 8 * i, 8);
    // The chain uses the previous plaintext block, not the previous cipher block as CBC does. The
    // XOR reads from the plain buffer because block is overwritten on each round; the first block
    // has no predecessor and is enciphered as it is.
    if (i > 0) {
      for (int b = 0; b < 8; ++b) block[b] ^= p[8 * (i - 1) + b];
    }
    BF_ecb_encrypt(block, c + 8 * i, &bf, BF_ENCRYPT);
  }
  return out;
}

std::string packet_tail(std::string_view packets, const replay::ReplayKey& key) {
  return encipher_tail(zlib_compress(packets), key);
}

std::string replay_file(const std::vector<std::string>& blocks, std::string_view tail) {
  std::string out = le32(0x11343212) + le32(static_cast<std::uint32_t>(blocks.size()));
  for (const auto& b : blocks) out += le32(static_cast<std::uint32_t>(b.size())) + b;
  out += tail;
  return out;
}

std::string replay_file(const std::vector<Json>& blocks, std::string_view tail) {
  std::vector<std::string> texts;
  for (const auto& b : blocks) texts.push_back(b.dump());
  return replay_file(texts, tail);
}

std::string with_arena_id(const std::string& replay_bytes, std::uint64_t arena_id) {
  return with_arena_id(replay_bytes, arena_id, std::nullopt);
}

// Reads the container block by block, edits the second one and writes all of them again. Input
// that is too short, has a block running past the end, has fewer than two blocks, or whose second
// block is not an array starting with an object is returned as it came.
std::string with_arena_id(const std::string& replay_bytes, std::uint64_t arena_id, std::optional<int> bonus_type) {
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, replay_bytes.data() + at, 4);
    return v;
  };
  if (replay_bytes.size() < 8) return replay_bytes;
  const std::uint32_t count = u32(4);
  std::vector<std::string> blocks;
  std::size_t at = 8;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The order of the two tests matters: the first makes sure four length bytes exist before u32
    // reads them in the second.
    if (at + 4 > replay_bytes.size() || at + 4 + u32(at) > replay_bytes.size()) return replay_bytes;
    blocks.push_back(replay_bytes.substr(at + 4, u32(at)));
    at += 4 + blocks.back().size();
  }
  if (blocks.size() < 2) return replay_bytes;
  Json results = Json::parse(blocks[1]);
  if (!results.is_array() || results.empty() || !results[0].is_object()) return replay_bytes;
  results[0]["arenaUniqueID"] = arena_id;
  // Without a common object the bonus type is skipped, yet the new arena id is still written.
  if (bonus_type && results[0].contains("common") && results[0]["common"].is_object()) {
    results[0]["common"]["bonusType"] = *bonus_type;
  }
  blocks[1] = results.dump();
  // The number of blocks has not changed, so the first 8 bytes are reused. Lengths are written
  // anew because the dumped JSON may differ in size, and at now stands just past the last old
  // block, where the tail begins.
  std::string out = replay_bytes.substr(0, 8);
  for (const auto& b : blocks) out += le32(static_cast<std::uint32_t>(b.size())) + b;
  return out + replay_bytes.substr(at);
}

PacketWriter& PacketWriter::raw(std::uint32_t type, float t, std::string_view payload) {
  // The length counts the payload alone, not this 12-byte header.
  bytes_ += le32(static_cast<std::uint32_t>(payload.size())) + le32(type) + lef32(t);
  bytes_ += payload;
  return *this;
}

PacketWriter& PacketWriter::position(float t, std::uint32_t entity, float x, float z) {
  return raw(10, t, le32(entity) + le32(0) + lef32(x) + lef32(0) + lef32(z));
}

PacketWriter& PacketWriter::property(float t, std::uint32_t entity, std::uint32_t index, std::uint16_t value) {
  return raw(7, t, le32(entity) + le32(index) + le32(2) + le16(value));
}

PacketWriter& PacketWriter::text(float t, std::string_view text) { return raw(52, t, text); }

PacketWriter& PacketWriter::shot(float t, std::uint32_t target, std::uint32_t attacker, std::uint64_t hit_word,
                                 std::uint32_t info_word, std::int32_t damage, int entries) {
  // The payload is 16 bytes of leading words, one count byte, 16 bytes per entry and a 13-byte
  // trailer holding the damage at offset 2, so one entry makes 46 bytes. The count must fit in one
  // byte.
  std::string p = le32(target) + le32(10) + le32(0) + le32(attacker);
  p.push_back(static_cast<char>(entries));
  for (int i = 0; i < entries; ++i) {
    // Earlier entries carry other words so that a reader taking the wrong entry shows.
    const bool last = i == entries - 1;
    p += le32(0) + le64(last ? hit_word : ~hit_word) + le32(last ? info_word : ~info_word);
  }
  p += std::string(2, '\0') + le32(static_cast<std::uint32_t>(damage)) + std::string(7, '\0');
  return raw(8, t, p);
}

}  // namespace vantrel::testing
