// The schema of "vantrel.db": the base tables and indexes, the tables created later in the
// migration run, the career and online-archive tables, and the benchmark table.
#pragma once

#include <string_view>

#include "core/db/connection.h"
#include "core/util/error.h"

namespace vantrel::db {

// meta, files, battles, battle_players, events, tracks, map_bounds, tanks, wn8_exp, settings, cache,
// mode_overrides, feedback, battle_loadouts, shots, with their indexes (base columns only).
extern const std::string_view kBaseSchemaSql;
extern const std::string_view kBattleDetailsSql;
extern const std::string_view kBattleTanksSql;
// account_snapshots, tank_snapshots, remote_raw; run again by their users before they touch them.
extern const std::string_view kCareerTablesSql;
// tomato_archive, ext_battles, ext_paths: created by the online archive before its first use,
// never by the migration run.
extern const std::string_view kArchiveTablesSql;

// Creates the benchmark table; an older table without `tank_id`/`path` gains them and loses its
// rows that do not come from reference replays (they are rebuilt with the new columns). A table
// without `frame` (the grid frame of each row) gains it and keeps its rows.
Status ensure_bench_table(Connection& conn);

}  // namespace vantrel::db
