// The records a replay turns into: the battle record built from the JSON blocks, the telemetry
// read from the packet stream, the parsed replay that carries both to the battle writer, and the
// compact track point the writer stores positions as.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::db {

// One vehicle of the battle (both teams), in the column order of battle_players.
struct BattlePlayerRow {
  std::int64_t account_id = 0;
  std::int64_t vehicle_id = 0;
  std::string name;
  std::string clan;
  std::int64_t team = 0;
  std::int64_t prebattle_id = 0;
  std::int64_t tank_id = 0;
  std::string tank_tag;
  std::int64_t damage = 0;
  std::int64_t kills = 0;
  std::int64_t spotted = 0;
  std::int64_t assist_radio = 0;
  std::int64_t assist_track = 0;
  std::int64_t assist_stun = 0;
  std::int64_t blocked = 0;
  std::int64_t xp = 0;
  std::int64_t dropped_cap = 0;
  std::int64_t shots = 0;
  std::int64_t hits = 0;
  std::int64_t pens = 0;
  std::int64_t damage_received = 0;
  std::int64_t life_time = 0;
  bool survived = false;
  std::int64_t max_health = 0;
  std::int64_t death_reason = -1;  // -1 when the results do not give it
  std::int64_t killer_id = 0;
  std::int64_t deaths = 0;
  std::int64_t tanks_used = 0;

  bool operator==(const BattlePlayerRow&) const = default;
};

// What the recording player's first tank did to and received from one other vehicle.
struct BattleDetailRow {
  std::int64_t vehicle_id = 0;
  std::int64_t dealt = 0;
  std::int64_t received = 0;
  std::int64_t ramming = 0;
  std::int64_t fire = 0;
  std::int64_t crits = 0;
  std::int64_t spotted = 0;

  bool operator==(const BattleDetailRow&) const = default;
};

// One tank the recording player drove in a battle with several tanks (respawn modes); also a row
// of battle_tanks as the loader reads it back.
struct BattleTankRow {
  std::int64_t tank_id = 0;
  std::int64_t damage = 0;
  std::int64_t assist = 0;  // radio, track and stun assistance summed
  std::int64_t blocked = 0;
  std::int64_t spotted = 0;
  std::int64_t kills = 0;
  std::int64_t damage_received = 0;
  std::int64_t shots = 0;
  std::int64_t hits = 0;
  std::int64_t pens = 0;
  std::int64_t xp = 0;
  std::int64_t life_time = 0;
  std::int64_t deaths = 0;

  bool operator==(const BattleTankRow&) const = default;
};

// One parsed battle of the recording player; each field is named after the column it feeds.
// A value the replay lacks reads as 0, the empty text or an empty list.
struct BattleRecord {
  std::string arena_id;
  std::int64_t ts = 0;
  std::string map_name;
  std::string map_display;
  std::string gameplay;
  std::int64_t bonus_type = 0;
  std::int64_t duration = 0;
  std::int64_t finish_reason = 0;
  std::int64_t winner_team = 0;
  std::string client_version;
  std::string player_name;
  std::int64_t account_id = 0;
  std::int64_t team = 0;
  std::string result;  // "win", "loss" or "draw"
  std::int64_t tank_id = 0;
  std::string tank_tag;
  std::int64_t damage = 0;
  std::int64_t assist_radio = 0;
  std::int64_t assist_track = 0;
  std::int64_t assist_stun = 0;
  std::int64_t blocked = 0;
  std::int64_t spotted = 0;
  std::int64_t kills = 0;
  std::int64_t dropped_cap = 0;
  std::int64_t capture_points = 0;
  std::int64_t shots = 0;
  std::int64_t hits = 0;
  std::int64_t pens = 0;
  std::int64_t damage_received = 0;
  std::int64_t potential_damage_received = 0;
  std::int64_t hits_received = 0;
  std::int64_t pens_received = 0;
  std::int64_t xp = 0;
  std::int64_t base_xp = 0;
  std::int64_t credits_gross = 0;
  std::int64_t credits_net = 0;
  bool survived = false;
  std::int64_t life_time = 0;
  std::int64_t mileage = 0;
  std::int64_t mastery = 0;
  std::int64_t marks_on_gun = 0;
  std::int64_t moving_avg_damage = 0;
  std::int64_t max_health = 0;
  std::int64_t platoon_id = 0;
  std::int64_t platoon_size = 0;
  std::int64_t team_health = 0;
  std::int64_t enemy_health = 0;
  std::int64_t damage_rating = 0;
  std::int64_t sniper_damage = 0;
  std::int64_t damage_unseen = 0;
  bool first_blood = false;
  std::int64_t bounces = 0;
  std::int64_t stuns = 0;
  std::int64_t free_xp = 0;
  std::int64_t bonds = 0;
  std::int64_t fl_rank = 0;  // 0 or less: none
  // The oldest clients write neither the battle's length nor the winning team: stored as NULL.
  bool duration_known = true;
  bool winner_known = true;

