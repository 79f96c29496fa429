// Clan skirmishes for the Maneuvers tests, stored with plain SQL on top of StatsDb: the battle's
// mode, bonus type, team and finish reason, where it came from (the user's own or a clan mate's),
// tanks with tiers and types, both sides' players with clan tags, and on request events and a
// track.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/records.h"
#include "core/db/tracks.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::testing {

struct SkirmishPlayer {
  std::int64_t account_id = 0;
  std::int64_t vehicle_id = 0;
  std::string name;
  std::optional<std::string> clan;
  std::int64_t team = 1;
  std::int64_t tank_id = 1;
  std::int64_t damage = 1000;
  std::int64_t survived = 1;
};

struct SkirmishEvent {
  std::int64_t vehicle_id = 0;
  std::string kind;  // "hit" or "death"
  double t = 0;
  std::optional<std::int64_t> amount;
};

struct Skirmish {
  std::string arena_id;
  std::int64_t ts = 1762771200;  // 2025-11-10 10:40 UTC
  std::string gameplay = "domination";
  std::int64_t bonus_type = 20;
  std::int64_t team = 1;
  std::optional<std::int64_t> finish_reason = 1;
  std::string result = "win";
  std::int64_t account_id = 500;  // the recording player
  std::string player_name = "Me";
  std::int64_t tank_id = 1;
  std::string map_name = "02_malinovka";
  std::string map_display = "Malinovka";
  // A clan mate's battle: clan_import 1 and source 'clan'.
  bool clan_mates = false;
  std::optional<std::string> file_path;
  std::vector<SkirmishPlayer> players;  // none: no battle_players rows at all
  std::vector<SkirmishEvent> events;
  std::vector<db::TrackPoint> track;  // stored as a VRT1 blob when not empty
};

// n players a side for `s`: the recording player first on its team (its account and tank), ids
// from `first_account` on, clan tags `own_clan` and `enemy_clan`.
inline std::vector<SkirmishPlayer> sides(const Skirmish& s, int per_side, const std::string& own_clan = "OWN",
                                         const std::string& enemy_clan = "FOE", std::int64_t first_account = 1000) {
  std::vector<SkirmishPlayer> out;
  std::int64_t vehicle = 1;
  for (int side = 0; side < 2; ++side) {
    const std::int64_t team = side == 0 ? s.team : 3 - s.team;
    for (int i = 0; i < per_side; ++i) {
      SkirmishPlayer p;
      const bool me = side == 0 && i == 0;
      p.account_id = me ? s.account_id : first_account++;
      p.vehicle_id = vehicle++;
      p.name = me ? s.player_name : "Player" + std::to_string(p.account_id);
      p.clan = side == 0 ? own_clan : enemy_clan;
      p.team = team;
      p.tank_id = me ? s.tank_id : 1;
      out.push_back(std::move(p));
    }
  }
  return out;
}

inline void store_skirmish(StatsDb& db, const Skirmish& s) {
  StoredBattle b;
  b.arena_id = s.arena_id;
  b.ts = s.ts;
  b.result = s.result;
  b.tank_id = s.tank_id;
  b.map_name = s.map_name;
  b.map_display = s.map_display;
  b.account_id = s.account_id;
  b.player_name = s.player_name;
  b.team = s.team;
  b.bonus_type = s.bonus_type;
  db.battle(b);
  db.sql(
      "UPDATE battles SET gameplay=?2, finish_reason=?3, clan_import=?4, source=?5, file_path=?6 WHERE arena_id=?1",
      {s.arena_id, s.gameplay, s.finish_reason, s.clan_mates ? 1 : 0, s.clan_mates ? "clan" : "replay", s.file_path});
  for (const SkirmishPlayer& p : s.players) {
    StoredPlayer row;
    row.arena_id = s.arena_id;
    row.account_id = p.account_id;
    row.vehicle_id = p.vehicle_id;
    row.name = p.name;
    row.clan = p.clan;
    row.team = p.team;
    row.tank_id = p.tank_id;
    row.damage = p.damage;
    row.survived = p.survived;
    db.player(row);
  }
  for (const SkirmishEvent& e : s.events) {
    db.sql("INSERT INTO events(arena_id,vehicle_id,kind,t,amount) VALUES(?1,?2,?3,?4,?5)",
           {s.arena_id, e.vehicle_id, e.kind, e.t, e.amount});
  }
  if (!s.track.empty()) {
    db.sql("INSERT OR REPLACE INTO tracks(arena_id, data) VALUES(?1, ?2)", {s.arena_id, db::encode_track(s.track)});
  }
}

}  // namespace vantrel::testing
