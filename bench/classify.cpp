// Mode families and difficulties on a copy of the 50,000-battle synthetic database plus 2,000
// event battles in nine variants (Halloween, Babylon and Last Stand, three bonus types each):
// (a) a save with the classification that follows it, against that classification alone (the
//     save without it is the difference); target: the classification at most the save's own time;
//     beside them the whole estimation, which a save runs when its battle is not the only change;
// (b) a classification run with nothing to do (no unclassified battle, signature current);
//     target: under 5 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "bench/report.h"
#include "bench/scratch.h"
#include "bench/synthetic.h"
#include "core/db/difficulties.h"
#include "core/db/families.h"

namespace vantrel {
namespace {

// Variant k of the event battles: bonus type, map, event and the difficulty its replays read
// (every third battle of the variants that read one).
struct EventVariant {
  std::int64_t bonus_type;
  const char* map;
  const char* event;
  const char* read;
};
constexpr EventVariant kVariants[9] = {
    {60, "hw_castle", "", nullptr},
    {61, "hw_castle", "", nullptr},
    {62, "hw_castle", "", nullptr},
    {101, "45_br_desert", "", "Hard"},
    {102, "45_br_desert", "", nullptr},
    {103, "45_br_desert", "", "Easy"},
    {70, "pve_fort", "Last Stand: Nordskar", "Basic"},
    {71, "pve_fort", "Last Stand: Nordskar", nullptr},
    {72, "pve_fort", "Last Stand: Nordskar", nullptr},
};
constexpr int kEventBattles = 2000;

// Battle n of the benchmark (n counts on after the synthetic battles): a random battle, or an
// event battle of variant n % 9.
db::ParsedReplay battle(std::mt19937_64& rng, int n, std::int64_t now, bool event) {
  db::ParsedReplay p = bench::make_battle(rng, bench::kBattles + n, now);
  p.battle.arena_id = std::to_string(bench::kFirstArena + bench::kBattles + n);
  p.battle.event.clear();
  if (p.telemetry) p.telemetry->difficulty.reset();
  if (!event) return p;
  const EventVariant& v = kVariants[n % 9];
  p.battle.bonus_type = v.bonus_type;
  p.battle.map_name = v.map;
  p.battle.event = v.event;
  if (v.read && n % 3 == 0) {
    if (!p.telemetry) p.telemetry = db::Telemetry{};
    p.packet_error.reset();
    p.telemetry->difficulty = v.read;
  }
  return p;
}

class Fixture {
 public:
  static Fixture& get() {
    static Fixture f;
    return f;
  }
  db::Connection& conn() { return *conn_; }
  std::int64_t now() const { return now_; }
  int next() { return next_++; }
  std::mt19937_64& rng() { return rng_; }

 private:
  Fixture() : scratch_("classify") {
    const bench::SyntheticDb made = bench::synthetic_database();
    const auto copy = scratch_ / "vantrel.db";
    std::filesystem::copy_file(made.path, copy);
    auto c = db::open_database(copy.string());
    if (!c.ok()) throw std::runtime_error(c.error().to_string());
    conn_ = std::move(c).value();
    now_ = made.now;
    for (int k = 0; k < kEventBattles; ++k)
      bench::check(db::save_battle(*conn_, battle(rng_, next(), now_, true), "bench"), "event");
  }
  bench::ScratchDir scratch_;
  std::unique_ptr<db::Connection> conn_;
  std::int64_t now_ = 0;
  int next_ = 0;
  std::mt19937_64 rng_{7};
};

// (a) One save of a new battle, its classification included (argument: 1 for an event battle).
void BM_Save(benchmark::State& state) {
  auto& fx = Fixture::get();
  const bool event = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    const db::ParsedReplay p = battle(fx.rng(), fx.next(), fx.now(), event);
    state.ResumeTiming();
    auto st = db::save_battle(fx.conn(), p, "bench");
    if (!st.ok()) {
      state.SkipWithError(st.error().to_string().c_str());
      return;
    }
  }
}

// (a) The classification that follows a save, alone: the battle is saved untimed and everything
// its classification wrote is put back as the save's commit left it (no family, its own reading
// with mark 0, the estimation's signature and plan of before the save).
void BM_ClassifyAfterSave(benchmark::State& state) {
  auto& fx = Fixture::get();
  const bool event = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    const db::ParsedReplay p = battle(fx.rng(), fx.next(), fx.now(), event);
    const auto sig = db::get_setting(fx.conn(), "difficulty_sig");
    const auto plan = db::get_setting(fx.conn(), "difficulty_plan");
    bench::check(db::save_battle(fx.conn(), p, "bench"), "save");
    bench::check(fx.conn().execute("UPDATE battles SET family=NULL, difficulty=difficulty_read, difficulty_est=0 "
                                   "WHERE arena_id=?1",
                                   {p.battle.arena_id}),
                 "unclassify");
    bench::check(fx.conn().execute("INSERT OR REPLACE INTO settings(key,value) VALUES('difficulty_sig',?1),"
                                   "('difficulty_plan',?2)",
                                   {sig, plan}),
                 "settings");
    state.ResumeTiming();
    auto st = db::classify_families(fx.conn());
    if (!st.ok()) {
      state.SkipWithError(st.error().to_string().c_str());
      return;
    }
  }
}

// (a) The whole estimation, as a save runs it when more than its own battle changed.
void BM_WholeEstimation(benchmark::State& state) {
  auto& fx = Fixture::get();
  for (auto _ : state) {
    auto st = db::estimate_difficulties(fx.conn(), true);
    if (!st.ok()) {
      state.SkipWithError(st.error().to_string().c_str());
      return;
    }
  }
}

// (b) A run with nothing to do.
void BM_NothingToDo(benchmark::State& state) {
  auto& fx = Fixture::get();
  bench::check(db::classify_families(fx.conn()), "settle");
  const int before = sqlite3_total_changes(fx.conn().raw());
  for (auto _ : state) {
    auto st = db::classify_families(fx.conn());
    if (!st.ok()) {
      state.SkipWithError(st.error().to_string().c_str());
      return;
    }
  }
  state.counters["rows_written"] = sqlite3_total_changes(fx.conn().raw()) - before;
}

BENCHMARK(BM_Save)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClassifyAfterSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeEstimation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NothingToDo)->Unit(benchmark::kMillisecond)->UseRealTime();

void summarize(const bench::RunTimes& t) {
  for (int event = 0; event <= 1; ++event) {
    const std::string arg = "/" + std::to_string(event);
    const double with = t.ms("BM_Save" + arg), classify = t.ms("BM_ClassifyAfterSave" + arg);
    if (with <= 0 || classify <= 0) continue;
    const double without = with - classify;
    std::printf(
        "%s battle: save %.3f ms with its classification, %.3f ms without; classification %.3f ms = "
        "%.2f x the save's own time (target at most 1)\n",
        event ? "event" : "random", with, without, classify, without > 0 ? classify / without : 0.0);
  }
  const double whole = t.ms("BM_WholeEstimation");
  if (whole > 0) std::printf("the whole estimation (a save that is not the only change): %.3f ms\n", whole);
  const double idle = t.ms("BM_NothingToDo");
  if (idle > 0) std::printf("a run with nothing to do: %.3f ms (target under 5 ms)\n", idle);
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) { return vantrel::bench::run_benchmarks(argc, argv, vantrel::summarize); }
