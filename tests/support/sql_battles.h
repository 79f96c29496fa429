// Fixture databases for the loader tests: battles and their side rows inserted with plain SQL, so
// that a test can store exactly the values (NULLs and odd types included) it needs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "core/db/connection.h"
#include "tests/support/temp_dir.h"
#include "tests/support/local_time.h"

namespace vantrel::testing {

struct BattleSpec {
  std::string arena_id;
  std::int64_t ts = 1700000000;
  std::int64_t duration = 300;
  std::string map_name = "02_malinovka";
  std::string map_display = "Malinovka";
  std::int64_t bonus_type = 1;
  std::int64_t tank_id = 1;
  std::string tank_tag = "ussr:R04_T-34";
  std::string result = "win";
  std::int64_t account_id = 500;
  std::string player_name = "Me";
  std::int64_t damage = 1000;
  std::int64_t spotted = 1;
  std::int64_t kills = 1;
  std::int64_t dropped_cap = 0;
  std::int64_t platoon_id = 0;
  std::int64_t platoon_size = 1;
  std::int64_t clan_import = 0;
  std::optional<std::string> difficulty = std::nullopt;
  std::optional<std::string> family = std::nullopt;
  std::optional<std::string> phase = std::nullopt;
  std::int64_t phase_reached = 0;
  std::int64_t phases_total = 0;
  std::optional<std::string> source = std::nullopt;
};

// A database with the full schema in a temporary folder.
class FixtureDb {
 public:
  FixtureDb();
  db::Connection& conn() { return *conn_; }
  std::string path() const { return (dir_.path() / "vantrel.db").string(); }
  void battle(const BattleSpec& b);
  void exec(const std::string& sql);
  void tank(std::int64_t id, const std::string& short_name, std::int64_t tier, const std::string& type = "mediumTank",
            const std::string& nation = "ussr");
  void expected(std::int64_t id, double def, double frag, double spot, double dmg, double wr);
  void tank_row(const std::string& arena_id, std::int64_t idx, std::int64_t tank_id, std::int64_t damage,
                std::int64_t spotted, std::int64_t kills, std::int64_t deaths);
  void player(const std::string& arena_id, std::int64_t account_id, std::int64_t vehicle_id,
              std::int64_t prebattle_id, std::int64_t tank_id, const std::string& tank_tag);

 private:
  TempDir dir_;
  std::unique_ptr<db::Connection> conn_;
};

// Pins TZ for the life of the object and puts back UTC (the test default) afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

}  // namespace vantrel::testing
