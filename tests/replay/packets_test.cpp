// The packet walk: positions, property histories and health, shot reports, channel and item
// packets, text packets and the phase log, the battle start and the difficulty scan.
#include <gtest/gtest.h>

#include "core/replay/difficulty.h"
#include "core/replay/packets.h"
#include "tests/support/replay_writer.h"

namespace vantrel::replay {
namespace {

using testing::le32;
using testing::PacketWriter;

constexpr std::uint32_t kOwn = 11;    // the recording player's vehicle
constexpr std::uint32_t kOther = 22;  // somebody else's

db::BattleRecord record_with_players() {
  db::BattleRecord r;
  r.account_id = 7;
  r.duration = 420;
  db::BattlePlayerRow own;
  own.account_id = 7;
  own.vehicle_id = kOwn;
  own.max_health = 1500;
  own.survived = true;
  own.damage_received = 300;
  own.tanks_used = 1;
  db::BattlePlayerRow other;
  other.account_id = 8;
  other.vehicle_id = kOther;
  other.max_health = 1000;
  other.tanks_used = 1;
  r.players = {own, other};
  return r;
}

TEST(PacketWalk, PositionsAreFilteredAndSampledOncePerSecond) {
  PacketWriter w;
  w.position(1, 5, 0, 0)             // (0, 0) dropped
      .position(1, 6, 2000, -2000)   // the edge is accepted
      .position(1, 7, 2000.5f, 10)   // past the edge
      .position(1, 8, NAN, 10)
      .position(-9.5f, 9, 5, 5)      // before -9: not sampled, still widens the bounds
      .position(-8.4f, 9, 6, 6)
      .position(10, 1, 1, 1)
      .position(10.5f, 1, 2, 2)
      .position(11, 1, 3, 3)
      .raw(10, 12, std::string(19, '\1'));  // too short
  db::Telemetry t = parse_packets(w.bytes(), db::BattleRecord{});
  std::vector<std::tuple<std::int64_t, float, float>> got;
  for (const auto& s : t.positions) got.emplace_back(s.vehicle_id, s.t, s.x);
  EXPECT_EQ(got, (std::vector<std::tuple<std::int64_t, float, float>>{
                     {6, 1, 2000}, {9, -8.4f, 6}, {1, 10, 1}, {1, 11, 3}}));
  ASSERT_TRUE(t.bounds.has_value());
  EXPECT_EQ(t.bounds->min_x, 1);
  EXPECT_EQ(t.bounds->max_x, 2000);
  EXPECT_EQ(t.bounds->min_z, -2000);
  EXPECT_EQ(t.bounds->max_z, 6);

  // A single x value gives no bounds.
  EXPECT_FALSE(parse_packets(PacketWriter().position(1, 1, 5, 5).position(3, 1, 5, 9).bytes(), {}).bounds);
}

TEST(PacketWalk, StreamEndsAreHandled) {
  EXPECT_TRUE(parse_packets("", {}).positions.empty());
  EXPECT_TRUE(parse_packets("short", {}).positions.empty());
  // A packet running past the end stops the walk; what came before it stays.
  std::string bytes = PacketWriter().position(1, 1, 5, 5).bytes();
  bytes += PacketWriter().position(2, 2, 5, 5).bytes().substr(0, 25);
  db::Telemetry t = parse_packets(bytes, {});
  ASSERT_EQ(t.positions.size(), 1u);
  // A length field that claims more than the stream holds stops it too.
  bytes = PacketWriter().position(1, 1, 5, 5).bytes() + le32(0xFFFFFFF0) + le32(10) + le32(0);
  EXPECT_EQ(parse_packets(bytes, {}).positions.size(), 1u);
}

TEST(PacketWalk, ShotReportsFollowTheLayout) {
  const std::uint64_t hit = 0x0807060504030201ull;  // effect 1, component 2, s 3 4 5, e 6 7 8
  const std::uint32_t info = (1234u << 8) | (5u << 4) | 0xF;
  struct Case {
    const char* what;
    std::string bytes;
    bool kept;
  } cases[] = {
      {"one entry, own target", PacketWriter().shot(3, kOwn, kOther, hit, info, 250).bytes(), true},
      {"two entries, own attacker", PacketWriter().shot(3, kOther, kOwn, hit, info, 250, 2).bytes(), true},
      {"other players only", PacketWriter().shot(3, kOther, 33, hit, info, 250).bytes(), false},
  };
  for (const auto& c : cases) {
    db::Telemetry t = parse_packets(c.bytes, record_with_players());
    ASSERT_EQ(t.shots.size(), c.kept ? 1u : 0u) << c.what;
    if (!c.kept) continue;
    const db::ShotRecord& s = t.shots[0];
    EXPECT_EQ(s.effect, 1) << c.what;
    EXPECT_EQ(s.component, 2);
    EXPECT_EQ(std::vector<int>({s.sx, s.sy, s.sz, s.ex, s.ey, s.ez}), std::vector<int>({3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(s.shell, 5);
    EXPECT_FLOAT_EQ(s.caliber, 123.4f);
    EXPECT_EQ(s.damage, 250);
    EXPECT_EQ(s.t, 3);
  }
  // Negative damage reads 0; one byte more or less than 16N + 30 and the report is skipped.
  EXPECT_EQ(parse_packets(PacketWriter().shot(3, kOwn, kOther, hit, info, -40).bytes(), record_with_players()).shots.at(0).damage, 0);
  std::string two = PacketWriter().shot(3, kOwn, kOther, hit, info, 1, 2).bytes();  // P = 62
  std::string longer = two.substr(12) + "x";
  std::string shorter = two.substr(12, two.size() - 13);
  EXPECT_EQ(parse_packets(PacketWriter().raw(8, 3, longer).bytes(), record_with_players()).shots.size(), 0u);
  EXPECT_EQ(parse_packets(PacketWriter().raw(8, 3, shorter).bytes(), record_with_players()).shots.size(), 0u);
  // Without the recording player's rows no shot is kept.
  EXPECT_TRUE(parse_packets(PacketWriter().shot(3, kOwn, kOther, hit, info, 5).bytes(), {}).shots.empty());
}

std::string channel_open(std::uint8_t channel, std::uint32_t vehicle) {
  std::string p = le32(0);
  p += '\2';
  p += static_cast<char>(channel);
  p += std::string("\0\1\1", 3);
  p += le32(vehicle);
  p += std::string(1, '\0');
  return p;
}

std::string channel_packet(std::uint8_t channel, const std::string& text) {
  std::string p = le32(0);
  p += '\3';
  p += '\0';
  p += '\0';
  p += static_cast<char>(channel);
  p += std::string(6, '\0');
  return p + text;
}

TEST(PacketWalk, OffersAndEffectsOfThePlayersChannel) {
  PacketWriter w;
  w.raw(50, 100, channel_packet(9, " buffSpeed "))    // channel not yet known
      .raw(50, 101, channel_open(9, kOther))          // another vehicle's channel
      .raw(50, 102, channel_open(9, kOwn))
      .raw(50, 103, channel_packet(9, " buffSpeed buffArmor__x buffy HW_Fog HWStorm-2 "))
      .raw(50, 104, channel_packet(8, " buffOther HW_Other "))  // another channel
      .raw(50, 105, channel_packet(9, " HW_Fog HW_Rain "));
  db::BattleRecord r = record_with_players();
  db::Telemetry t = parse_packets(w.bytes(), r);
  ASSERT_EQ(t.offers.size(), 1u);
  EXPECT_EQ(t.offers[0].names, (std::vector<std::string>{"buffSpeed", "buffArmor"}));
  std::vector<std::string> effects;
  for (const auto& e : t.effects) effects.push_back(e.name);
  EXPECT_EQ(effects, (std::vector<std::string>{"HW_Fog", "HWStorm-2", "HW_Rain"}));
  // Times are moved to the battle's clock (first estimate: 105 - 420 floors at 0).
  EXPECT_EQ(t.battle_start, 0);
  EXPECT_EQ(t.effects[0].t, 103);
}

TEST(PacketWalk, ItemPacketsGiveEquipmentIds) {
  std::string p = std::string(9, '\0') + le32(kOwn) + std::string("\xFB\x64\x00\x00", 4) +
                  std::string("\xFB\x63\x00\x00", 4) + std::string("\xFB\x64\x00\x00", 4) +
                  std::string("\xFB\x9F\x86\x01", 4);  // 100, too small, repeat, 99999
  db::Telemetry t = parse_packets(PacketWriter().raw(55, 1, p).bytes(), record_with_players());
  EXPECT_EQ(t.equipment, (std::vector<std::int64_t>{100, 99999}));
  std::string foreign = std::string(9, '\0') + le32(kOther) + std::string("\xFB\x64\x00\x00", 4);
  EXPECT_TRUE(parse_packets(PacketWriter().raw(55, 1, foreign).bytes(), record_with_players()).equipment.empty());
}

TEST(HealthDrops, PropertySelectionAndDrops) {
  db::BattleRecord r = record_with_players();  // own: max 1500, survived, 300 received -> ends at 1200
  PacketWriter w;
  // Property 3 rises, property 5 ends elsewhere, property 9 qualifies.
  for (auto [t, v] : std::vector<std::pair<float, std::uint16_t>>{{10, 1500}, {20, 1100}, {30, 1200}}) w.property(t, kOwn, 3, v);
  for (auto [t, v] : std::vector<std::pair<float, std::uint16_t>>{{10, 1500}, {20, 1000}}) w.property(t, kOwn, 5, v);
  for (auto [t, v] : std::vector<std::pair<float, std::uint16_t>>{{12, 1400}, {22, 1200}, {23, 1200}}) w.property(t, kOwn, 9, v);
  // The other vehicle on property 9: 1000 -> 800 -> 65436 (reads 0), then a rise and a drop.
  for (auto [t, v] : std::vector<std::pair<float, std::uint16_t>>{{11, 800}, {21, 600}, {25, 900}, {26, 500}}) w.property(t, kOther, 9, v);
  db::Telemetry t = parse_packets(w.bytes(), r);
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, float>> got;
  for (const auto& d : t.health_drops) got.emplace_back(d.vehicle_id, d.before, d.after, d.t);
  EXPECT_EQ(got, (std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, float>>{
                     {kOther, 1000, 800, 11}, {kOwn, 1500, 1400, 12}, {kOther, 800, 600, 21},
                     {kOwn, 1400, 1200, 22}, {kOther, 900, 500, 26}}));

  // 60001 and above count as 0; with no row for the player property 14 holds.
  PacketWriter w2;
  w2.property(5, kOther, 14, 1000).property(6, kOther, 14, 800).property(7, kOther, 14, 65436);
  db::BattleRecord nobody = r;
  nobody.account_id = 99;
  db::Telemetry t2 = parse_packets(w2.bytes(), nobody);
  ASSERT_EQ(t2.health_drops.size(), 2u);
  EXPECT_EQ(t2.health_drops[1].before, 800);
  EXPECT_EQ(t2.health_drops[1].after, 0);
}

// An entity-creation packet: the 46-byte head (entity, type, place) and the property list.
std::string creation(std::uint32_t entity, const std::string& list, int length_error = 0) {
  std::string p = le32(entity) + std::string("\6\0", 2) + std::string(36, '\0');
  return p + le32(static_cast<std::uint32_t>(static_cast<int>(list.size()) + length_error)) + list;
}

// The arena's "vehicle killed" update, sent on the entity given (the recorder's avatar).
std::string killed(std::uint32_t entity, std::uint32_t victim, std::uint32_t killer) {
  const std::string tuple =
      std::string("\x80\x02(J", 4) + le32(victim) + "J" + le32(killer) + std::string("K\0K\0t.", 6);
  std::string args = std::string(1, '\6') + static_cast<char>(tuple.size()) + tuple;
  return le32(entity) + le32(41) + le32(static_cast<std::uint32_t>(args.size())) + args;
}

std::string u16le(std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

TEST(HealthDrops, ViewEntriesAndAnnouncedDeathsJoinTheProperty) {
  constexpr std::uint32_t kAvatar = 90, kUnseen = 33, kUnknownStart = 44;
  db::BattleRecord r = record_with_players();  // own: 1500 -> 1200; other: 1000, destroyed
  db::BattlePlayerRow unseen;
  unseen.account_id = 9;
  unseen.vehicle_id = kUnseen;
  unseen.max_health = 800;
  db::BattlePlayerRow unknown_start = unseen;
  unknown_start.account_id = 10;
  unknown_start.vehicle_id = kUnknownStart;
  unknown_start.max_health = 0;
  r.players.push_back(unseen);
  r.players.push_back(unknown_start);

  // Property 9 is health (two bytes); property 5 is four bytes wide; 2 is never updated.
  const std::string wide = le32(kOther) + le32(5) + le32(4) + le32(7);
  // The other vehicle comes into view at 30 having lost 300 out of view, dies out of view at
  // 40 (announced), and its property reports the 0 once more at 41.
  const std::string list = std::string("\4\2\1\5", 4) + le32(123) + "\x09" + u16le(700) + "\x0C" + u16le(5);
  PacketWriter w;
  w.property(12, kOwn, 9, 1400)
      .property(22, kOwn, 9, 1200)
      .raw(7, 25, wide)
      .raw(5, 30, creation(kOther, list))
      .raw(8, 40, killed(kAvatar, kOther, kOwn))
      .property(41, kOther, 9, 0)
      .raw(5, 45, creation(kUnseen, list, 1))  // its length disagrees with the list
      .raw(5, 46,
           creation(kUnseen, std::string("\3\5", 2) + le32(1) + "\5" + le32(1) + "\x09" + u16le(100)))  // id repeats
      .raw(8, 47, killed(kOwn, kUnseen, kOther))           // sent on a vehicle: no arena update
      .raw(8, 50, killed(kAvatar, kUnseen, kOther))        // never in view: 800 -> 0
      .raw(8, 51, killed(kAvatar, kUnknownStart, kOther))  // no starting health: nothing
      .raw(8, 52, killed(kAvatar, 555, kOther));           // no vehicle of the battle
  db::Telemetry t = parse_packets(w.bytes(), r);
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, float>> got;
  for (const auto& d : t.health_drops) got.emplace_back(d.vehicle_id, d.before, d.after, d.t);
  EXPECT_EQ(got, (std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, float>>{{kOwn, 1500, 1400, 12},
                                                                                           {kOwn, 1400, 1200, 22},
                                                                                           {kOther, 1000, 700, 30},
                                                                                           {kOther, 700, 0, 40},
                                                                                           {kUnseen, 800, 0, 50}}));

  // Without a health property found in the stream, neither source is read.
  PacketWriter w2;
  w2.raw(5, 30, creation(kOther, list)).raw(8, 40, killed(kAvatar, kOther, kOwn));
  EXPECT_TRUE(parse_packets(w2.bytes(), r).health_drops.empty());
}

TEST(BattleStart, FromDeathsOrTheLastPacket) {
  // Deaths at 130, 140, 150 of vehicles alive 100, 110, 125 s: offsets 30, 30, 25 -> 30.
  db::BattleRecord r;
  r.account_id = 1;
  r.duration = 420;
  PacketWriter w;
  const std::int64_t lives[] = {100, 110, 125};
  const float deaths[] = {130, 140, 150};
  for (int i = 0; i < 3; ++i) {
    db::BattlePlayerRow row;
    row.account_id = 100 + i;
    row.vehicle_id = 50 + i;
    row.max_health = 500;
    row.life_time = lives[i];
    row.deaths = 1;
    row.tanks_used = 1;
    r.players.push_back(row);
    w.property(deaths[i], 50 + i, 14, 0);
  }
  EXPECT_FLOAT_EQ(parse_packets(w.bytes(), r).battle_start, 30);

  // Two offsets 20 and 40 give the upper middle one.
  r.players.resize(2);
  r.players[0].life_time = 110;
  r.players[1].life_time = 100;
  EXPECT_FLOAT_EQ(parse_packets(w.bytes(), r).battle_start, 40);

  // No usable death: the largest packet time minus the duration, floored at 0.
  db::BattleRecord none;
  none.duration = 420;
  EXPECT_EQ(parse_packets(PacketWriter().position(400, 1, 1, 1).bytes(), none).battle_start, 0);
  none.duration = 300;
  EXPECT_FLOAT_EQ(parse_packets(PacketWriter().position(400, 1, 1, 1).bytes(), none).battle_start, 100);
  // A negative offset is ignored; a respawning vehicle does not count.
  r.players[0].life_time = 500;
  r.players[1].tanks_used = 2;
  EXPECT_FLOAT_EQ(parse_packets(w.bytes(), r).battle_start, 0);
}

TEST(PhaseLog, WordsBecomeLabels) {
  auto labels = [](std::vector<std::string> texts, float start_after = 0) {
    PacketWriter w;
    float t = 5;
    for (const auto& s : texts) w.text(t++, s);
    db::BattleRecord r;
    // With no deaths the start is the last packet time minus the duration.
    r.duration = start_after > 0 ? 0 : 1000;
    if (start_after > 0) w.position(start_after, 1, 1, 1);
    db::Telemetry tel = parse_packets(w.bytes(), r);
    std::vector<std::string> out;
    for (const auto& e : tel.phase_log) out.push_back(e.label + "@" + std::to_string(static_cast<int>(e.t)));
    return out;
  };
  EXPECT_EQ(labels({"x spaces.x.startphase", "spaces.x.startPhase#3 y", "spaces.x.startphase"}),
            (std::vector<std::string>{"Phase 1@5", "Phase 3@6", "Phase 4@7"}));
  EXPECT_EQ(labels({"a.bossfight_phase", "a.bossfight_phase2"}),
            (std::vector<std::string>{"Phase 1 \xC2\xB7 boss stage 1@5", "Phase 1 \xC2\xB7 boss stage 2@6"}));
  EXPECT_EQ(labels({"start spaces.arena_01.world phaseName 3"}), (std::vector<std::string>{}));
  EXPECT_EQ(labels({"lvl.world7", "lvl.world7", "lvl.sub.world", "a.b.newwave", "a.b.newwave"}),
            (std::vector<std::string>{"Phase 7@5", "Phase 1@8", "Phase 2@9"}));
  // Short words with a full stop do not count; control bytes split words.
  EXPECT_EQ(labels({"a.b", std::string("x\x01q.startphase")}), (std::vector<std::string>{"Phase 1@6"}));
  // With the battle starting at 12 on the stream clock, a phase at 5 is at 0.
  EXPECT_EQ(labels({"q.startphase"}, 12), (std::vector<std::string>{"Phase 1@0"}));
}

TEST(PhaseLog, PhaseNameJoinsTheFollowingWord) {
  PacketWriter w;
  w.text(5, "go spaces.x.startphase phaseName 5").text(6, "go spaces.x.startphase phaseName");
  db::BattleRecord r;
  r.duration = 1000;
  db::Telemetry t = parse_packets(w.bytes(), r);
  ASSERT_EQ(t.phase_log.size(), 2u);
  EXPECT_EQ(t.phase_log[0].label, "Phase 5");
  EXPECT_EQ(t.phase_log[1].label, "Phase 6");  // nothing after phaseName: the word alone
  // Text packets of 7 to 399 bytes only.
  PacketWriter w2;
  w2.text(1, "q.startphase" + std::string(390, ' ')).text(2, "a.start");
  EXPECT_TRUE(parse_packets(w2.bytes(), db::BattleRecord{}).phase_log.empty());
}

TEST(Difficulty, ScanOfTheStream) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s + " ";
    return out;
  };
  struct Case {
    std::string stream;
    std::optional<std::string> want;
  } cases[] = {
      {repeat("x_phase_2_hrd", 3) + "x_phase_1_normal", "Hard"},
      {"x_phase_12_hard x_phase_1_h", std::nullopt},
      {"x_phase_1_lobby", std::nullopt},
      {"x_phase_1_crazy", "Crazy"},
      {"x_music_nightmare_", "Nightmare"},
      {"x_music_crazy_", std::nullopt},
      {"x_music_hard", std::nullopt},
      {"x_music_extraordinary_", std::nullopt},
      // "_phase_" without a word: music words count, named by the wider rule.
      {"x_phase_9 x_music_hard_ x_music_crazy_ x_music_crazy_", "Crazy"},
      {"nothing here", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_difficulty(c.stream), c.want) << c.stream;
  EXPECT_EQ(capitalize_first("veryhard"), "Veryhard");
  EXPECT_EQ(capitalize_first(""), "");
  EXPECT_EQ(capitalize_first("\xC3\x9F" "x"), "SSx");  // full upper-case mapping
  EXPECT_EQ(normalize_difficulty("veryhard"), "Very hard");
  EXPECT_EQ(normalize_difficulty("Hard"), std::nullopt);
}

}  // namespace
}  // namespace vantrel::replay
