// Cut and flipped copies of the six real replays of the oldest and odd layouts (JSON with bare
// non-finite words, flat personal results, the 2012 and 2013 layouts with their pickle, a
// left-early file) scanned after their good originals: the pass ends, and no stored battle is
// made worse. A sampled set of cut points and flips per file, in every block and the stream.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "tests/import/fixture.h"

namespace vantrel::testing {
namespace {

// Where each block of a container lies (offset of its first byte, length), and where the tail begins.
struct Layout {
  std::vector<std::pair<std::size_t, std::size_t>> blocks;
  std::size_t tail = 0;
};

Layout layout_of(const std::string& bytes) {
  Layout out;
  std::uint32_t n = 0;
  std::memcpy(&n, bytes.data() + 4, 4);
  std::size_t p = 8;
  for (std::uint32_t b = 0; b < n; ++b) {
    std::uint32_t len = 0;
    std::memcpy(&len, bytes.data() + p, 4);
    out.blocks.emplace_back(p + 4, len);
    p += 4 + len;
  }
  out.tail = p;
  return out;
}

class HostileLayouts : public ImportFixture {
 protected:
  // What a stored battle holds, in figures a worse reading would lower.
  std::string holdings(const std::string& arena) {
    auto r =
        row("SELECT (SELECT count(*) FROM battle_players WHERE arena_id=?1), (SELECT count(*) FROM events WHERE "
            "arena_id=?1), (SELECT count(*) FROM tracks WHERE arena_id=?1), b.damage, b.duration, b.winner_team, "
            "b.has_telemetry, b.result, b.source FROM battles b WHERE b.arena_id=?1",
            {arena});
    if (!r) return "missing";
    std::string out;
    for (std::size_t i = 0; i < r->size(); ++i) out += r->opt_text(i).value_or("NULL") + ",";
    return out;
  }
};

TEST_F(HostileLayouts, CutAndFlippedCopiesEndThePassAndMakeNoStoredBattleWorse) {
  if (wide_replays_dir().empty()) GTEST_SKIP() << "the real replay files are not here";
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(wide_replays_dir())) {
    if (e.path().extension() == ".wotreplay") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 6u);
  for (const auto& n : names) fs::copy_file(wide_replays_dir() / n, replays / n);
  ASSERT_EQ(scan().imported, 6u);
  std::vector<std::pair<std::string, std::string>> before;
  ASSERT_TRUE(conn->query_each("SELECT arena_id FROM battles", {},
                               [&](const db::Statement& s) {
                                 before.emplace_back(s.column_text(0), "");
                                 return true;
                               })
                  .ok());
  for (auto& [arena, held] : before) held = holdings(arena);

  std::uint32_t seed = 12345;
  auto next = [&seed](std::size_t below) {
    seed = seed * 1664525u + 1013904223u;
    return below == 0 ? 0 : static_cast<std::size_t>(seed >> 8) % below;
  };
  int variants = 0;
  for (std::size_t f = 0; f < names.size(); ++f) {
    const std::string good = read_file(wide_replays_dir() / names[f]);
    const Layout l = layout_of(good);
    std::vector<std::size_t> cuts = {3, 7, 11, l.tail};
    for (const auto& [at, len] : l.blocks) {
      cuts.push_back(at + len / 2);
      cuts.push_back(at + len - 1);
    }
    cuts.push_back(l.tail + (good.size() - l.tail) / 2);
    std::vector<std::size_t> flips;
    for (const auto& [at, len] : l.blocks) {
      for (int k = 0; k < 6; ++k) flips.push_back(at + next(len));
    }
    flips.push_back(l.tail + next(good.size() - l.tail));
    for (std::size_t c : cuts) {
      write_file(replays / fmt::format("cut-{}-{}.wotreplay", f, c), good.substr(0, std::min(c, good.size())));
      ++variants;
    }
    for (std::size_t p : flips) {
      std::string bad = good;
      bad[p] = static_cast<char>(bad[p] ^ (1 + next(255)));
      write_file(replays / fmt::format("flip-{}-{}.wotreplay", f, p), bad);
      ++variants;
    }
  }
  const import::ImportSummary s = scan();
  EXPECT_EQ(s.found, static_cast<std::uint64_t>(variants + 6));
  EXPECT_EQ(count("SELECT count(*) FROM files"), variants + 6) << "every copy recorded with its own status";
  for (const auto& [arena, held] : before) EXPECT_EQ(holdings(arena), held) << arena;
}

}  // namespace
}  // namespace vantrel::testing
