// Fixture for the battle writer tests: a database with the full schema, and small parsed battles.
#pragma once

#include <memory>
#include <string>

#include "core/db/connection.h"
#include "core/db/records.h"
#include "tests/support/temp_dir.h"

namespace vantrel::db::testing_fixture {

// A write connection to a new database in `dir`, schema in place.
std::unique_ptr<Connection> open_battle_db(const vantrel::testing::TempDir& dir);

// A battle with three players of the user's team (damage 1000 for the user, 1500, 1000), two
// enemies, two detail rows and two respawn tank rows; no telemetry.
db::ParsedReplay sample_battle(const std::string& arena_id = "100");

// Telemetry with positions of three vehicles, a hit, a death, two shots, phases, equipment,
// offers and effects, and bounds.
db::Telemetry sample_telemetry();

std::int64_t count(Connection& conn, const std::string& table, const std::string& arena_id);
std::int64_t count_all(Connection& conn, const std::string& table);

}  // namespace vantrel::db::testing_fixture
