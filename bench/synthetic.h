// The synthetic database of the statistics benchmarks: 50,000 battles of the last 25 days stored
// with the battle writer (so classified into their mode families as they are saved), 30 players each, one in twenty a
// respawn battle with three tank rows, one in seven a platoon battle with one recorded mate; every battle has a stored
// loadout and per-enemy results for its 15 enemies. The battles on kTrackedMap (about 1,250) carry telemetry: the 30
// vehicles' tracks sampled every 2 s, the user's shots and the hits taken. One battle in ten is an event battle in
// three phases with a few shots and hits.
//
// It is made once and kept in the temporary folder ("vantrel-bench-synthetic-vN/vantrel.db"),
// reused while it is younger than a day (its battles then still lie in a 30-day window) and
// rebuilt when kKeepVersion changes or VANTREL_BENCH_FRESH is set. A fresh build is written
// under a temporary name and moved into place, so runs side by side never see half a file.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/db/connection.h"
#include "core/db/context.h"
#include "core/db/database.h"
#include "core/db/filter.h"
#include "core/db/loader.h"
#include "core/db/records.h"
#include "core/db/settings.h"
#include "core/db/writer.h"
#include "tests/support/battle_builder.h"

namespace vantrel::bench {

inline constexpr int kBattles = 50000;
inline constexpr int kTanks = 400;
inline constexpr int kMaps = 40;
// Bump when the generator changes what it stores.
inline constexpr int kKeepVersion = 8;
// Arena id of battle i.
inline constexpr std::int64_t kFirstArena = 1000000000000LL;
inline constexpr const char* kTrackedMap = "map_1";

template <typename R>
void check(const R& s, const char* what) {
  if (!s.ok()) throw std::runtime_error(std::string(what) + ": " + s.error().to_string());
}

inline std::string tag_of(int tank) { return "ussr:R" + std::to_string(tank) + "_Tank_" + std::to_string(tank); }

inline std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What the packet stream of a battle gives: with `tracks`, every vehicle's positions every 2 s
// (a walk inside the map's +-450 m) and the map's extent; always 12 shots of the user (vehicle 1)
// at the enemy team and 6 hits on the user, the last one fatal when the user did not survive.
inline db::Telemetry make_telemetry(std::mt19937_64& rng, const db::BattleRecord& r, bool tracks) {
  db::Telemetry t;
  t.battle_start = 30.0f;
  const float end = static_cast<float>(r.duration);
  std::uniform_real_distribution<float> where(-450.0f, 450.0f), step(-8.0f, 8.0f), when(0.0f, end);
  if (tracks) {
    std::vector<std::pair<float, float>> at(30);
    for (auto& [x, z] : at) x = where(rng), z = where(rng);
    for (float s = 0; s <= end; s += 2.0f) {
      for (int v = 0; v < 30; ++v) {
        auto& [x, z] = at[static_cast<std::size_t>(v)];
        x = std::clamp(x + step(rng), -450.0f, 450.0f);
        z = std::clamp(z + step(rng), -450.0f, 450.0f);
        t.positions.push_back(db::PositionSample{v + 1, t.battle_start + s, x, z});
      }
    }
    t.bounds = db::Bounds{-450.0f, 450.0f, -450.0f, 450.0f};
  }
  std::uniform_int_distribution<int> enemy(16, 30), damage(50, 450);
  for (int k = 0; k < 12; ++k) {
    db::ShotRecord s;
    s.attacker = 1;
    s.target = enemy(rng);
    s.damage = k % 4 == 3 ? 0 : damage(rng);
    s.t = t.battle_start + when(rng);
    t.shots.push_back(s);
  }
  std::vector<float> hits;
  for (int k = 0; k < 6; ++k) hits.push_back(t.battle_start + when(rng));
  std::sort(hits.begin(), hits.end());
  std::int64_t health = r.max_health;
  for (std::size_t k = 0; k < hits.size(); ++k) {
    const std::int64_t after = k + 1 == hits.size() && !r.survived ? 0 : std::max<std::int64_t>(1, health - 200);
    db::ShotRecord s;
    s.attacker = enemy(rng);
    s.target = 1;
    s.damage = health - after;
    s.t = hits[k];
    t.shots.push_back(s);
    t.health_drops.push_back(db::HealthDrop{1, health, after, hits[k]});
    health = after;
  }
  return t;
}

// Battle i of the synthetic database, its start `now` minus 25 days plus i steps.
inline db::ParsedReplay make_battle(std::mt19937_64& rng, int i, std::int64_t now) {
  std::uniform_int_distribution<int> tank(1, kTanks), dmg(0, 5000), small(0, 6), map(1, kMaps);
  db::ParsedReplay p = testing::plausible_battle(std::to_string(kFirstArena + i));
  p.packet_error.reset();
  auto& r = p.battle;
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
  // Gun marks from the battle's index (the random stream stays as it was): every tank's
  // percentage rises from 20 to 95 across the run, its marks and damage average with it.
  r.damage_rating = 20 + static_cast<std::int64_t>(i) * 75 / kBattles;
  r.marks_on_gun = r.damage_rating >= 95 ? 3 : r.damage_rating >= 85 ? 2 : r.damage_rating >= 65 ? 1 : 0;
  r.moving_avg_damage = 1000 + i / 25;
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
    db::BattlePlayerRow pl;
    pl.account_id = v == 0 ? 1 : 1000 + v + (i % 500) * 30;
    pl.vehicle_id = v + 1;
    pl.name = "p" + std::to_string(pl.account_id);
    pl.team = v < 15 ? 1 : 2;
    if (v < 2) pl.prebattle_id = r.platoon_id;
    pl.tank_id = v == 0 ? r.tank_id : tank(rng);
    pl.tank_tag = tag_of(static_cast<int>(pl.tank_id));
    pl.damage = dmg(rng);
    pl.max_health = 1500;
    r.players.push_back(pl);
  }
  // The per-enemy results: damage dealt to and received from each of the 15 enemies, none from
  // a third of them (drawn apart, so the other values stay those of the earlier versions).
  std::mt19937_64 detail_rng(static_cast<std::uint64_t>(i));
  std::uniform_int_distribution<int> traded(0, 600);
  for (int v = 16; v <= 30; ++v) {
    db::BattleDetailRow d;
    d.vehicle_id = v;
    const bool met = v % 3 != 0;
    d.dealt = met ? traded(detail_rng) : 0;
    d.received = met ? traded(detail_rng) : 0;
    r.details.push_back(d);
  }
  if (i % 20 == 0) {
    for (int k = 0; k < 3; ++k) {
      db::BattleTankRow t;
      t.tank_id = tank(rng);
      t.damage = dmg(rng);
      t.kills = small(rng);
      t.deaths = 1;
      r.tanks.push_back(t);
    }
  }
  const bool tracked = r.map_name == kTrackedMap;
  const bool phased = i % 10 == 5;
  if (tracked || phased) {
    p.telemetry = make_telemetry(rng, r, tracked);
    if (phased) {
      p.telemetry->phase_log = {{0.0f, "Phase 1"}, {120.0f, "Phase 2"}, {240.0f, "Phase 3 \xC2\xB7 boss stage 1"}};
      p.telemetry->difficulty = i % 3 ? "Hard" : "Normal";
      r.event = "bench_event";
      r.phase_reached = 3;
      r.phases_total = 3;
    }
  } else {
    p.packet_error = "no packets";
  }
  return p;
}

