// A plausible battle of the user as the replay reader hands it to the writer, for the tests and
// the benchmarks that store battles: a won random battle on Prokhorovka in a T-34 (account 1,
// 1,000 damage), and its player rows. Callers add the rows, details and telemetry they need and
// change the values they test.
#pragma once

#include <cstdint>
#include <string>

#include "core/db/records.h"

namespace vantrel::testing {

// The battle's own record without player, detail or tank rows, and no packet stream read.
inline db::ParsedReplay plausible_battle(const std::string& arena_id) {
  db::ParsedReplay parsed;
  auto& r = parsed.battle;
  r.arena_id = arena_id;
  r.ts = 1765800000;
  r.map_name = "05_prohorovka";
  r.map_display = "Prokhorovka (replay)";
  r.gameplay = "ctf";
  r.bonus_type = 1;
  r.duration = 420;
  r.winner_team = 1;
  r.client_version = "1.27.0.0";
  r.player_name = "player1";
  r.account_id = 1;
  r.team = 1;
  r.result = "win";
  r.tank_id = 1001;
  r.tank_tag = "ussr:R04_T-34";
  r.damage = 1000;
  r.assist_radio = 10;
  r.survived = true;
  r.max_health = 1200;
  r.platoon_size = 1;
  r.fl_rank = 0;
  parsed.packet_error = "no packets";
  return parsed;
}

// A player row: "player<account>" of clan CLN in tank 1000 + account, alive when the account is
// even, 1,200 health, one tank used.
inline db::BattlePlayerRow plausible_player(std::int64_t account, std::int64_t vehicle, std::int64_t team,
                                            std::int64_t damage) {
  db::BattlePlayerRow p;
  p.account_id = account;
  p.vehicle_id = vehicle;
  p.name = "player" + std::to_string(account);
  p.clan = "CLN";
  p.team = team;
  p.tank_id = 1000 + account;
  p.tank_tag = "ussr:R04_T-34";
  p.damage = damage;
  p.assist_radio = 10;
  p.assist_track = 20;
  p.assist_stun = 3;
  p.survived = account % 2 == 0;
  p.max_health = 1200;
  p.tanks_used = 1;
  return p;
}

}  // namespace vantrel::testing
