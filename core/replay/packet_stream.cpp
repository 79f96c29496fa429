#include "core/replay/packet_stream.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <zlib.h>

#include <cstring>

namespace vantrel::replay {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void set_key(BF_KEY* bf, const ReplayKey& key) {
  BF_set_key(bf, static_cast<int>(key.size()), key.data());
}

}  // namespace

std::optional<ReplayKey> parse_replay_key(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  ReplayKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    int hi = hex_value(hex[2 * i]);
    int lo = hex_value(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

ReplayKey replay_key_from_setting(const std::optional<std::string>& stored) {
  if (stored) {
    if (auto key = parse_replay_key(*stored)) return *key;
  }
  return kDefaultReplayKey;
}

Result<std::string> decode_packet_stream(std::string_view tail, const ReplayKey& key, std::size_t max_bytes) {
  if (tail.size() < 16) return Error("no packet stream");
  const std::size_t blocks = tail.size() / 8 - 1;
  std::string plain(blocks * 8, '\0');

  BF_KEY bf;
  set_key(&bf, key);
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  const auto* in = reinterpret_cast<const unsigned char*>(tail.data()) + 8;
  for (std::size_t i = 0; i < blocks; ++i) {
    unsigned char* block = out + 8 * i;
    BF_ecb_encrypt(in + 8 * i, block, &bf, BF_DECRYPT);
    if (i > 0) {
      const unsigned char* prev = block - 8;
      for (int b = 0; b < 8; ++b) block[b] ^= prev[b];
    }
  }

  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) return Error("inflater unavailable").context("zlib");
  // One byte of room past the cap tells a stream that ends at the cap from one that goes on.
  const std::size_t room = max_bytes + 1;
  std::string packets;
  // A packet stream typically inflates to three or four times its size; start there.
  packets.resize(std::min(room, std::max<std::size_t>(plain.size() * 4, 1 << 16)));
  std::size_t have = 0;
  std::size_t remaining_in = plain.size();
  auto* next_in = out;
  int rc = Z_OK;
  while (true) {
    if (have > max_bytes) {
      inflateEnd(&zs);
      return Error("packet stream too large");
    }
    if (have == packets.size()) packets.resize(std::min(room, packets.size() * 2));
    // zlib counts in 32-bit units; feed at most 1 GiB at a time.
    const uInt in_chunk = static_cast<uInt>(std::min<std::size_t>(remaining_in, 1u << 30));
    const uInt out_chunk = static_cast<uInt>(std::min<std::size_t>(packets.size() - have, 1u << 30));
    zs.next_in = next_in;
    zs.avail_in = in_chunk;
    zs.next_out = reinterpret_cast<Bytef*>(packets.data() + have);
    zs.avail_out = out_chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t used_in = in_chunk - zs.avail_in;
    next_in += used_in;
    remaining_in -= used_in;
    have += out_chunk - zs.avail_out;
    if (rc == Z_STREAM_END && have <= max_bytes) break;
    if (rc == Z_STREAM_END) continue;  // reported as too large above
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
      inflateEnd(&zs);
      return Error("corrupt deflate stream").context("zlib");
    }
    // Z_OK or Z_BUF_ERROR: progress is possible only with more output room or more input.
    if (zs.avail_out != 0 && remaining_in == 0) {
      inflateEnd(&zs);
      return Error("incomplete deflate stream").context("zlib");
    }
  }
  inflateEnd(&zs);
  packets.resize(have);
  return packets;
}

}  // namespace vantrel::replay
