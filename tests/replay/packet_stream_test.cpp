// Deciphering and inflating the packet stream, and the replay key setting.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "core/replay/packet_stream.h"
#include "tests/support/replay_writer.h"

namespace vantrel::replay {
namespace {

using testing::encipher_tail;
using testing::zlib_compress;

TEST(ReplayKeySetting, StoredTextOrTheDefault) {
  const ReplayKey real = {0xDE, 0x72, 0xBE, 0xA0, 0xDE, 0x04, 0xBE, 0xB1,
                          0xDE, 0xFE, 0xBE, 0xEF, 0xDE, 0xAD, 0xBE, 0xEF};
  struct Case {
    std::optional<std::string> stored;
    ReplayKey want;
  } cases[] = {
      {std::nullopt, kDefaultReplayKey},
      {"", kDefaultReplayKey},
      {"DE72BEA0DE04BEB1DEFEBEEFDEADBEEF", real},
      {"de72bea0de04beb1defebeefdeadbeef", real},
      {"DE72BEA0DE04BEB1DEFEBEEFDEADBEE", kDefaultReplayKey},    // 31 digits
      {"DE72BEA0DE04BEB1DEFEBEEFDEADBEEF0", kDefaultReplayKey},  // 33 digits
      {"DE72BEA0DE04BEB1DEFEBEEFDEADBEEG", kDefaultReplayKey},
      {" DE72BEA0DE04BEB1DEFEBEEFDEADBEE", kDefaultReplayKey},
      {"3A91C05E7B24D86F1E0B5C92A4736D08", kDefaultReplayKey},
  };
  for (const auto& c : cases) EXPECT_EQ(replay_key_from_setting(c.stored), c.want) << c.stored.value_or("<absent>");
}

TEST(PacketStream, RoundTripsAndIgnoresWhatFollowsTheStream) {
  std::string packets;
  for (int i = 0; i < 5000; ++i) packets += std::to_string(i * 7919 % 1000) + ",";
  // Bytes after the zlib stream's end (and the zero fill of the last block) are ignored.
  const std::string tail = encipher_tail(zlib_compress(packets) + "trailing junk", kDefaultReplayKey);
  ASSERT_EQ(tail.size() % 8, 0u);
  auto out = decode_packet_stream(tail, kDefaultReplayKey);
  ASSERT_TRUE(out.ok()) << out.error().to_string();
  EXPECT_EQ(as_view(*out), packets);
  // Up to 7 bytes after the last whole block are not read.
  auto ragged = decode_packet_stream(tail + "1234567", kDefaultReplayKey);
  ASSERT_TRUE(ragged.ok());
  EXPECT_EQ(as_view(*ragged), packets);
}

TEST(PacketStream, DeciphersLikeTheLibraryCipher) {
  // The fixture writer enciphers with the library's one-block cipher; the reader deciphers
  // eight blocks side by side and the last one to seven alone, so every block count mod 8 shows.
  const std::string packets(100000, 'p');
  for (std::size_t extra : {0, 8, 16, 24, 32, 40, 48, 56, 1, 2, 3}) {
    const std::string tail = encipher_tail(zlib_compress(packets) + std::string(extra, 'x'), kDefaultReplayKey);
    auto out = decode_packet_stream(tail, kDefaultReplayKey);
    ASSERT_TRUE(out.ok()) << extra;
    EXPECT_EQ(as_view(*out), packets);
  }
}

TEST(PacketStream, EachBlockChainsOnTheOutputBeforeIt) {
  // Changing one enciphered block changes its own output and, through the chain, every later
  // one; the blocks before it are unaffected, so the inflater sees a broken stream.
  const std::string packets(4096, 'a');
  std::string tail = encipher_tail(zlib_compress(packets), kDefaultReplayKey);
  ASSERT_TRUE(decode_packet_stream(tail, kDefaultReplayKey).ok());
  tail[tail.size() - 9] ^= 0x01;  // inside the second-to-last block
  auto out = decode_packet_stream(tail, kDefaultReplayKey);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "zlib");
}

// One set of buffers through streams one after another: a large one, one that inflates far past
// the first guess of its size (so the output grows), a broken one and a small one each give what a
// fresh decode gives, nothing of the stream before showing.
TEST(PacketStream, BuffersReusedFromOneStreamToTheNext) {
  std::string varied;
  for (int i = 0; i < 40000; ++i) varied += std::to_string(i * 7919 % 100003) + ";";
  const std::string large = encipher_tail(zlib_compress(varied), kDefaultReplayKey);
  const std::string repetitive = encipher_tail(zlib_compress(std::string(3'000'000, 'r')), kDefaultReplayKey);
  std::string broken = large;
  broken[broken.size() / 2] ^= 0x40;
  const std::string small = encipher_tail(zlib_compress("short"), kDefaultReplayKey);
  DecodeBuffers buffers;
  for (const std::string* tail :
       std::initializer_list<const std::string*>{&large, &repetitive, &broken, &small, &large}) {
    auto fresh = decode_packet_stream(*tail, kDefaultReplayKey);
    auto reused = decode_packet_stream(*tail, kDefaultReplayKey, buffers);
    ASSERT_EQ(reused.ok(), fresh.ok());
    if (fresh.ok()) {
      EXPECT_EQ(*reused, as_view(*fresh));
    } else {
      EXPECT_EQ(reused.error().to_string(), fresh.error().to_string());
    }
  }
  // The cap holds for reused buffers too, whatever room they have from before.
  auto capped = decode_packet_stream(repetitive, kDefaultReplayKey, buffers, 1'000'000);
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().message(), "packet stream too large");
}

