// Loading 50,000 stored battles with the interface's default filter (30 days, random battles),
// against reading the same columns with a plain SELECT over the same database in the same run.
//
//   build/bench/bench_load_battles [--benchmark_repetitions=5]
//
// The database is made once per run with the battle writer in a temporary folder: 50,000 battles
// of the last 25 days, 30 players each, one in twenty a respawn battle with three tank rows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/db/context.h"
#include "core/db/database.h"
#include "core/db/loader.h"
#include "core/db/writer.h"

namespace {

using namespace vantrel;

constexpr int kBattles = 50000;
constexpr int kTanks = 400;

// The same select list as the loader's query, without conditions.
constexpr const char* kPlainSelect =
    "SELECT arena_id,ts,map_name,map_display,gameplay,bonus_type,duration,team,result,tank_id,tank_tag,"
    "damage,assist_radio+assist_track+assist_stun,blocked,spotted,kills,dropped_cap,shots,hits,pens,"
    "damage_received,xp,base_xp,credits_net,survived,life_time,mastery,marks_on_gun,moving_avg_damage,"
    "platoon_id,platoon_size,account_id,has_telemetry,damage_rating,dmg_rank,dmg_share,"
    "COALESCE((SELECT group_concat(tank_id || ':', '|') FROM (SELECT tank_id FROM battle_tanks t "
    "WHERE t.arena_id=b.arena_id ORDER BY idx)),"
    "(SELECT group_concat(tank_id || ':' || tank_tag, '|') FROM (SELECT tank_id, tank_tag FROM battle_players p "
    "WHERE p.arena_id=b.arena_id AND p.account_id=b.account_id ORDER BY vehicle_id))) AS my_tanks,"
    "difficulty, phase, event, COALESCE(phase_reached,0), COALESCE(phases_total,0),"
    "sniper_damage, damage_unseen, first_blood, bounces, stuns, free_xp, bonds, fl_rank FROM battles b";

template <typename R>
void check(const R& s, const char* what) {
  if (!s.ok()) throw std::runtime_error(std::string(what) + ": " + s.error().to_string());
}

std::string tag_of(int tank) { return "ussr:R" + std::to_string(tank) + "_Tank_" + std::to_string(tank); }

replay::ParsedReplay make_battle(std::mt19937_64& rng, int i, std::int64_t now) {
  std::uniform_int_distribution<int> tank(1, kTanks), dmg(0, 5000), small(0, 6), map(1, 40);
  replay::ParsedReplay p;
  auto& r = p.battle;
  r.arena_id = std::to_string(1000000000000LL + i);
  r.ts = now - 25 * 86400 + static_cast<std::int64_t>(i) * (25 * 86400 / kBattles);
  r.map_name = "map_" + std::to_string(map(rng));
  r.map_display = "Map " + r.map_name;
  r.gameplay = "ctf";
  r.bonus_type = 1;
  r.duration = 300 + small(rng) * 60;
  r.winner_team = 1 + (i % 2);
  r.client_version = "1.27.0.0";
  r.player_name = "me";
  r.account_id = 1;
  r.team = 1;
  r.result = i % 2 ? "win" : "loss";
  r.tank_id = tank(rng);
  r.tank_tag = tag_of(static_cast<int>(r.tank_id));
  r.damage = dmg(rng);
  r.assist_radio = dmg(rng) / 4;
  r.spotted = small(rng);
  r.kills = small(rng);
  r.dropped_cap = small(rng);
  r.shots = 10;
  r.hits = 8;
  r.pens = 6;
  r.xp = 900;
  r.survived = i % 3 == 0;
  r.max_health = 1500;
  r.platoon_size = i % 7 == 0 ? 2 : 1;
  r.platoon_id = i % 7 == 0 ? 99 : 0;
  for (int v = 0; v < 30; ++v) {
    replay::BattlePlayerRow pl;
    pl.account_id = v == 0 ? 1 : 1000 + v + (i % 500) * 30;
    pl.vehicle_id = v + 1;
    pl.name = "p" + std::to_string(pl.account_id);
    pl.team = v < 15 ? 1 : 2;
    pl.tank_id = v == 0 ? r.tank_id : tank(rng);
    pl.tank_tag = tag_of(static_cast<int>(pl.tank_id));
    pl.damage = dmg(rng);
    pl.max_health = 1500;
    r.players.push_back(pl);
  }
  if (i % 20 == 0) {
    for (int k = 0; k < 3; ++k) {
      replay::BattleTankRow t;
      t.tank_id = tank(rng);
      t.damage = dmg(rng);
      t.kills = small(rng);
      t.deaths = 1;
      r.tanks.push_back(t);
    }
  }
  p.packet_error = "no packets";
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

 private:
  Fixture() {
    dir_ = std::filesystem::temp_directory_path() / ("vantrel-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    auto c = db::open_database((dir_ / "vantrel.db").string());
    if (!c.ok()) throw std::runtime_error(c.error().to_string());
    conn_ = std::move(c).value();
    now_ = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count();
    check(conn_->exec_batch("PRAGMA synchronous=OFF"), "pragma");
    check(conn_->exec_batch("BEGIN"), "begin");
    for (int t = 1; t <= kTanks; ++t) {
      check(conn_->execute("INSERT OR REPLACE INTO tanks VALUES(?1,?2,?3,?4,'mediumTank','ussr',0,?5,'')",
                           {t, "Tank " + std::to_string(t), "T" + std::to_string(t), 1 + t % 10, tag_of(t)}),
            "tanks");
      check(conn_->execute("INSERT OR REPLACE INTO wn8_exp VALUES(?1,0.8,0.9,1.2,?2,52.0)", {t, 400.0 + t * 5}),
            "wn8_exp");
    }
    check(conn_->exec_batch("COMMIT"), "commit");
    std::mt19937_64 rng(42);
    for (int i = 0; i < kBattles; ++i) check(db::save_battle(*conn_, make_battle(rng, i, now_), "bench"), "save");
    check(conn_->exec_batch("PRAGMA optimize"), "optimize");
  }
  ~Fixture() {
    conn_.reset();
    if (std::getenv("VANTREL_BENCH_KEEP")) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path dir_;
  std::unique_ptr<db::Connection> conn_;
  std::int64_t now_ = 0;
};

db::Filter default_filter() {
  db::Filter f;
  f.days = 30;
  f.bonus_types = std::vector<std::int64_t>{1};
  return f;
}

void BM_PlainSelect(benchmark::State& state) {
  auto& fx = Fixture::get();
  std::int64_t rows = 0;
  for (auto _ : state) {
    std::vector<std::vector<db::Value>> out;
    out.reserve(kBattles);
    auto stmt = fx.conn().prepare(kPlainSelect);
    if (!stmt.ok()) {
      state.SkipWithError(stmt.error().to_string().c_str());
      return;
    }
    const int n = (*stmt)->column_count();
    while (true) {
      auto more = (*stmt)->step();
      if (!more.ok() || !*more) break;
      std::vector<db::Value> row;
      row.reserve(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) row.push_back((*stmt)->column_value(i));
      out.push_back(std::move(row));
    }
    rows = static_cast<std::int64_t>(out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_LoadBattles(benchmark::State& state) {
  auto& fx = Fixture::get();
  auto ctx = db::load_stats_context(fx.conn(), fx.now());
  if (!ctx.ok()) {
    state.SkipWithError(ctx.error().to_string().c_str());
    return;
  }
  const db::Filter filter = default_filter();
  std::int64_t rows = 0;
  for (auto _ : state) {
    auto out = db::load_battles(fx.conn(), *ctx, filter);
    if (!out.ok()) {
      state.SkipWithError(out.error().to_string().c_str());
      return;
    }
    rows = static_cast<std::int64_t>(out->size());
    benchmark::DoNotOptimize(out->data());
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// What a page pays in all: the context, then the load.
void BM_ContextAndLoad(benchmark::State& state) {
  auto& fx = Fixture::get();
  const db::Filter filter = default_filter();
  for (auto _ : state) {
    auto ctx = db::load_stats_context(fx.conn(), fx.now());
    auto out = db::load_battles(fx.conn(), *ctx, filter);
    if (!out.ok()) {
      state.SkipWithError(out.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
}

BENCHMARK(BM_PlainSelect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadBattles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContextAndLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console report, then the ratio of the loader to the plain SELECT.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      // Single runs, or the mean of repetitions when there are several.
      const bool mean = r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean";
      if (!mean && (r.run_type != Run::RT_Iteration || r.repetitions > 1)) continue;
      const double ms = r.GetAdjustedRealTime();
      const std::string name = r.benchmark_name();
      if (name.rfind("BM_PlainSelect", 0) == 0) plain_ms_ = ms;
      if (name.rfind("BM_LoadBattles", 0) == 0) load_ms_ = ms;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (plain_ms_ > 0 && load_ms_ > 0) {
      std::printf("load_battles %.1f ms, plain SELECT %.1f ms: ratio %.2f (target at most 3)\n", load_ms_, plain_ms_,
                  load_ms_ / plain_ms_);
    }
  }

 private:
  double plain_ms_ = 0;
  double load_ms_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
