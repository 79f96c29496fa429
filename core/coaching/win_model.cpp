#include "core/coaching/win_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/util/parallel.h"

namespace vantrel::coaching {
namespace {

constexpr const char* kBattleSql =
    "SELECT team, account_id, duration, result, COALESCE(bots,0) FROM battles WHERE arena_id=?1 AND has_telemetry=1";
constexpr const char* kPlayersSql =
    "SELECT vehicle_id, team, max_health, account_id FROM battle_players WHERE arena_id=?1";
constexpr const char* kHitsSql = "SELECT t, vehicle_id, amount FROM events WHERE arena_id=?1 AND kind='hit' ORDER BY t";
constexpr const char* kCountSql = "SELECT count(*) FROM battles WHERE bonus_type=1 AND has_telemetry=1";
constexpr const char* kTrainingSql =
    "SELECT arena_id FROM battles WHERE bonus_type=1 AND has_telemetry=1 AND result IN ('win','loss') AND "
    "COALESCE(clan_import,0)=0";

constexpr int kPasses = 400;
constexpr double kSampleStep = 10;
// A refit once the count of random battles with telemetry has moved this far.
constexpr std::int64_t kRefitAfter = 50;
// Samples per part of a gradient pass; the parts' sums are added in order, so the fit does not
// depend on how many threads share the pass.
constexpr std::size_t kChunk = 8192;

bool is_int(const db::Statement& s, int i) { return s.column_type(i) == SQLITE_INTEGER; }
bool is_number(const db::Statement& s, int i) {
  const int type = s.column_type(i);
  return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
}

// Steps a bound statement through its rows, `fn` taking each; reset afterwards.
template <typename Fn>
Status each_row(db::Statement& stmt, Fn&& fn) {
  for (;;) {
    auto more = stmt.step();
    if (!more.ok()) {
      stmt.reset();
      return std::move(more).error();
    }
    if (!*more) break;
    fn(stmt);
  }
  stmt.reset();
  return {};
}

struct Slot {
  std::mutex lock;
  std::optional<std::pair<std::int64_t, WinModel>> entry;
};
Slot& model_slot() {
  static Slot slot;
  return slot;
}

}  // namespace

Result<std::optional<ContributionBattle>> load_contribution_battle(db::Connection& conn, const std::string& arena_id) {
  using Nothing = std::optional<ContributionBattle>;
  ContributionBattle b;
  std::int64_t account_id = 0;
  {
    VT_TRY(db::Statement * stmt, conn.cached(kBattleSql));
    VT_TRY_STATUS(stmt->bind({arena_id}));
    auto row = stmt->step();
    if (!row.ok()) {
      stmt->reset();
      return std::move(row).error();
    }
    const db::Statement& s = *stmt;
    const bool readable =
        *row && is_int(s, 0) && is_int(s, 1) && is_int(s, 2) && s.column_type(3) == SQLITE_TEXT && is_int(s, 4);
    if (!readable || s.column_i64(4) > 0) {
      stmt->reset();
      return Nothing();
    }
    b.team = s.column_i64(0);
    account_id = s.column_i64(1);
    b.duration = std::max(static_cast<double>(s.column_i64(2)), 60.0);
    const std::string result = s.column_text(3);
    b.outcome = result == "win" ? BattleOutcome::Win : result == "loss" ? BattleOutcome::Loss : BattleOutcome::Other;
    stmt->reset();
  }
  {
    VT_TRY(db::Statement * stmt, conn.cached(kPlayersSql));
    VT_TRY_STATUS(stmt->bind({arena_id}));
    VT_TRY_STATUS(each_row(*stmt, [&](const db::Statement& s) {
      if (!is_int(s, 0) || !is_int(s, 1) || !is_int(s, 2) || !is_int(s, 3)) return;
      const std::int64_t vehicle = s.column_i64(0);
      b.teams[vehicle] = s.column_i64(1);
      b.start_hp[vehicle] = std::max<std::int64_t>(s.column_i64(2), 1);
      if (s.column_i64(3) == account_id) b.user_vehicles.push_back(vehicle);
    }));
  }
  const auto total = static_cast<std::int64_t>(b.teams.size());
  std::int64_t own = 0;
  for (const auto& [vehicle, team] : b.teams) own += team == b.team ? 1 : 0;
  if (b.user_vehicles.size() != 1 || total < 4 || std::llabs(2 * own - total) > 1) return Nothing();
  {
    VT_TRY(db::Statement * stmt, conn.cached(kHitsSql));
    VT_TRY_STATUS(stmt->bind({arena_id}));
    VT_TRY_STATUS(each_row(*stmt, [&](const db::Statement& s) {
      if (!is_number(s, 0) || !is_int(s, 1) || !is_int(s, 2)) return;
      const std::int64_t amount = s.column_i64(2);
      if (amount <= 0) return;
      b.hits.push_back(HitEvent{s.column_f64(0), s.column_i64(1), amount});
    }));
  }
  return Nothing(std::move(b));
}

BattleState battle_state_at(const HitPoints& hp, const ContributionBattle& battle, std::int64_t team) {
  double own_hp = 0, enemy_hp = 0;
  std::int64_t own_alive = 0, enemy_alive = 0;
  for (const auto& [vehicle, points] : hp) {
    const auto it = battle.teams.find(vehicle);
    const bool own = it != battle.teams.end() && it->second == team;
    const double counted = static_cast<double>(std::max<std::int64_t>(points, 0));
    (own ? own_hp : enemy_hp) += counted;
    if (points > 0) ++(own ? own_alive : enemy_alive);
  }
  BattleState state;
  if (own_hp + enemy_hp > 0) state.hp_share = own_hp / (own_hp + enemy_hp);
  if (own_alive + enemy_alive > 0) {
    state.alive_share = static_cast<double>(own_alive) / static_cast<double>(own_alive + enemy_alive);
  }
  return state;
}

std::array<double, 5> win_features(const BattleState& state, double t, double duration) {
  const double h = 2 * state.hp_share - 1;
  const double a = 2 * state.alive_share - 1;
  const double p = std::min(t / duration, 1.0);
  return {1.0, h, a, h * p, a * p};
}

double win_probability(const WinModel& model, const BattleState& state, double t, double duration) {
  const std::array<double, 5> x = win_features(state, t, duration);
  double z = 0;
  for (std::size_t k = 0; k < 5; ++k) z += model.w[k] * x[k];
  return 1 / (1 + std::exp(-z));
}

Result<WinSamples> read_win_samples(db::Connection& conn) {
  std::vector<std::string> arenas;
  VT_TRY_STATUS(conn.query_each(kTrainingSql, {}, [&](const db::Statement& s) {
    if (s.column_type(0) == SQLITE_TEXT) arenas.push_back(s.column_text(0));
    return true;
  }));
  WinSamples samples;
  for (const std::string& arena : arenas) {
    VT_TRY(std::optional<ContributionBattle> battle, load_contribution_battle(conn, arena));
    if (!battle || battle->outcome == BattleOutcome::Other) continue;
    const double y = battle->outcome == BattleOutcome::Win ? 1.0 : 0.0;
    HitPoints hp = battle->start_hp;
    std::size_t next = 0;
    for (std::int64_t k = 0;; ++k) {
      const double t = static_cast<double>(k) * kSampleStep;
      if (t >= battle->duration) break;
      for (; next < battle->hits.size() && battle->hits[next].t <= t; ++next) apply_hit(hp, battle->hits[next]);
      samples.x.push_back(win_features(battle_state_at(hp, *battle, battle->team), t, battle->duration));
      samples.y.push_back(y);
    }
    ++samples.battles;
  }
  return samples;
}

WinModel train_win_model(const WinSamples& samples) {
  WinModel model;
  const std::size_t n = samples.x.size();
  if (n == 0) return model;
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  std::vector<std::array<double, 5>> sums(chunks);
  for (int pass = 0; pass < kPasses; ++pass) {
    const std::array<double, 5> w = model.w;
    parallel_rows(chunks, 1, [&](std::size_t first, std::size_t last) {
      for (std::size_t c = first; c < last; ++c) {
        std::array<double, 5> g{};
        const std::size_t end = std::min(n, (c + 1) * kChunk);
        for (std::size_t i = c * kChunk; i < end; ++i) {
          const std::array<double, 5>& x = samples.x[i];
          const double z = x[0] * w[0] + x[1] * w[1] + x[2] * w[2] + x[3] * w[3] + x[4] * w[4];
          const double error = 1 / (1 + std::exp(-z)) - samples.y[i];
          for (std::size_t k = 0; k < 5; ++k) g[k] += error * x[k];
        }
        sums[c] = g;
      }
    });
    std::array<double, 5> total{};
    for (const auto& g : sums) {
      for (std::size_t k = 0; k < 5; ++k) total[k] += g[k];
    }
    for (std::size_t k = 0; k < 5; ++k) model.w[k] -= total[k] / static_cast<double>(n);
  }
  return model;
}

Result<WinModel> fit_win_model(db::Connection& conn) {
  VT_TRY(std::optional<db::Row> row, conn.query_row(kCountSql));
  const std::int64_t count = row ? row->i64(0) : 0;
  Slot& slot = model_slot();
  {
    std::lock_guard lock(slot.lock);
    if (slot.entry && std::llabs(count - slot.entry->first) < kRefitAfter) return slot.entry->second;
  }
  VT_TRY(WinSamples samples, read_win_samples(conn));
  const WinModel model = train_win_model(samples);
  std::lock_guard lock(slot.lock);
  slot.entry = std::make_pair(count, model);
  return model;
}

void reset_win_model_cache() {
  Slot& slot = model_slot();
  std::lock_guard lock(slot.lock);
  slot.entry.reset();
}

}  // namespace vantrel::coaching
