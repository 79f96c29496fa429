// Mode families: every stored battle gets one category (column `battles.family`: "Random",
// "Frontline", "Babylon", "Other events", ...) from its bonus type and, for event battles, from the
// event, map and gameplay texts; after each run the difficulties of event variants are estimated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/util/error.h"

namespace vantrel::db {

// The texts of one battle that decide its family (NULL columns read as empty texts).
struct FamilyInput {
  std::int64_t bonus_type = 0;
  std::string_view event, map_name, map_display, gameplay;
};

// The family of one battle.
std::string mode_family(const FamilyInput& battle);

// True when `text` names the mode `token` as a word of a map or gameplay name: the token itself,
// the token followed by "_", "1" or "2" at the start, or "_" and the token anywhere.
bool has_mode_token(std::string_view text, std::string_view token);

// Gives every battle whose `family` is NULL its family, in one transaction, and then runs
// `estimate_difficulties` (forced when this run classified any battle, since a family cleared
// and written again leaves the estimation's signature as it was). No transaction may be open on
// `conn`, unless `nested`: then it runs inside the open one, each of its writes under a savepoint
// of it (Transaction::begin_in). On a connection that cannot write (a read connection) it does
// nothing.
Status classify_families(Connection& conn, bool nested = false);

// The indexes that keep classification and estimation cheap on a large `battles` table; created by
// the schema migration once the difficulty columns exist.
Status ensure_classification_indexes(Connection& conn);

}  // namespace vantrel::db
