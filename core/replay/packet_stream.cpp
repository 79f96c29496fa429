#include "core/replay/packet_stream.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

#include <cstring>

#include "core/util/text.h"

namespace vantrel::replay {
namespace {

std::uint32_t load_be(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
void store_be(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Blowfish deciphering of `count` blocks with the key schedule that OpenSSL computed, each
// deciphered block then chained on the output block before it (XORed with it; the first stands as
// it is). Working on eight blocks side by side lets their table lookups overlap, which the
// one-block library call cannot do, and chaining as each block is stored saves a second pass over
// the output; the result is the same as BF_decrypt on each block followed by the chaining.
void decipher_blocks(const BF_KEY& bf, const unsigned char* in, unsigned char* out, std::size_t count) {
  const std::uint32_t* P = bf.P;
  const std::uint32_t* S = bf.S;
  auto f = [S](std::uint32_t x) {
    return ((S[x >> 24] + S[0x100 + ((x >> 16) & 0xFF)]) ^ S[0x200 + ((x >> 8) & 0xFF)]) + S[0x300 + (x & 0xFF)];
  };
  constexpr std::size_t kLanes = 8;
  std::uint32_t chain_l = 0, chain_r = 0;  // the output block before, as its two big-endian halves
  std::size_t i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    std::uint32_t l[kLanes], r[kLanes];
    for (std::size_t k = 0; k < kLanes; ++k) {
      l[k] = load_be(in + 8 * (i + k)) ^ P[17];
      r[k] = load_be(in + 8 * (i + k) + 4);
    }
    for (int round = 16; round >= 1; round -= 2) {
      for (std::size_t k = 0; k < kLanes; ++k) r[k] ^= P[round] ^ f(l[k]);
      for (std::size_t k = 0; k < kLanes; ++k) l[k] ^= P[round - 1] ^ f(r[k]);
    }
    for (std::size_t k = 0; k < kLanes; ++k) {
      // The halves leave swapped, the right one with the first subkey.
      chain_l ^= r[k] ^ P[0];
      chain_r ^= l[k];
      store_be(out + 8 * (i + k), chain_l);
      store_be(out + 8 * (i + k) + 4, chain_r);
    }
  }
  for (; i < count; ++i) {
    unsigned char* block = out + 8 * i;
    BF_ecb_encrypt(in + 8 * i, block, &bf, BF_DECRYPT);
    chain_l ^= load_be(block);
    chain_r ^= load_be(block + 4);
    store_be(block, chain_l);
    store_be(block + 4, chain_r);
  }
}

// The streaming inflater: slower, but it tells a stream cut short from a corrupt one. The packets
// go into `packets`, its earlier bytes overwritten.
Status inflate_with_zlib(const PacketBytes& plain, std::size_t max_bytes, PacketBytes& packets) {
  auto* out = reinterpret_cast<const unsigned char*>(plain.data());
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) return Error("inflater unavailable").context("zlib");
  // One byte of room past the cap tells a stream that ends at the cap from one that goes on.
  const std::size_t room = max_bytes + 1;
  // A packet stream typically inflates to three or four times its size; start there.
  packets.resize(std::min(room, std::max<std::size_t>(plain.size() * 4, 1 << 16)));
  std::size_t have = 0;
  std::size_t remaining_in = plain.size();
  const unsigned char* next_in = out;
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
    zs.next_in = const_cast<unsigned char*>(next_in);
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
  return {};
}

// Inflates the whole stream in one call of the fast whole-buffer inflater, growing the output
// until it fits; a failure is handed to the streaming inflater, which names it.
Status inflate_packets(const PacketBytes& plain, std::size_t max_bytes, DecodeBuffers& buffers) {
  PacketBytes& packets = buffers.packets;
  if (!buffers.inflater) {
    buffers.inflater =
        std::shared_ptr<libdeflate_decompressor>(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  }
  libdeflate_decompressor* d = buffers.inflater.get();
  if (d == nullptr) return inflate_with_zlib(plain, max_bytes, packets);
  // One byte of room past the cap tells a stream that ends at the cap from one that goes on.
  const std::size_t room = max_bytes + 1;
  // A packet stream typically inflates to three or four times its size; start there, or at the
  // room the buffer already has from an earlier stream.
  std::size_t size = std::min(room, std::max({plain.size() * 4, std::size_t{1} << 16, packets.capacity()}));
  while (true) {
    packets.resize(size);
    std::size_t used_in = 0, used_out = 0;
    const auto rc =
        libdeflate_zlib_decompress_ex(d, plain.data(), plain.size(), packets.data(), size, &used_in, &used_out);
    if (rc == LIBDEFLATE_SUCCESS) {
      if (used_out > max_bytes) return Error("packet stream too large");
      packets.resize(used_out);
      return {};
    }
    if (rc != LIBDEFLATE_INSUFFICIENT_SPACE) return inflate_with_zlib(plain, max_bytes, packets);
    if (size >= room) return Error("packet stream too large");
    size = std::min(room, size * 2);
    // The bytes inflated so far are inflated again: nothing of them needs copying as it grows.
    packets.clear();
  }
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

Result<std::string_view> decode_packet_stream(std::string_view tail, const ReplayKey& key, DecodeBuffers& buffers,
                                              std::size_t max_bytes) {
  if (tail.size() < 16) return Error("no packet stream");
  const std::size_t blocks = tail.size() / 8 - 1;
  PacketBytes& plain = buffers.plain;
  plain.resize(blocks * 8);

  BF_KEY bf;
  BF_set_key(&bf, static_cast<int>(key.size()), key.data());
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  decipher_blocks(bf, reinterpret_cast<const unsigned char*>(tail.data()) + 8, out, blocks);

  VT_TRY_STATUS(inflate_packets(plain, max_bytes, buffers));
  return as_view(buffers.packets);
}

Result<PacketBytes> decode_packet_stream(std::string_view tail, const ReplayKey& key, std::size_t max_bytes) {
  DecodeBuffers buffers;
  VT_TRY_STATUS(decode_packet_stream(tail, key, buffers, max_bytes));
  return std::move(buffers.packets);
}

}  // namespace vantrel::replay