// The loadout document the companion mod stores for battle i: the battle's tank with three of six
// equipment items, after another tank's entry.
inline std::string loadout_document(std::int64_t tank_id, int i) {
  static const char* const kItems[] = {"Rammer", "Vents", "Optics", "Turbo", "Stabilizer", "Bracing"};
  std::string items;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) items += ",";
    items += std::string(R"({"name":")") + kItems[(i / 3 + k * (1 + i % 2)) % 6] + R"(","slot":)" + std::to_string(k) + "}";
  }
  return R"([{"tank_id":)" + std::to_string(tank_id + 1) + R"(,"equipment":[]},{"tank_id":)" + std::to_string(tank_id) +
         R"(,"equipment":[)" + items + "]}]";
}

// Writes the reference rows (tanks, WN8 expected values) and the battles into a new database.
inline void fill_synthetic_database(db::Connection& conn, std::int64_t now) {
  check(conn.exec_batch("PRAGMA synchronous=OFF"), "pragma");
  check(conn.exec_batch("BEGIN"), "begin");
  for (int t = 1; t <= kTanks; ++t) {
    check(conn.execute("INSERT OR REPLACE INTO tanks VALUES(?1,?2,?3,?4,'mediumTank','ussr',0,?5,'')",
                       {t, "Tank " + std::to_string(t), "T" + std::to_string(t), 1 + t % 10, tag_of(t)}),
          "tanks");
    check(conn.execute("INSERT OR REPLACE INTO wn8_exp VALUES(?1,0.8,0.9,1.2,?2,52.0)", {t, 400.0 + t * 5}),
          "wn8_exp");
  }
  check(conn.exec_batch("COMMIT"), "commit");
  std::mt19937_64 rng(42);
  for (int i = 0; i < kBattles; ++i) {
    const db::ParsedReplay p = make_battle(rng, i, now);
    check(db::save_battle(conn, p, "bench"), "save");
    check(conn.execute("INSERT OR REPLACE INTO battle_loadouts(arena_id,data) VALUES(?1,?2)",
                       {p.battle.arena_id, loadout_document(p.battle.tank_id, i)}),
          "loadout");
  }
  check(conn.execute("INSERT OR REPLACE INTO settings(key,value) VALUES('bench_made',?1)", {std::to_string(now)}),
        "settings");
  check(conn.exec_batch("PRAGMA optimize"), "optimize");
}

