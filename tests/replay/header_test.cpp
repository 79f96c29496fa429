// The replay header reader on the real replays, whole, truncated at evenly spaced lengths and
// with bytes flipped in and around the header: the raw block and the parsed header come from the
// one length rule, and damage gives nothing or a block of the declared length, never a crash.
#include "core/replay/header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vantrel::replay {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::uint32_t declared_length(const std::string& bytes) {
  if (bytes.size() < 12) return 0;
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[8 + i])) << (8 * i);
  return n;
}

// Reads damaged bytes both ways: a block is exactly the declared length, and a parsed header is
// that block's JSON object.
void expect_sound(const fs::path& path, const std::string& bytes, const std::string& what) {
  testing::write_file(path, bytes);
  const auto block = read_replay_header_block(path);
  const auto header = read_replay_header(path);
  const std::uint32_t n = declared_length(bytes);
  if (block) {
    EXPECT_TRUE(n >= 1 && n <= kMaxHeaderBlock && bytes.size() >= 12 + std::size_t{n}) << what;
    EXPECT_EQ(*block, bytes.substr(12, n)) << what;
  } else {
    EXPECT_FALSE(header.has_value()) << what;
  }
  if (header) {
    EXPECT_TRUE(header->is_object()) << what;
  }
}

TEST(ReplayHeader, TheRealReplaysWholeTruncatedAndFlipped) {
  const auto files = testing::real_replay_files();
  if (files.empty()) GTEST_SKIP() << testing::real_replays_skip_reason();
  TempDir dir;
  const fs::path damaged = dir / "damaged.wotreplay";
  std::mt19937 rng(75);
  for (const fs::path& file : files) {
    const std::string bytes = testing::read_file(file);
    const std::uint32_t n = declared_length(bytes);
    ASSERT_GT(n, 0u) << file;
    const auto block = read_replay_header_block(file);
    ASSERT_TRUE(block.has_value()) << file;
    EXPECT_EQ(block->size(), n);
    const auto header = read_replay_header(file);
    ASSERT_TRUE(header.has_value()) << file;
    EXPECT_TRUE(header->contains("playerName")) << file;

    // 64 lengths spread over the prefix, the header and a little beyond it.
    const std::size_t span = std::min(bytes.size(), std::size_t{12} + n + 64);
    for (int i = 0; i < 64; ++i) {
      const std::size_t len = span * static_cast<std::size_t>(i) / 63;
      const std::string cut = bytes.substr(0, len);
      expect_sound(damaged, cut, file.filename().string() + " cut at " + std::to_string(len));
      if (len < 12 + std::size_t{n}) {
        EXPECT_FALSE(read_replay_header_block(damaged).has_value()) << len;
      }
    }
    // Bytes flipped in the length field, the header and just behind it.
    for (int i = 0; i < 200; ++i) {
      std::string flipped = bytes.substr(0, span);
      const std::size_t at = i < 8 ? 8 + static_cast<std::size_t>(i % 4) : rng() % flipped.size();
      flipped[at] = static_cast<char>(flipped[at] ^ static_cast<char>(1 + rng() % 255));
      expect_sound(damaged, flipped, file.filename().string() + " flipped at " + std::to_string(at));
    }
  }
}

TEST(ReplayHeader, LengthsOutsideTheRuleAndFilesThatAreNoFiles) {
  TempDir dir;
  auto prefix = [](std::uint32_t n) {
    std::string out(8, '\0');
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
    return out;
  };
  const fs::path p = dir / "r.wotreplay";
  testing::write_file(p, prefix(0) + "{}");
  EXPECT_FALSE(read_replay_header_block(p));
  testing::write_file(p, prefix(kMaxHeaderBlock + 1) + std::string(kMaxHeaderBlock + 1, ' '));
  EXPECT_FALSE(read_replay_header_block(p));
  testing::write_file(p, prefix(kMaxHeaderBlock) + std::string(kMaxHeaderBlock, ' '));
  EXPECT_EQ(read_replay_header_block(p)->size(), kMaxHeaderBlock);
  // A block that is no JSON object is still a raw block.
  testing::write_file(p, prefix(5) + "[1,2]");
  EXPECT_EQ(read_replay_header_block(p), "[1,2]");
  EXPECT_FALSE(read_replay_header(p));
  fs::create_directory(dir / "folder.wotreplay");
  EXPECT_FALSE(read_replay_header_block(dir / "folder.wotreplay"));
  EXPECT_FALSE(read_replay_header_block(dir / "missing.wotreplay"));
}

}  // namespace
}  // namespace vantrel::replay
