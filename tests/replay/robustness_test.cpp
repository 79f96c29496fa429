// Damaged real replays: truncated at evenly spaced lengths and with random single-byte
// corruptions, every parse ends in a result or a clear error. The sanitizer build runs these.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "core/replay/container.h"
#include "tests/support/temp_dir.h"

namespace vantrel::replay {
namespace {

namespace fs = std::filesystem;

const ReplayKey& key() {
  static const ReplayKey k = replay_key_from_setting(std::string(testing::kRealReplayKey));
  return k;
}

// A parse of damaged bytes gives a battle, no results, or an error with a message.
void expect_sound_outcome(std::string_view bytes, const std::string& what) {
  auto r = parse_replay_file(bytes, key());
  if (!r.ok()) {
    EXPECT_FALSE(r.error().message().empty()) << what;
    return;
  }
  if (!r->has_value()) return;
  const db::ParsedReplay& p = **r;
  EXPECT_FALSE(p.battle.arena_id.empty()) << what;
  EXPECT_NE(p.telemetry.has_value(), p.packet_error.has_value()) << what;
  if (p.packet_error) {
    EXPECT_FALSE(p.packet_error->empty()) << what;
  }
}

constexpr int kTruncations = 64;
constexpr int kCorruptions = 1000;
constexpr int kChunks = 10;  // corruptions are split so that ctest can run them side by side

struct Damage {
  std::size_t file;
  int chunk;  // -1: the truncations
};

std::string damage_name(const ::testing::TestParamInfo<Damage>& info) {
  return "file" + std::to_string(info.param.file) +
         (info.param.chunk < 0 ? std::string("_truncations") : "_corruptions" + std::to_string(info.param.chunk));
}

std::vector<Damage> all_damage() {
  std::vector<Damage> out;
  for (std::size_t f = 0; f < 4; ++f) {
    for (int c = -1; c < kChunks; ++c) out.push_back({f, c});
  }
  return out;
}

class DamagedReplay : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedReplay, GivesAResultOrAnError) {
  const auto files = testing::real_replay_files();
  const Damage d = GetParam();
  if (files.empty()) GTEST_SKIP() << ::vantrel::testing::real_replays_skip_reason();
  if (d.file >= files.size()) GTEST_SKIP() << "no real replay here";
  const std::string bytes = testing::read_file(files[d.file]);
  ASSERT_FALSE(bytes.empty());
  if (d.chunk < 0) {
    for (int i = 0; i < kTruncations; ++i) {
      const std::size_t len = bytes.size() * static_cast<std::size_t>(i) / kTruncations;
      expect_sound_outcome(std::string_view(bytes).substr(0, len), "truncated at " + std::to_string(len));
    }
    return;
  }
  std::mt19937_64 rng(0x5EED0000u + d.file * 100 + static_cast<unsigned>(d.chunk));
  std::uniform_int_distribution<std::size_t> where(0, bytes.size() - 1);
  std::uniform_int_distribution<int> value(1, 255);
  std::string damaged = bytes;
  for (int i = 0; i < kCorruptions / kChunks; ++i) {
    const std::size_t at = where(rng);
    const char old = damaged[at];
    damaged[at] = static_cast<char>(old ^ value(rng));
    expect_sound_outcome(damaged, "byte " + std::to_string(at) + " changed");
    damaged[at] = old;
  }
}

INSTANTIATE_TEST_SUITE_P(Robustness, DamagedReplay, ::testing::ValuesIn(all_damage()), damage_name);

}  // namespace
}  // namespace vantrel::replay
