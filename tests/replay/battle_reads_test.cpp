// The blocks as the battle builder reads them (read_battle_blocks, which builds only what the
// builder reads) against the blocks read whole: the same battle or the same error for every real
// replay, for those replays with their blocks damaged byte by byte, and for their block trees
// with values changed in type, removed or repeated.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <random>

#include "core/replay/battle.h"
#include "core/replay/container.h"
#include "tests/support/replay_writer.h"
#include "tests/support/temp_dir.h"

namespace vantrel::replay {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> every_real_replay() {
  std::vector<fs::path> out;
  for (const fs::path& folder :
       {testing::real_replays_dir(), testing::older_replays_dir(), testing::wide_replays_dir()}) {
    if (folder.empty()) continue;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      if (e.path().extension() == ".wotreplay") out.push_back(e.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The outcome of building the battle from blocks read one way: the record, or the error's text,
// or "no results".
std::string outcome_text(const Result<ContainerView>& view, std::optional<db::BattleRecord>& record) {
  record.reset();
  if (!view.ok()) return "container: " + view.error().message();
  auto built = build_battle(view->blocks);
  if (!built.ok()) return "battle: " + built.error().message();
  if (!built->has_value()) return "no results";
  record = std::move(**built);
  return "battle";
}

// Both readings of the bytes give the same outcome.
void expect_same_battle(std::string_view bytes, const std::string& what) {
  std::optional<db::BattleRecord> whole, pruned;
  const std::string a = outcome_text(read_replay_container_view(bytes), whole);
  const std::string b = outcome_text(read_battle_blocks(bytes), pruned);
  EXPECT_EQ(a, b) << what;
  if (whole && pruned) {
    EXPECT_TRUE(*whole == *pruned) << what;
  }
  // The tail is found where the whole reading finds it.
  auto va = read_replay_container_view(bytes);
  auto vb = read_battle_blocks(bytes);
  if (va.ok() && vb.ok()) {
    EXPECT_EQ(va->tail.data(), vb->tail.data()) << what;
    EXPECT_EQ(va->blocks.size(), vb->blocks.size()) << what;
  }
}

class BattleReads : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = every_real_replay();
    if (files_.empty()) GTEST_SKIP() << ::vantrel::testing::real_replays_skip_reason();
  }
  std::vector<fs::path> files_;
};

TEST_F(BattleReads, EveryRealReplayGivesTheSameBattle) {
  std::size_t battles = 0;
  for (const auto& f : files_) {
    const std::string bytes = testing::read_file(f);
    ASSERT_FALSE(bytes.empty()) << f;
    expect_same_battle(bytes, f.filename().string());
    std::optional<db::BattleRecord> record;
    outcome_text(read_battle_blocks(bytes), record);
    if (record) ++battles;
  }
  EXPECT_GE(battles, 3u);
}

TEST_F(BattleReads, DamagedBlocksGiveTheSameOutcome) {
  for (const auto& f : files_) {
    const std::string bytes = testing::read_file(f);
    auto view = read_replay_container_view(bytes);
    ASSERT_TRUE(view.ok()) << f;
    const std::size_t blocks_end = static_cast<std::size_t>(view->tail.data() - bytes.data());
    std::mt19937_64 rng(0xB10C5u + blocks_end);
    std::uniform_int_distribution<std::size_t> where(8, blocks_end - 1);
    std::uniform_int_distribution<int> value(1, 255);
    std::string damaged = bytes;
    for (int i = 0; i < 150; ++i) {
      const std::size_t at = where(rng);
      const char old = damaged[at];
      damaged[at] = static_cast<char>(old ^ value(rng));
      expect_same_battle(damaged, f.filename().string() + ": byte " + std::to_string(at) + " changed");
      damaged[at] = old;
    }
    // A character of JSON's own grammar in place of another one.
    static constexpr char kGrammar[] = {'{', '}', '[', ']', ',', ':', '"', '0', '-', 'e', 'n', 't', ' ', '\\'};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kGrammar - 1);
    for (int i = 0; i < 150; ++i) {
      const std::size_t at = where(rng);
      const char old = damaged[at];
      damaged[at] = kGrammar[pick(rng)];
      expect_same_battle(damaged, f.filename().string() + ": byte " + std::to_string(at) + " set");
      damaged[at] = old;
    }
  }
}

// Every value of a tree, with where it sits (its parent, and its key or index there).
struct Place {
  Json* value;
  Json* parent;
  std::string key;
  std::size_t index;
};

void collect(Json& value, Json* parent, const std::string& key, std::size_t index, std::vector<Place>& out) {
  out.push_back({&value, parent, key, index});
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) collect(it.value(), &value, it.key(), 0, out);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) collect(value[i], &value, {}, i, out);
  }
}

// One change to the value at `p`: another type or value in its place, its removal, or the value
// wrapped in an array or an object.
void change(const Place& p, int how) {
  Json& v = *p.value;
  switch (how) {
    case 0:
      v = nullptr;
      break;
    case 1:
      v = 0;
      break;
    case 2:
      v = -3;
      break;
    case 3:
      v = 2.75;
      break;
    case 4:
      v = true;
      break;
    case 5:
      v = "12";
      break;
    case 6:
      v = Json::array();
      break;
    case 7:
      v = Json::object();
      break;
    case 8:
      v = Json::array({v, v});
      break;
    case 9:
      v = Json{{"k", v}};
      break;
    case 10:
      v = 18446744073709551615ull;
      break;
    case 11:
      v = std::numeric_limits<double>::infinity();
      break;
    default:
      if (p.parent && p.parent->is_object()) {
        p.parent->erase(p.key);
      } else if (p.parent && p.parent->is_array()) {
        p.parent->erase(p.index);
      } else {
        v = nullptr;
      }
  }
}

TEST_F(BattleReads, ChangedValuesGiveTheSameBattle) {
  for (const auto& f : files_) {
    const std::string bytes = testing::read_file(f);
    auto view = read_replay_container_view(bytes);
    ASSERT_TRUE(view.ok()) << f;
    if (view->blocks.size() < 2) continue;
    std::mt19937_64 rng(0xC4A9u + bytes.size());
    for (int i = 0; i < 120; ++i) {
      std::vector<Json> blocks = view->blocks;
      // The server settings are left out of the choice: only one small part of them is read, and
      // their many values would crowd out the rest.
      Json settings;
      if (blocks[0].is_object() && blocks[0].contains("serverSettings")) {
        settings = std::move(blocks[0]["serverSettings"]);
        blocks[0]["serverSettings"] = Json{{"fun_random_config", settings.value("fun_random_config", Json())}};
      }
      std::vector<Place> places;
      for (std::size_t b = 0; b < blocks.size(); ++b) collect(blocks[b], nullptr, {}, b, places);
      // Up to three changes at once; a removal makes the later places stale, so it comes last.
      const int changes = 1 + static_cast<int>(rng() % 3);
      std::vector<std::size_t> chosen;
      for (int c = 0; c < changes; ++c) chosen.push_back(rng() % places.size());
      std::sort(chosen.begin(), chosen.end());
      chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
      // Later places first: changing one never moves a place chosen before it in the walk order
      // unless it is inside it, and then the outer change wins as it would alone.
      std::string what = f.filename().string() + ":";
      for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
        const int how = static_cast<int>(rng() % 13);
        what += " place " + std::to_string(*it) + " change " + std::to_string(how);
        change(places[*it], how);
      }
      expect_same_battle(testing::replay_file(blocks, ""), what);
    }
  }
}

}  // namespace
}  // namespace vantrel::replay