// The kept database: its path and the time its battles were made for.
struct SyntheticDb {
  std::filesystem::path path;
  std::int64_t now = 0;
};

// The kept database, made first when it is missing, outdated or VANTREL_BENCH_FRESH is set.
inline SyntheticDb synthetic_database() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vantrel-bench-synthetic-v" + std::to_string(kKeepVersion));
  const fs::path path = dir / "vantrel.db";
  const std::int64_t now = unix_now();
  if (!std::getenv("VANTREL_BENCH_FRESH") && fs::exists(path)) {
    auto conn = db::open_read_connection(path.string());
    if (conn.ok()) {
      auto made = db::get_setting(**conn, "bench_made");
      if (made) {
        const std::int64_t at = std::strtoll(made->c_str(), nullptr, 10);
        if (at > 0 && now - at < 86400) return {path, at};
      }
    }
  }
  std::fprintf(stderr, "making the synthetic database of %d battles in %s ...\n", kBattles, dir.c_str());
  fs::create_directories(dir);
  const fs::path part = dir / ("making-" + std::to_string(::getpid()));
  fs::remove_all(part);
  {
    auto c = db::open_database((part / "vantrel.db").string());
    if (!c.ok()) throw std::runtime_error(c.error().to_string());
    fill_synthetic_database(**c, now);
    check((*c)->exec_batch("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE"), "checkpoint");
  }
  for (const char* extra : {"-wal", "-shm"}) {
    std::error_code ec;
    fs::remove(path.string() + extra, ec);
  }
  fs::rename(part / "vantrel.db", path);
  fs::remove_all(part);
  return {path, now};
}

// The kept database on one connection of the program, opened on first use: a write connection,
// as the loader's callers have it, or a read connection, as a page command has it.
class SyntheticConnection {
 public:
  enum class Access { Write, Read };
  static SyntheticConnection& get(Access access) {
    if (access == Access::Read) {
      static SyntheticConnection reader(Access::Read);
      return reader;
    }
    static SyntheticConnection writer(Access::Write);
    return writer;
  }
  db::Connection& conn() { return *conn_; }
  std::int64_t now() const { return now_; }

 private:
  explicit SyntheticConnection(Access access) {
    const SyntheticDb made = synthetic_database();
    auto c =
        access == Access::Read ? db::open_read_connection(made.path.string()) : db::open_database(made.path.string());
    if (!c.ok()) throw std::runtime_error(c.error().to_string());
    conn_ = std::move(c).value();
    now_ = unix_now();
  }

  std::unique_ptr<db::Connection> conn_;
  std::int64_t now_ = 0;
};

// The interface's default filter: the last 30 days, random battles.
inline db::Filter default_filter() {
  db::Filter f;
  f.days = 30;
  f.bonus_types = std::vector<std::int64_t>{1};
  return f;
}

// What a page pays first, timed: the statistics context, then the battles of the filter (the
// interface's default one unless another is given).
inline void time_context_and_load(benchmark::State& st, db::Connection& conn, std::int64_t now,
                                  const db::Filter& filter = default_filter()) {
  std::int64_t rows = 0;
  for (auto _ : st) {
    auto ctx = db::load_stats_context(conn, now);
    if (!ctx.ok()) {
      st.SkipWithError(ctx.error().to_string().c_str());
      return;
    }
    auto out = db::load_battles(conn, *ctx, filter);
    if (!out.ok()) {
      st.SkipWithError(out.error().to_string().c_str());
      return;
    }
    rows = static_cast<std::int64_t>(out->size());
    benchmark::DoNotOptimize(out->data());
  }
  st.counters["rows"] = static_cast<double>(rows);
}

// The runs a summary reads: single runs, or the mean of repetitions when there are several.
inline bool summary_run(const benchmark::BenchmarkReporter::Run& r) {
  using Run = benchmark::BenchmarkReporter::Run;
  if (r.run_type == Run::RT_Aggregate) return r.aggregate_name == "mean";
  return r.run_type == Run::RT_Iteration && r.repetitions <= 1 && !r.error_occurred;
}

// A run's real time per iteration in milliseconds, whatever unit it is shown in.
inline double run_ms(const benchmark::BenchmarkReporter::Run& r) {
  return r.GetAdjustedRealTime() * 1000.0 / benchmark::GetTimeUnitMultiplier(r.time_unit);
}

}  // namespace vantrel::bench
