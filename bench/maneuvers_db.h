// The kept database of the Maneuvers benchmarks: the statistics benchmarks' synthetic database
// (bench/synthetic.h) with 2,000 clan skirmishes added, seven a side on Encounter (bonus type 20),
// dated inside "Maneuvers November 2026": 14 player rows with clan tags, hits, deaths and every
// vehicle's track. Kept in its own folder under its own keep version ("vantrel-bench-maneuvers-vN"),
// made from a copy of the synthetic file, so the statistics benchmarks' database never changes.
#pragma once

#include <unistd.h>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "bench/synthetic.h"
#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/db/writer.h"

namespace vantrel::bench {

inline constexpr int kSkirmishes = 2000;
// Bump when the skirmishes change.
inline constexpr int kManeuversKeepVersion = 1;
inline constexpr std::int64_t kNovember2026 = 1794096000;  // 2026-11-08 00:00 UTC
inline constexpr int kSide = 7;
inline const char* const kClans[] = {"OWN", "FOE1", "FOE2", "FOE3", "FOE4"};

// Skirmish k: the synthetic battle of the same number made a 7 v 7 Encounter skirmish. The user
// (vehicle 1) leads side 1; the other side's clan changes every 400 battles.
inline db::ParsedReplay make_skirmish(std::mt19937_64& rng, int k, std::int64_t now) {
  db::ParsedReplay p = make_battle(rng, k, now);
  auto& r = p.battle;
  r.arena_id = std::to_string(kFirstArena + kBattles + k);
  r.ts = kNovember2026 + static_cast<std::int64_t>(k) * 600;
  r.bonus_type = 20;
  r.gameplay = "domination";
  r.map_name = "map_" + std::to_string(1 + k % 12);
  r.map_display = "Map " + r.map_name;
  r.platoon_id = 0;
  r.platoon_size = 1;
  r.tanks.clear();
  r.event.clear();
  r.phase_reached = 0;
  r.phases_total = 0;
  r.players.resize(2 * kSide);
  for (int v = 0; v < 2 * kSide; ++v) {
    auto& pl = r.players[static_cast<std::size_t>(v)];
    pl.team = v < kSide ? 1 : 2;
    pl.vehicle_id = v + 1;
    pl.clan = v < kSide ? kClans[0] : kClans[1 + (k / 400) % 4];
    pl.prebattle_id = 0;
  }
  r.details.clear();
  for (int v = kSide + 1; v <= 2 * kSide; ++v) r.details.push_back(db::BattleDetailRow{.vehicle_id = v});
  db::Telemetry t = make_telemetry(rng, r, true);
  std::erase_if(t.positions, [](const db::PositionSample& s) { return s.vehicle_id > 2 * kSide; });
  for (auto& shot : t.shots) {
    if (shot.attacker == 1) shot.target = kSide + 1 + shot.target % kSide;
    if (shot.target == 1) shot.attacker = kSide + 1 + shot.attacker % kSide;
  }
  t.phase_log.clear();
  t.difficulty.reset();
  p.telemetry = std::move(t);
  p.packet_error.reset();
  return p;
}

// The kept database, made first when it is missing, older than its source or outdated.
inline SyntheticDb maneuvers_database() {
  namespace fs = std::filesystem;
  const SyntheticDb source = synthetic_database();
  const fs::path dir =
      fs::temp_directory_path() / ("vantrel-bench-maneuvers-v" + std::to_string(kManeuversKeepVersion));
  const fs::path path = dir / "vantrel.db";
  if (!std::getenv("VANTREL_BENCH_FRESH") && fs::exists(path)) {
    auto conn = db::open_read_connection(path.string());
    if (conn.ok()) {
      auto made = db::get_setting(**conn, "bench_made");
      if (made && std::strtoll(made->c_str(), nullptr, 10) == source.now) return {path, source.now};
    }
  }
  std::fprintf(stderr, "adding %d skirmishes to a copy of the synthetic database in %s ...\n", kSkirmishes,
               dir.c_str());
  fs::create_directories(dir);
  const fs::path part = dir / ("making-" + std::to_string(::getpid()));
  fs::remove_all(part);
  fs::create_directories(part);
  fs::copy_file(source.path, part / "vantrel.db");
  {
    auto c = db::open_database((part / "vantrel.db").string());
    if (!c.ok()) throw std::runtime_error(c.error().to_string());
    db::Connection& conn = **c;
    check(conn.exec_batch("PRAGMA synchronous=OFF"), "pragma");
    std::mt19937_64 rng(7);
    for (int k = 0; k < kSkirmishes; ++k)
      check(db::save_battle(conn, make_skirmish(rng, k, source.now), "bench"), "save");
    check(conn.exec_batch("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE"), "checkpoint");
  }
  for (const char* extra : {"-wal", "-shm"}) {
    std::error_code ec;
    fs::remove(path.string() + extra, ec);
  }
  fs::rename(part / "vantrel.db", path);
  fs::remove_all(part);
  return {path, source.now};
}

}  // namespace vantrel::bench
