// Loading 50,000 stored battles with the interface's default filter (30 days, random battles),
// against reading the same columns with a plain SELECT over the same database in the same run.
//
//   build/bench/bench_load_battles [--benchmark_repetitions=5]
//
// The database is the kept synthetic one of bench/synthetic.h: 50,000 battles of the last 25 days,
// 30 players each, one in twenty a respawn battle with three tank rows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/synthetic.h"
#include "core/db/context.h"
#include "core/db/database.h"
#include "core/db/loader.h"

namespace {

using namespace vantrel;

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

using bench::kBattles;

// The kept synthetic database on one write connection, as the loader's callers have it.
bench::SyntheticConnection& fixture() {
  return bench::SyntheticConnection::get(bench::SyntheticConnection::Access::Write);
}

using bench::default_filter;

void BM_PlainSelect(benchmark::State& state) {
  auto& fx = fixture();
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
  auto& fx = fixture();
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
  auto& fx = fixture();
  bench::time_context_and_load(state, fx.conn(), fx.now());
}

BENCHMARK(BM_PlainSelect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadBattles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContextAndLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// The ratio of the loader to the plain SELECT.
void summarize(const bench::RunTimes& t) {
  const double plain_ms = t.ms("BM_PlainSelect"), load_ms = t.ms("BM_LoadBattles");
  if (plain_ms > 0 && load_ms > 0) {
    std::printf("load_battles %.1f ms, plain SELECT %.1f ms: ratio %.2f (target at most 3)\n", load_ms, plain_ms,
                load_ms / plain_ms);
  }
}

}  // namespace

int main(int argc, char** argv) { return vantrel::bench::run_benchmarks(argc, argv, summarize); }
