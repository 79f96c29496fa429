// The migration run that brings any "vantrel.db" to the current schema: base tables, guarded column
// additions, one-shot data corrections under flag keys in `settings`, and the schema marker in `meta`.
#pragma once

#include "core/db/connection.h"
#include "core/util/error.h"

namespace vantrel::db {

inline constexpr const char* kSchemaVersion = "2";

// Runs on the given connection without an enclosing transaction; safe to run again and again.
// Each column batch commits as one transaction together with its data correction, and every column
// is checked by itself, so a batch that stopped half-way is completed by the next run. Every run
// ends by classifying the battles without a mode family (`classify_families`).
Status migrate_schema(Connection& conn);

}  // namespace vantrel::db