  // Stored by the writer's second update of the battle row.
  std::string difficulty;  // empty as built from the blocks
  std::string event;       // empty for ordinary battles
  std::int64_t phase_reached = 0;
  std::int64_t phases_total = 0;
  std::int64_t bots = 0;

  std::vector<BattlePlayerRow> players;
  std::vector<BattleDetailRow> details;
  std::vector<BattleTankRow> tanks;

  bool operator==(const BattleRecord&) const = default;
};

// Every time below marked "stream clock" is packet time in seconds; subtracting battle_start
// (floored at 0) gives seconds from the battle start.

// One sampled vehicle position (stream clock), metres in the map's horizontal plane.
struct PositionSample {
  std::int64_t vehicle_id = 0;
  float t = 0;
  float x = 0;
  float z = 0;
};

// One shot report in which a vehicle of the recording player fired or was hit (stream clock).
struct ShotRecord {
  std::int64_t attacker = 0;
  std::int64_t target = 0;
  std::int64_t component = 0;  // 0 to 255
  std::int64_t effect = 0;     // 0 to 255
  std::uint8_t sx = 0, sy = 0, sz = 0;
  std::uint8_t ex = 0, ey = 0, ez = 0;
  std::int64_t shell = 0;  // 0 to 15
  float caliber = 0;       // millimetres
  std::int64_t damage = 0;  // at least 0
  float t = 0;
};

// One decrease of a vehicle's health (after < before; after 0 is its destruction), stream clock.
struct HealthDrop {
  std::int64_t vehicle_id = 0;
  std::int64_t before = 0;
  std::int64_t after = 0;
  float t = 0;
};

// An event phase reached, seconds from the battle start.
struct PhaseEntry {
  float t = 0;
  std::string label;
};

// The offer tokens of one packet of the player's channel, seconds from the battle start.
struct OfferEntry {
  float t = 0;
  std::vector<std::string> names;
};

// An effect token of the player's channel at its first appearance, seconds from the battle start.
struct EffectEntry {
  float t = 0;
  std::string name;
};

// Extent of the accepted positions.
struct Bounds {
  float min_x = 0;
  float max_x = 0;
  float min_z = 0;
  float max_z = 0;
};

// What the packet stream adds to a battle.
struct Telemetry {
  std::vector<PositionSample> positions;  // stream clock, stream order
  std::vector<ShotRecord> shots;          // stream clock, stream order
  std::vector<HealthDrop> health_drops;   // stream clock, ordered by time
  std::vector<PhaseEntry> phase_log;      // battle clock
  std::vector<std::int64_t> equipment;    // item ids, first-seen order, no repeats
  std::vector<OfferEntry> offers;         // battle clock
  std::vector<EffectEntry> effects;       // battle clock, each name once
  std::optional<std::string> difficulty;
  std::optional<Bounds> bounds;
  float battle_start = 0;  // the battle's start on the stream clock, at least 0
};

// One parsed replay as the battle writer receives it.
struct ParsedReplay {
  BattleRecord battle;
  std::optional<Telemetry> telemetry;  // absent when the packet stream is missing or broken
  std::optional<std::string> packet_error;  // present exactly when telemetry is absent
};

// One stored position of a track: vehicle id within the battle, time since the battle start in
// tenths of a second, map x and z in tenths of a metre.
struct TrackPoint {
  std::int32_t vehicle_id = 0;
  std::int32_t t = 0;
  std::int32_t x = 0;
  std::int32_t z = 0;
  friend bool operator==(const TrackPoint&, const TrackPoint&) = default;
};

}  // namespace vantrel::db
