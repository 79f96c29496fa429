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

// The battle as the model reads it; nothing when it is not stored with telemetry, had bots, holds
// values of the wrong type where the model needs them, or is not usable (not exactly one vehicle
// of the user, fewer than 4 players, sides that differ by more than one vehicle). A failing
// statement is an error.
Result<std::optional<ContributionBattle>> load_contribution_battle(db::Connection& conn, const std::string& arena_id);

// Subtracts the hit from the vehicle's hit points (a vehicle without an entry gets minus the amount).
inline void apply_hit(HitPoints& hp, const HitEvent& hit) { hp[hit.vehicle_id] -= hit.amount; }

// The state of `hp`: a vehicle is on the side of `team` when the battle's team map says so, else
// on the other side; only positive hit points count.
BattleState battle_state_at(const HitPoints& hp, const ContributionBattle& battle, std::int64_t team);

// The features (1, h, a, h·p, a·p) of a state at `t` seconds in a battle of `duration` seconds.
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
  std::vector<std::array<double, 5>> x;
  std::vector<double> y;
  std::size_t battles = 0;  // the battles sampled
};
Result<WinSamples> read_win_samples(db::Connection& conn);

// 400 passes of batch gradient descent (step 1, from all weights 0) over the samples; all weights
// stay 0 without samples.
WinModel train_win_model(const WinSamples& samples);

// Empties the process-wide slot (tests).
void reset_win_model_cache();

}  // namespace vantrel::coaching
