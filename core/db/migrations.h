// The migration run that brings any "vantrel.db" to the current schema: base tables, guarded column
// additions, one-shot data corrections under flag keys in `settings`, and the schema marker in `meta`.
#pragma once

#include <functional>

#include "core/db/connection.h"
#include "core/util/error.h"

namespace vantrel::db {

// Gives every battle whose `family` is NULL its mode family. The mode-family module registers the
// real one at start-up; until then the run leaves the families as they are.
using FamilyClassifier = std::function<Status(Connection&)>;
void set_family_classifier(FamilyClassifier classifier);
// Runs the registered classifier on the connection (no transaction open); success when none is.
Status classify_families(Connection& conn);

inline constexpr const char* kSchemaVersion = "2";

// Runs on the given connection without an enclosing transaction; safe to run again and again.
// Each column batch commits as one transaction together with its data correction, and every column
// is checked by itself, so a batch that stopped half-way is completed by the next run.
Status migrate_schema(Connection& conn);

}  // namespace vantrel::db
