// The win-probability model: the chance that the user's team wins from the hit-point and vehicle
// balance of the two sides and the battle's progress, fitted by logistic regression on the user's
// own random battles and kept in one process-wide slot. Reads battles, battle_players and events.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/db/connection.h"
#include "core/util/error.h"

namespace vantrel::coaching {

// w0 the bias, then the weights of h, a, h·p and a·p.
struct WinModel {
  std::array<double, 5> w{};
};

enum class BattleOutcome { Win, Loss, Other };

// One hit: the vehicle that lost `amount` (> 0) hit points at `t` seconds.
struct HitEvent {
  double t = 0;
  std::int64_t vehicle_id = 0;
  std::int64_t amount = 0;
};

// Vehicle id -> hit points (may go below 0 while a battle is replayed).
using HitPoints = std::unordered_map<std::int64_t, std::int64_t>;

// One battle as the model reads it.
struct ContributionBattle {
  std::vector<std::int64_t> user_vehicles;               // exactly one in a usable battle
  std::vector<HitEvent> hits;                            // in ascending time
  std::unordered_map<std::int64_t, std::int64_t> teams;  // vehicle id -> team, one per player
  HitPoints start_hp;                                    // vehicle id -> starting hit points
  std::int64_t team = 0;                                 // the user's team
  double duration = 60;                                  // seconds, never below 60
  BattleOutcome outcome = BattleOutcome::Other;
};

// The user's side's share of the hit points and of the living vehicles, each 0.5 when the total is 0.
struct BattleState {
  double hp_share = 0.5;
  double alive_share = 0.5;
};

// What the battle's row gives the model: its team, the user's account, the duration (at least
// 60 s) and the outcome.
struct BattleHead {
  std::int64_t team = 0;
  std::int64_t account_id = 0;
  double duration = 60;
  BattleOutcome outcome = BattleOutcome::Other;
};

// The battle as the model reads it; nothing when it is not stored with telemetry, had bots, holds
// values of the wrong type where the model needs them, or is not usable (not exactly one vehicle
// of the user, fewer than 4 players, sides that differ by more than one vehicle). A failing
// statement is an error.
Result<std::optional<ContributionBattle>> load_contribution_battle(db::Connection& conn, const std::string& arena_id);
// The same with the battle's row already read (read_battle_heads).
Result<std::optional<ContributionBattle>> load_contribution_battle(db::Connection& conn, const std::string& arena_id,
                                                                   const BattleHead& head);
// The rows of every battle with telemetry by arena id, read in one pass: what the first statement
// of load_contribution_battle gives for each (a battle with bots or unreadable values left out).
Result<std::unordered_map<std::string, BattleHead>> read_battle_heads(db::Connection& conn);

// a - b, or the 64-bit limit it passes (stored values may be anything).
inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b > 0 ? INT64_MIN : INT64_MAX;
  return out;
}

// Subtracts the hit from the vehicle's hit points (a vehicle without an entry gets minus the amount).
inline void apply_hit(HitPoints& hp, const HitEvent& hit) {
  std::int64_t& points = hp[hit.vehicle_id];
  points = saturating_sub(points, hit.amount);
}

// The state of `hp`: a vehicle is on the side of `team` when the battle's team map says so, else
// on the other side; only positive hit points count.
BattleState battle_state_at(const HitPoints& hp, const ContributionBattle& battle, std::int64_t team);

// Hit points replayed hit by hit with each side's sums kept up to date, so that the state after a
// hit costs no walk over every vehicle; state() is always battle_state_at of hit_points().
class BattleTally {
 public:
  BattleTally(HitPoints hp, const ContributionBattle& battle, std::int64_t team);
  // Applies the hit (apply_hit); true when the vehicle had hit points above 0 before it.
  bool apply(const HitEvent& hit);
  BattleState state() const;
  const HitPoints& hit_points() const { return hp_; }
  bool own_side(std::int64_t vehicle) const;

 private:
  HitPoints hp_;
  const ContributionBattle& battle_;
  std::int64_t team_;
  // Sums of the positive hit points (exact in a double) and counts of the living, per side.
  double own_hp_ = 0, enemy_hp_ = 0;
  std::int64_t own_alive_ = 0, enemy_alive_ = 0;
};

// h (the hit-point balance, -1 to 1), a (the balance of the living) and p (the progress, at
// most 1) of a state at `t` seconds in a battle of `duration` seconds.
std::array<double, 3> win_inputs(const BattleState& state, double t, double duration);
// The features (1, h, a, h·p, a·p) of the same.
std::array<double, 5> win_features(const BattleState& state, double t, double duration);

// The chance that the user's team wins, between 0 and 1.
double win_probability(const WinModel& model, const BattleState& state, double t, double duration);

// The model from the process-wide slot while the count of random battles with telemetry is
// within 49 of the count it was fitted at, else fitted anew and stored there. Fails only on the
// database's errors.
Result<WinModel> fit_win_model(db::Connection& conn);

// The training samples of the fit, one per started 10 seconds of every random battle with
// telemetry won or lost (clan imports left out): features and outcome (1 a win, 0 a loss).
struct WinSamples {
  // Kept as h, a and p side by side (the features are 1, h, a, h·p, a·p), so that a pass reads
  // little memory.
  std::vector<double> h, a, p;
  std::vector<std::uint8_t> won;
  std::size_t battles = 0;  // the battles sampled

  std::size_t size() const { return won.size(); }
  std::array<double, 5> features(std::size_t i) const { return {1.0, h[i], a[i], h[i] * p[i], a[i] * p[i]}; }
  double outcome(std::size_t i) const { return won[i] ? 1.0 : 0.0; }
  void add(const std::array<double, 3>& hap, bool win) {
    h.push_back(hap[0]);
    a.push_back(hap[1]);
    p.push_back(hap[2]);
    won.push_back(win ? 1 : 0);
  }
};
Result<WinSamples> read_win_samples(db::Connection& conn);

// 400 passes of batch gradient descent (step 1, from all weights 0) over the samples; all weights
// stay 0 without samples.
WinModel train_win_model(const WinSamples& samples);

// Empties the process-wide slot (tests).
void reset_win_model_cache();

}  // namespace vantrel::coaching
