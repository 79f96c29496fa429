/*
 * Turns stored battles into samples of the balance between the two sides and fits a logistic
 * regression to them. A battle's row gives a head; the head with the player and hit rows gives a
 * ContributionBattle, whose hits BattleTally replays so that a state can be taken every 10
 * seconds. win_inputs turns these states into WinSamples, from which train_win_model gets five
 * weights; win_probability applies the same features to a single state. fit_win_model joins the
 * steps and keeps the model, with the battle count it belongs to, in a slot guarded by a mutex.
 */
#include "core/coaching/win_model.h"

#include <algorithm>
#include <barrier>
#include <cmath>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/db/side_reads.h"
#include "core/util/parallel.h"

namespace vantrel::coaching {
namespace {

// battle_head_at reads these five columns by position, here from 0 and in kHeadsSql from 1, so
// both lists must keep the same order.
constexpr const char* kBattleSql =
    "SELECT team, account_id, duration, result, COALESCE(bots,0) FROM battles WHERE arena_id=?1 AND has_telemetry=1";
constexpr const char* kHeadsSql =
    "SELECT arena_id, team, account_id, duration, result, COALESCE(bots,0) FROM battles WHERE has_telemetry=1";
constexpr const char* kPlayersSql =
    "SELECT vehicle_id, team, max_health, account_id FROM battle_players WHERE arena_id=?1";
// The order by time is needed: sample_battles walks the hits once with an index that only moves
// forward.
constexpr const char* kHitsSql = "SELECT t, vehicle_id, amount FROM events WHERE arena_id=?1 AND kind='hit' ORDER BY t";
// Wider than the training set: draws and clan imports count here too, so a refit can come due
// without a new sample.
constexpr const char* kCountSql = "SELECT count(*) FROM battles WHERE bonus_type=1 AND has_telemetry=1";
// Shared by the list and its count, so that both select the same battles; the adjacent literals
// join into one statement.
#define TRAINING_BATTLES \
  "FROM battles WHERE bonus_type=1 AND has_telemetry=1 AND result IN ('win','loss') AND COALESCE(clan_import,0)=0"
constexpr const char* kTrainingSql = "SELECT arena_id " TRAINING_BATTLES;
constexpr const char* kTrainingCountSql = "SELECT count(*) " TRAINING_BATTLES;
#undef TRAINING_BATTLES

// The fit has no test for convergence; it runs this many passes whatever the samples.
constexpr int kPasses = 400;
// Training battles per run below which they are read on one connection, and the most runs.
constexpr std::size_t kBattlesPerRun = 256;
constexpr std::size_t kMostRuns = db::kMostSideRuns;
constexpr double kSampleStep = 10;
// A refit once the count of random battles with telemetry has moved this far.
constexpr std::int64_t kRefitAfter = 50;
// Samples per part of a gradient pass; the parts' sums are added in order, so the fit does not
// depend on how many threads share the pass.
constexpr std::size_t kChunk = 8192;

// Tests the stored type, since SQLite would otherwise convert: a text "12" read as an integer
// gives 12, but fails here.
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

// The battle count seen at the fit, with the model fitted then; empty until the first fit and
// after a reset. `lock` guards `entry`.
struct Slot {
  std::mutex lock;
  std::optional<std::pair<std::int64_t, WinModel>> entry;
};
Slot& model_slot() {
  static Slot slot;
  return slot;
}

// The processors this process may use (its affinity and CPU quota), at most 8.
std::size_t usable_processors() { return std::clamp<std::size_t>(usable_cpus(), 1, 8); }

// `passes` times: part(c) for every part c (spread over a few threads that live for all the
// passes), then step() once on one thread before the next pass starts.
template <typename Part, typename Step>
void run_passes(std::size_t parts, int passes, const Part& part, const Step& step) {
  // No more threads than parts. With one part or one processor the calling thread does everything
  // and no thread is started.
  const std::size_t want = std::min(parts, usable_processors());
  if (want <= 1) {
    for (int pass = 0; pass < passes; ++pass) {
      for (std::size_t c = 0; c < parts; ++c) part(c);
      step();
    }
    return;
  }
  // The threads wait until it is known how many could be started; the parts are dealt out among those.
  std::latch started(1);
  // Written once more below, before the latch opens; the threads read it only after the latch, so
  // it needs no atomic.
  std::size_t workers = 1;
  std::optional<std::barrier<Step>> passed;
  const auto work = [&](std::size_t id) {
    started.wait();
    for (int pass = 0; pass < passes; ++pass) {
      // Each worker takes every `workers`-th part from its own id: of 5 parts, two workers take 0,
      // 2, 4 and 1, 3.
      for (std::size_t c = id; c < parts; c += workers) part(c);
      // The last thread to arrive runs `step` while the others still wait, so no part reads the
      // weights while they change, and the next pass sees the new ones.
      passed->arrive_and_wait();
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t id = 1; id < want; ++id) {
    try {
      threads.emplace_back(work, id);
    } catch (const std::system_error&) {
      // A thread that cannot be started is no failure: the parts are shared among those that run,
      // at worst the calling thread alone.
      break;
    }
  }
  workers = threads.size() + 1;
  // The barrier must expect exactly the threads that will arrive; one too many and every pass
  // would wait for ever. Hence it is built only after the starts.
  passed.emplace(static_cast<std::ptrdiff_t>(workers), step);
  started.count_down();
  work(0);
  // The threads use this function's locals by reference, so they must end before it returns.
  for (std::thread& t : threads) t.join();
}

}  // namespace

namespace {

// The battle row's values from column `first` on (team, account_id, duration, result, bots);
// nothing when one cannot be read or the battle had bots.
std::optional<BattleHead> battle_head_at(const db::Statement& s, int first) {
  // The result, at first + 3, is the one text column and is checked apart from the integers.
  for (int i : {first, first + 1, first + 2, first + 4}) {
    if (!is_int(s, i)) return std::nullopt;
  }
  if (s.column_type(first + 3) != SQLITE_TEXT || s.column_i64(first + 4) > 0) return std::nullopt;
  BattleHead head;
  head.team = s.column_i64(first);
  head.account_id = s.column_i64(first + 1);
  // The lower limit also keeps the division by the duration in win_inputs away from 0.
  head.duration = std::max(static_cast<double>(s.column_i64(first + 2)), 60.0);
  const std::string result = s.column_text(first + 3);
  head.outcome = result == "win" ? BattleOutcome::Win : result == "loss" ? BattleOutcome::Loss : BattleOutcome::Other;
  return head;
}

}  // namespace

// Rows that give no head are skipped without an error. Should an arena id come twice, emplace
// keeps the first.
Result<std::unordered_map<std::string, BattleHead>> read_battle_heads(db::Connection& conn) {
  std::unordered_map<std::string, BattleHead> heads;
  VT_TRY_STATUS(conn.query_each(kHeadsSql, {}, [&](const db::Statement& s) {
    if (s.column_type(0) != SQLITE_TEXT) return true;
    if (auto head = battle_head_at(s, 1)) heads.emplace(s.column_text(0), *head);
    return true;
  }));
  return heads;
}

// Reads the head alone, resets that cached statement, and leaves players, hits and the usability
// checks to the overload below.
Result<std::optional<ContributionBattle>> load_contribution_battle(db::Connection& conn, const std::string& arena_id) {
  std::optional<BattleHead> head;
  {
    VT_TRY(db::Statement * stmt, conn.cached(kBattleSql));
    VT_TRY_STATUS(stmt->bind({arena_id}));
    auto row = stmt->step();
    if (!row.ok()) {
      stmt->reset();
      return std::move(row).error();
    }
    if (*row) head = battle_head_at(*stmt, 0);
    stmt->reset();
  }
  if (!head) return std::optional<ContributionBattle>();
  return load_contribution_battle(conn, arena_id, *head);
}

Result<std::optional<ContributionBattle>> load_contribution_battle(db::Connection& conn, const std::string& arena_id,
                                                                   const BattleHead& head) {
  using Nothing = std::optional<ContributionBattle>;
  ContributionBattle b;
  b.team = head.team;
  b.duration = head.duration;
  b.outcome = head.outcome;
  const std::int64_t account_id = head.account_id;
  b.teams.reserve(32);
  b.start_hp.reserve(32);
  {
    VT_TRY(db::Statement * stmt, conn.cached(kPlayersSql));
    VT_TRY_STATUS(stmt->bind({arena_id}));
    VT_TRY_STATUS(each_row(*stmt, [&](const db::Statement& s) {
      // A player row with a wrong type is dropped whole, so it also counts for neither side in the
      // balance check below.
      if (!is_int(s, 0) || !is_int(s, 1) || !is_int(s, 2) || !is_int(s, 3)) return;
      const std::int64_t vehicle = s.column_i64(0);
      b.teams[vehicle] = s.column_i64(1);
      // At least 1, so that every listed vehicle starts alive.
      b.start_hp[vehicle] = std::max<std::int64_t>(s.column_i64(2), 1);
      if (s.column_i64(3) == account_id) b.user_vehicles.push_back(vehicle);
    }));
  }
  const auto total = static_cast<std::int64_t>(b.teams.size());
  std::int64_t own = 0;
  for (const auto& [vehicle, team] : b.teams) own += team == b.team ? 1 : 0;
  // 2 * own - total is the own side minus the other. 15 against 14 gives 30 - 29 = 1 and passes;
  // 15 against 13 gives 30 - 28 = 2 and is refused.
  if (b.user_vehicles.size() != 1 || total < 4 || std::llabs(2 * own - total) > 1) return Nothing();
  {
    VT_TRY(db::Statement * stmt, conn.cached(kHitsSql));
    VT_TRY_STATUS(stmt->bind({arena_id}));
    VT_TRY_STATUS(each_row(*stmt, [&](const db::Statement& s) {
      if (!is_number(s, 0) || !is_int(s, 1) || !is_int(s, 2)) return;
      const std::int64_t amount = s.column_i64(2);
      // Keeps HitEvent's rule that a hit takes hit points away; a negative amount would add them.
      if (amount <= 0) return;
      b.hits.push_back(HitEvent{s.column_f64(0), s.column_i64(1), amount});
    }));
  }
  return Nothing(std::move(b));
}

// Sums both sides once, so that apply() need only adjust them. The battle is held by reference and
// must outlive the tally; the hit points are the tally's own copy.
BattleTally::BattleTally(HitPoints hp, const ContributionBattle& battle, std::int64_t team)
    : hp_(std::move(hp)), battle_(battle), team_(team) {
  for (const auto& [vehicle, points] : hp_) {
    const bool own = own_side(vehicle);
    (own ? own_hp_ : enemy_hp_) += static_cast<double>(std::max<std::int64_t>(points, 0));
    if (points > 0) ++(own ? own_alive_ : enemy_alive_);
  }
}

// A vehicle missing from the team map counts for the other side, whichever team is asked for.
bool BattleTally::own_side(std::int64_t vehicle) const {
  const auto it = battle_.teams.find(vehicle);
  return it != battle_.teams.end() && it->second == team_;
}

// The entry is created before apply_hit, so its lookup inserts nothing and `it` stays valid. The
// sums move only by the positive part: 300 points hit for 500 become -200, the side loses 300 and
// one living vehicle; a further hit changes neither and returns false.
bool BattleTally::apply(const HitEvent& hit) {
  const auto it = hp_.try_emplace(hit.vehicle_id, 0).first;
  const std::int64_t before = it->second;
  apply_hit(hp_, hit);
  const std::int64_t points = it->second;
  const bool own = own_side(hit.vehicle_id);
  (own ? own_hp_ : enemy_hp_) -=
      static_cast<double>(std::max<std::int64_t>(before, 0) - std::max<std::int64_t>(points, 0));
  if (before > 0 && points <= 0) --(own ? own_alive_ : enemy_alive_);
  return before > 0;
}

// A total of 0 would divide by 0, so that share keeps its default of one half.
BattleState BattleTally::state() const {
  BattleState state;
  if (own_hp_ + enemy_hp_ > 0) state.hp_share = own_hp_ / (own_hp_ + enemy_hp_);
  if (own_alive_ + enemy_alive_ > 0) {
    state.alive_share = static_cast<double>(own_alive_) / static_cast<double>(own_alive_ + enemy_alive_);
  }
  return state;
}

// Walks every vehicle through a new tally; for a series of hits one BattleTally kept across them
// is cheaper.
BattleState battle_state_at(const HitPoints& hp, const ContributionBattle& battle, std::int64_t team) {
  return BattleTally(hp, battle, team).state();
}

// Shares of 0 to 1 become balances of -1 to 1. With hp_share 0.6, alive_share 0.5, t 150 and
// duration 600 the inputs are 0.2, 0 and 0.25. A time past the duration counts as progress 1.
std::array<double, 3> win_inputs(const BattleState& state, double t, double duration) {
  return {2 * state.hp_share - 1, 2 * state.alive_share - 1, std::min(t / duration, 1.0)};
}

// The products let a balance weigh differently late in the battle than early. The example of
// win_inputs gives 1, 0.2, 0, 0.05 and 0.
std::array<double, 5> win_features(const BattleState& state, double t, double duration) {
  const auto [h, a, p] = win_inputs(state, t, duration);
  return {1.0, h, a, h * p, a * p};
}

// The logistic function of the weighted sum. A model with all weights 0 gives z = 0 and so 0.5 for
// every state.
double win_probability(const WinModel& model, const BattleState& state, double t, double duration) {
  const std::array<double, 5> x = win_features(state, t, duration);
  double z = 0;
  for (std::size_t k = 0; k < 5; ++k) z += model.w[k] * x[k];
  return 1 / (1 + std::exp(-z));
}

namespace {

// The samples of the training battles `arenas`, in their order, added to `samples`.
Status sample_battles(db::Connection& conn, std::span<const std::string> arenas, WinSamples& samples) {
  for (const std::string& arena : arenas) {
    VT_TRY(std::optional<ContributionBattle> battle, load_contribution_battle(conn, arena));
    if (!battle || battle->outcome == BattleOutcome::Other) continue;
    const bool won = battle->outcome == BattleOutcome::Win;
    BattleTally tally(battle->start_hp, *battle, battle->team);
    std::size_t next = 0;
    // The time comes from the counter and the first sample is at 0. A battle of 125 seconds gives
    // 13 samples, at 0 to 120.
    for (std::int64_t k = 0;; ++k) {
      const double t = static_cast<double>(k) * kSampleStep;
      if (t >= battle->duration) break;
      // Hits at exactly the sample's time are included; `next` carries over, so each hit is
      // applied at most once.
      for (; next < battle->hits.size() && battle->hits[next].t <= t; ++next) tally.apply(battle->hits[next]);
      samples.add(win_inputs(tally.state(), t, battle->duration), won);
    }
    ++samples.battles;
  }
  return {};
}

}  // namespace

Result<WinSamples> read_win_samples(db::Connection& conn) {
  // One read of the database for the list and every battle's statements; many battles are read
  // in runs side by side on connections that see the same data (as many as their count is worth),
  // their samples then put one after another in the order of the battles.
  VT_TRY(std::optional<db::Row> count, conn.query_row(kTrainingCountSql));
  db::SideReads reads(conn, count ? static_cast<std::size_t>(std::max<std::int64_t>(count->i64(0), 0)) : 0,
                      kBattlesPerRun, kMostRuns);
  std::vector<std::string> arenas;
  VT_TRY_STATUS(conn.query_each(kTrainingSql, {}, [&](const db::Statement& s) {
    if (s.column_type(0) == SQLITE_TEXT) arenas.push_back(s.column_text(0));
    return true;
  }));
  // One part per run: each run writes only its own, so the runs need no lock.
  std::vector<WinSamples> parts(reads.runs());
  VT_TRY_STATUS(reads.split(arenas.size(), [&](std::size_t k, db::Connection& c, std::size_t begin, std::size_t end) {
    return sample_battles(c, std::span(arenas).subspan(begin, end - begin), parts[k]);
  }));
  // Joining the parts by index keeps the order of the battle list, so the samples do not depend on
  // the number of runs.
  WinSamples samples = std::move(parts.front());
  for (std::size_t k = 1; k < parts.size(); ++k) {
    const WinSamples& later = parts[k];
    samples.h.insert(samples.h.end(), later.h.begin(), later.h.end());
    samples.a.insert(samples.a.end(), later.a.begin(), later.a.end());
    samples.p.insert(samples.p.end(), later.p.begin(), later.p.end());
    samples.won.insert(samples.won.end(), later.won.begin(), later.won.end());
    samples.battles += later.battles;
  }
  return samples;
}

WinModel train_win_model(const WinSamples& samples) {
  WinModel model;
  const std::size_t n = samples.size();
  if (n == 0) return model;
  // Rounded up: 20000 samples make 3 parts, the last holding the 3616 left after two full ones.
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  std::vector<std::array<double, 5>> sums(chunks);
  // One part's gradient sums at the weights of the pass.
  const auto part = [&](std::size_t c) {
    // The weights change only in `step`, while no part runs, so all the parts of a pass use the
    // same ones.
    const std::array<double, 5> w = model.w;
    std::array<double, 5> g{};
    const std::size_t end = std::min(n, (c + 1) * kChunk);
    const double* hs = samples.h.data();
    const double* as = samples.a.data();
    const double* ps = samples.p.data();
    const std::uint8_t* won = samples.won.data();
    for (std::size_t i = c * kChunk; i < end; ++i) {
      // The features (1, h, a, h·p, a·p), z summed in their order.
      const double h = hs[i], a = as[i], hp = h * ps[i], ap = a * ps[i];
      const double z = 1.0 * w[0] + h * w[1] + a * w[2] + hp * w[3] + ap * w[4];
      // The predicted chance minus the outcome, the factor of the log loss gradient. In the first
      // pass all weights are 0, so a win gives -0.5 and a loss 0.5.
      const double error = 1 / (1 + std::exp(-z)) - (won[i] ? 1.0 : 0.0);
      g[0] += error * 1.0;
      g[1] += error * h;
      g[2] += error * a;
      g[3] += error * hp;
      g[4] += error * ap;
    }
    // Stored once at the end; until then the sums stay local, and the threads do not keep writing
    // to neighbouring memory.
    sums[c] = g;
  };
  // The step after a pass: the parts' sums added in order.
  const auto step = [&]() noexcept {
    // It must not throw: std::barrier demands a completion function that is noexcept.
    std::array<double, 5> total{};
    for (const auto& g : sums) {
      for (std::size_t k = 0; k < 5; ++k) total[k] += g[k];
    }
    // Dividing by n makes this the mean gradient, so the step size does not grow with the number
    // of samples.
    for (std::size_t k = 0; k < 5; ++k) model.w[k] -= total[k] / static_cast<double>(n);
  };
  run_passes(chunks, kPasses, part, step);
  return model;
}

Result<WinModel> fit_win_model(db::Connection& conn) {
  VT_TRY(std::optional<db::Row> row, conn.query_row(kCountSql));
  const std::int64_t count = row ? row->i64(0) : 0;
  Slot& slot = model_slot();
  {
    std::lock_guard lock(slot.lock);
    // The distance counts in both directions, so deleted battles matter too. A model fitted at 200
    // battles serves counts from 151 to 249.
    if (slot.entry && std::llabs(count - slot.entry->first) < kRefitAfter) return slot.entry->second;
  }
  // The lock is not held while reading and fitting, so other callers are not blocked for that
  // long. Two callers may then both fit, and the later store stays.
  VT_TRY(WinSamples samples, read_win_samples(conn));
  const WinModel model = train_win_model(samples);
  std::lock_guard lock(slot.lock);
  slot.entry = std::make_pair(count, model);
  return model;
}

// The next fit_win_model reads the samples and fits again, whatever the count.
void reset_win_model_cache() {
  Slot& slot = model_slot();
  std::lock_guard lock(slot.lock);
  slot.entry.reset();
}

}  // namespace vantrel::coaching