TEST(PacketStream, Failures) {
  const std::string good = zlib_compress(std::string(2000, 'x'));
  struct Case {
    const char* what;
    std::string tail;
    std::string message;
    std::string cause;
  } cases[] = {
      {"empty tail", "", "no packet stream", ""},
      {"15 bytes", std::string(15, 'a'), "no packet stream", ""},
      {"16 bytes: one block, not a zlib stream", std::string(16, 'a'), "zlib", ""},
      {"23 bytes: like 16", std::string(23, 'a'), "zlib", ""},
      {"stream cut short", encipher_tail(good.substr(0, good.size() / 2), kDefaultReplayKey), "zlib",
       "incomplete deflate stream"},
      {"checksum broken", encipher_tail(good.substr(0, good.size() - 1) + "\x7f", kDefaultReplayKey), "zlib",
       "corrupt deflate stream"},
      {"not deflate at all", encipher_tail(std::string(64, '\x55'), kDefaultReplayKey), "zlib",
       "corrupt deflate stream"},
  };
  for (const auto& c : cases) {
    auto out = decode_packet_stream(c.tail, kDefaultReplayKey);
    ASSERT_FALSE(out.ok()) << c.what;
    EXPECT_EQ(out.error().message(), c.message) << c.what;
    if (!c.cause.empty()) {
      EXPECT_EQ(out.error().to_string(), "zlib: " + c.cause) << c.what;
    }
  }
}

TEST(PacketStream, RefusesAStreamPastTheCap) {
  constexpr std::size_t kCap = 1 << 20;
  for (std::size_t size : {kCap - 1, kCap, kCap + 1, 3 * kCap}) {
    const std::string tail = encipher_tail(zlib_compress(std::string(size, 'z')), kDefaultReplayKey);
    auto out = decode_packet_stream(tail, kDefaultReplayKey, kCap);
    if (size <= kCap) {
      ASSERT_TRUE(out.ok()) << size;
      EXPECT_EQ(out->size(), size);
    } else {
      ASSERT_FALSE(out.ok()) << size;
      EXPECT_EQ(out.error().message(), "packet stream too large");
    }
  }
  EXPECT_EQ(kMaxPacketStreamBytes, std::size_t{256} << 20);
}

}  // namespace
}  // namespace vantrel::replay
