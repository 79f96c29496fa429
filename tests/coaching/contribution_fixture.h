// Battles for the win-probability and contribution tests: a battle with telemetry whose players
// are given by their starting hit points, the user first on team 1 (vehicle 1, account 500), the
// other players of team 1 vehicles 2, 3, …, the enemies (team 2) vehicles 101, 102, ….
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/coaching/win_model.h"
#include "tests/support/stats_fixture.h"

namespace vantrel::coaching::contribution_testing {

inline constexpr std::int64_t kMe = 1;
inline constexpr std::int64_t kFirstEnemy = 101;

struct Sides {
  std::vector<std::int64_t> own{1000, 1000, 1000, 1000};  // the user's hit points first
  std::vector<std::int64_t> enemy{1000, 1000, 1000, 1000};
};

inline void store_battle(testing::StatsDb& store, const std::string& arena_id, const Sides& sides = {},
                         const std::string& result = "win", std::int64_t duration = 300, std::int64_t ts = 1700000000,
                         std::int64_t bonus_type = 1) {
  testing::StoredBattle b;
  b.arena_id = arena_id;
  b.result = result;
  b.duration = duration;
  b.ts = ts;
  b.bonus_type = bonus_type;
  b.has_telemetry = 1;
  store.battle(b);
  const struct {
    const std::vector<std::int64_t>& hit_points;
    std::int64_t team, first_account, first_vehicle;
  } teams[] = {{sides.own, 1, 500, kMe}, {sides.enemy, 2, 900, kFirstEnemy}};
  for (const auto& side : teams) {
    for (std::size_t i = 0; i < side.hit_points.size(); ++i) {
      testing::StoredPlayer p;
      p.arena_id = arena_id;
      p.account_id = side.first_account + static_cast<std::int64_t>(i);
      p.vehicle_id = side.first_vehicle + static_cast<std::int64_t>(i);
      p.team = side.team;
      p.max_health = side.hit_points[i];
      store.player(p);
    }
  }
}

inline void hit(testing::StatsDb& store, const std::string& arena_id, std::int64_t vehicle, double t,
                std::int64_t amount) {
  store.event(arena_id, vehicle, "hit", t, amount);
}

// Battles "<prefix>0" to "<prefix>{n-1}" in one transaction, enough to be read in runs side by
// side: of varied results, lengths and times, each with a hit on an enemy and one on the user;
// with `shots`, every other battle also has the user's shot that claims the enemy's hit.
inline void store_many_battles(testing::StatsDb& store, const std::string& prefix, int n, bool shots = false) {
  store.sql("BEGIN");
  for (int i = 0; i < n; ++i) {
    const std::string id = prefix + std::to_string(i);
    store_battle(store, id, Sides{}, i % 3 == 0 ? "loss" : "win", 60 + i % 240, 1700000000 + i);
    hit(store, id, kFirstEnemy + i % 4, 5.0 + i % 50, 100 + i % 700);
    if (shots && i % 2 == 0) store.shot(id, 5.0 + i % 50, kMe, kFirstEnemy + i % 4, 100 + i % 700);
    hit(store, id, kMe + i % 4, 12.0 + i % 30, 200 + i % 500);
  }
  store.sql("COMMIT");
}

// The win probability of a model given as its five weights at the features (h, a, p).
inline double predicted(const WinModel& m, double h, double a, double p) {
  const double z = m.w[0] + m.w[1] * h + m.w[2] * a + m.w[3] * h * p + m.w[4] * a * p;
  return 1 / (1 + std::exp(-z));
}

}  // namespace vantrel::coaching::contribution_testing
