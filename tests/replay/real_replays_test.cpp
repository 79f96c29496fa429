// The reader against the real replay files and the facts known about them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/replay/battle.h"
#include "core/replay/container.h"
#include "core/replay/packet_stream.h"
#include "tests/support/temp_dir.h"

namespace vantrel::replay {
namespace {

using testing::kRealReplayKey;
using testing::read_file;
using testing::real_replays_dir;

ReplayKey real_key() { return replay_key_from_setting(std::string(kRealReplayKey)); }

// What facts.jsonl states of one replay. The fields from arena_id down are filled only when
// complete is true; otherwise they keep their zero or empty defaults and mean nothing.
struct Facts {
  std::string file;
  std::string client, map, player;
  std::size_t packet_bytes = 0;
  bool complete = false;
  std::string arena_id;
  std::int64_t damage = 0, duration = 0, winner = 0, bonus_type = 0;
  std::size_t vehicles = 0;
};

// Each line of the file is one JSON object, and the order of lines becomes the order of facts_. A
// file that cannot be opened gives an empty list, which SetUp() turns into a failure by its count.
std::vector<Facts> read_facts() {
  std::vector<Facts> out;
  std::ifstream in(real_replays_dir() / "facts.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    Json j = Json::parse(line);
    Facts f;
    f.file = j["file"];
    f.client = j["client"];
    f.map = j["map"];
    f.player = j["player"];
    f.packet_bytes = j["packet_bytes"];
    // Two blocks mean that a results block follows the first one; with any other count the keys
    // read below are not asked for.
    f.complete = j["blocks"] == 2;
    if (f.complete) {
      f.arena_id = std::to_string(j["arenaUniqueID"].get<std::uint64_t>());
      f.damage = j["personal_damageDealt"];
      f.duration = j["common_duration"];
      f.winner = j["winnerTeam"];
      f.bonus_type = j["bonusType"];
      f.vehicles = j["vehicles_in_results"];
    }
    out.push_back(f);
  }
  return out;
}

class RealReplays : public ::testing::Test {
 protected:
  void SetUp() override {
    if (real_replays_dir().empty()) GTEST_SKIP() << ::vantrel::testing::real_replays_skip_reason();
    facts_ = read_facts();
    // The fatal check ends the test before its body runs, so facts_[3] is in range where it is
    // used.
    ASSERT_EQ(facts_.size(), 4u);
  }
  std::string bytes(const Facts& f) { return read_file(real_replays_dir() / f.file); }
  std::vector<Facts> facts_;
};

// Finds the recording player's row by account id and adds up the health lost by that row's
// vehicle: drops of 1000 to 700 and 700 to 0 give 300 + 700 = 1000. The caller must have checked
// that telemetry is present, as it is dereferenced here.
std::int64_t own_drops(const db::ParsedReplay& p) {
  std::int64_t sum = 0;
  for (const auto& row : p.battle.players) {
    if (row.account_id != p.battle.account_id) continue;
    for (const auto& d : p.telemetry->health_drops) {
      if (d.vehicle_id == row.vehicle_id) sum += d.before - d.after;
    }
  }
  return sum;
}

TEST_F(RealReplays, BattleRecordsAgreeWithTheFacts) {
  for (const auto& f : facts_) {
    SCOPED_TRACE(f.file);
    auto container = read_replay_container(bytes(f));
    ASSERT_TRUE(container.ok()) << container.error().to_string();
    EXPECT_EQ(container->blocks.size(), f.complete ? 2u : 1u);
    EXPECT_EQ(container->blocks[0].value("clientVersionFromExe", ""), f.client);

    auto packets = decode_packet_stream(container->tail, real_key());
    ASSERT_TRUE(packets.ok()) << packets.error().to_string();
    EXPECT_EQ(packets->size(), f.packet_bytes);

    auto parsed = parse_replay(*container, real_key());
    ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
    if (!f.complete) {
      EXPECT_FALSE(parsed->has_value());  // left early: no results block
      continue;
    }
    ASSERT_TRUE(parsed->has_value());
    const db::ParsedReplay& p = **parsed;
    const db::BattleRecord& b = p.battle;
    EXPECT_EQ(b.arena_id, f.arena_id);
    EXPECT_EQ(b.client_version, f.client);
    EXPECT_EQ(b.map_name, f.map);
    EXPECT_EQ(b.player_name, f.player);
    EXPECT_EQ(b.damage, f.damage);
    EXPECT_EQ(b.duration, f.duration);
    EXPECT_EQ(b.winner_team, f.winner);
    EXPECT_EQ(b.bonus_type, f.bonus_type);
    EXPECT_EQ(b.players.size(), f.vehicles);
    EXPECT_EQ(b.result, b.winner_team == b.team ? "win" : "loss");
    EXPECT_GT(b.ts, 1600000000);
    EXPECT_NE(b.tank_tag.find(':'), std::string::npos);

    EXPECT_FALSE(p.packet_error.has_value());
    ASSERT_TRUE(p.telemetry.has_value());
    const db::Telemetry& t = *p.telemetry;
    EXPECT_GT(t.battle_start, 0.0f);
    EXPECT_FALSE(t.positions.empty());
    for (const auto& s : t.positions) {
      // A fatal check, so a misread stream stops at its first bad sample instead of reporting each
      // one; it also ends the test for the replays that follow.
      ASSERT_LE(std::fabs(s.x), 2000.0f);
      ASSERT_LE(std::fabs(s.z), 2000.0f);
    }
    ASSERT_TRUE(t.bounds.has_value());
    EXPECT_LT(t.bounds->min_x, t.bounds->max_x);
    // These clients number their entity methods differently from the shot-report layout the
    // reader knows, so no shot reports are found in them.
    EXPECT_TRUE(t.shots.empty());
    // Only the right health property makes the player's drops add up to the damage received.
    EXPECT_EQ(own_drops(p), b.damage_received);
    // Without this, a replay with no drops found and no damage received would pass the comparison
    // above as 0 == 0.
    EXPECT_GT(b.damage_received, 0);
  }
}

TEST_F(RealReplays, PositionSampleOfAKnownVehicle) {
  // The vehicle id and coordinates below belong to the fourth entry of facts.jsonl; the client
  // check helps to catch a reordered file.
  const Facts& f = facts_[3];
  ASSERT_EQ(f.client, "1.24.1.0");
  auto parsed = parse_replay_file(bytes(f), real_key());
  ASSERT_TRUE(parsed.ok() && parsed->has_value());
  const db::Telemetry& t = *(*parsed)->telemetry;
  const db::PositionSample* best = nullptr;
  for (const auto& s : t.positions) {
    // Keeps the sample nearest to t = 30: with times 28.9 and 30.4 the distances are 1.1 and 0.4,
    // so the second wins. On a tie the earlier one stays.
    if (s.vehicle_id == 29806267 && (!best || std::fabs(s.t - 30) < std::fabs(best->t - 30))) best = &s;
  }
  ASSERT_NE(best, nullptr);
  EXPECT_NEAR(best->t, 30.0f, 1.0f);
  EXPECT_NEAR(best->x, 90.4f, 1.0f);
  EXPECT_NEAR(best->z, -453.5f, 1.0f);
}

// The battle is still read when the tail cannot be decoded. A wrong key therefore costs only the
// telemetry, and packet_error says why.
TEST_F(RealReplays, DefaultKeyGivesZlibErrorAndStillTheBattle) {
  for (const auto& f : facts_) {
    SCOPED_TRACE(f.file);
    auto container = read_replay_container(bytes(f));
    ASSERT_TRUE(container.ok());
    auto packets = decode_packet_stream(container->tail, replay_key_from_setting(std::nullopt));
    ASSERT_FALSE(packets.ok());
    EXPECT_EQ(packets.error().message(), "zlib");
    if (!f.complete) continue;
    auto parsed = parse_replay(*container, kDefaultReplayKey);
    ASSERT_TRUE(parsed.ok() && parsed->has_value());
    EXPECT_EQ((*parsed)->packet_error, std::optional<std::string>("zlib"));
    EXPECT_FALSE((*parsed)->telemetry.has_value());
    EXPECT_EQ((*parsed)->battle.arena_id, f.arena_id);
    EXPECT_EQ((*parsed)->battle.players.size(), f.vehicles);
  }
}

}  // namespace
}  // namespace vantrel::replay
