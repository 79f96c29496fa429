// Saving one battle: 30 players, 2,000 kept track points, 100 shots, a database in WAL mode on
// local disk. Reports saves per second (items_per_second); the target is at least 200 on one core.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "core/db/database.h"
#include "core/db/writer.h"
#include "tests/support/battle_builder.h"

namespace {

using vantrel::db::Connection;
using vantrel::db::ParsedReplay;

ParsedReplay make_battle() {
  ParsedReplay parsed = vantrel::testing::plausible_battle("1");
  auto& r = parsed.battle;
  r.damage = 1800;
  for (int i = 0; i < 30; ++i) {
    auto p = vantrel::testing::plausible_player(1 + i, 1000 + i, i < 15 ? 1 : 2, 100 * i);
    p.clan = i % 3 ? "CLAN" : "";
    p.kills = i % 3;
    p.life_time = 300;
    r.players.push_back(p);
  }
  for (int i = 15; i < 25; ++i) r.details.push_back({1000 + i, 200, 100, 0, 0, 1, 1});

  vantrel::db::Telemetry t;
  t.battle_start = 30.0f;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> step(-3.0f, 3.0f);
  // One sample per vehicle per second, as the packet reader gives them: 30 vehicles over 134 s
  // make 4,020 samples, of which the writer keeps one per vehicle every 2 s (2,010 points).
  std::vector<std::pair<float, float>> place(30, {0.0f, 0.0f});
  for (int s = 0; s < 134; ++s) {
    for (int v = 0; v < 30; ++v) {
      place[v].first += step(rng);
      place[v].second += step(rng);
      t.positions.push_back({1000 + v, 30.0f + static_cast<float>(s), place[v].first, place[v].second});
    }
  }
  for (int i = 0; i < 100; ++i) {
    vantrel::db::ShotRecord s;
    s.attacker = i % 2 ? 1000 : 1000 + 15 + i % 15;
    s.target = i % 2 ? 1000 + 15 + i % 15 : 1000;
    s.component = 3;
    s.effect = 2;
    s.sx = 10;
    s.ex = 200;
    s.shell = 1;
    s.caliber = 85.0f;
    s.damage = i % 4 ? 160 : 0;
    s.t = 40.0f + static_cast<float>(i);
    t.shots.push_back(s);
  }
  for (int i = 0; i < 40; ++i) t.health_drops.push_back({1000 + i % 30, 1200 - 10 * i, 1100 - 10 * i, 50.0f + i});
  t.equipment = {1001, 1002, 1003};
  t.bounds = vantrel::db::Bounds{-400.0f, 400.0f, -400.0f, 400.0f};
  parsed.telemetry = std::move(t);
  parsed.packet_error.reset();
  return parsed;
}

struct Database {
  std::filesystem::path dir;
  std::unique_ptr<Connection> conn;
  Database() {
    dir = std::filesystem::temp_directory_path() / ("vantrel-bench-" + std::to_string(std::random_device{}()));
    auto opened = vantrel::db::open_database((dir / "vantrel.db").string());
    if (!opened.ok()) throw std::runtime_error(opened.error().to_string());
    conn = std::move(*opened);
  }
  ~Database() {
    conn.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Every save is a new battle, as in an import pass.
void BM_SaveNewBattle(benchmark::State& state) {
  Database db;
  ParsedReplay parsed = make_battle();
  std::int64_t n = 0;
  for (auto _ : state) {
    parsed.battle.arena_id = std::to_string(1000000 + n++);
    auto st = vantrel::db::save_battle(*db.conn, parsed, "/replays/" + parsed.battle.arena_id + ".wotreplay");
    if (!st.ok()) {
      state.SkipWithError(st.error().to_string().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SaveNewBattle)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The same battle saved again and again (a re-import after a parser change).
void BM_ResaveBattle(benchmark::State& state) {
  Database db;
  const ParsedReplay parsed = make_battle();
  for (auto _ : state) {
    auto st = vantrel::db::save_battle(*db.conn, parsed, "/replays/1.wotreplay");
    if (!st.ok()) {
      state.SkipWithError(st.error().to_string().c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResaveBattle)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
