// Difficulties of event-mode variants (a family under one bonus type): read from the replay,
// fixed by the bonus type, named by the user (setting `difficulty_names`) or estimated by
// elimination; writes `battles.difficulty`, `difficulty_est` and setting `difficulty_sig`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/connection.h"
#include "core/util/error.h"

namespace vantrel::db {

// The battles that the estimation groups into variants: those of the event families with
// difficulty sets, and every battle with a read difficulty (1 for them, else 0 or NULL).
inline constexpr std::string_view kVariantGroupRows =
    "family IN ('Babylon','Halloween','Last Stand') OR difficulty_read IS NOT NULL";
// The battles that show something else than their own reading with mark 0: an estimate, a user
// name or a fixed name, or a read difficulty that another one replaced (1 for them).
inline constexpr std::string_view kMarkedRows =
    "difficulty_est IN (1,2,3) OR (difficulty_read IS NOT NULL AND (difficulty IS NOT difficulty_read OR "
    "difficulty_est IS NOT 0))";

// Where a battle's `difficulty` came from (`difficulty_est`).
inline constexpr int kDifficultyRead = 0;       // read, or filled from the group's most common read one
inline constexpr int kDifficultyEstimated = 1;  // by elimination from the family's set
inline constexpr int kDifficultyNamed = 2;      // named by the user for the variant
inline constexpr int kDifficultyFixed = 3;      // fixed by the bonus type (Babylon 101 to 103)

// The signature of what the estimation depends on: "v2:{rows}/{largest rowid}:{read count}:{names}".
Result<std::string> difficulty_signature(Connection& conn);

// Fills in `difficulty` for the battles of event variants. Does nothing while the stored signature
// (setting `difficulty_sig`) matches, unless `force`. The whole run is one immediate transaction:
// a failure leaves every difficulty and the signature as they were. Rows already in their final
// state are not written. No transaction may be open on `conn`, unless `nested`: then the run is a
// savepoint of the open one.
Status estimate_difficulties(Connection& conn, bool force = false, bool nested = false);

// A battle that the classification has just given its family (its rowid, family, bonus type and
// whether it read a difficulty).
struct ClassifiedBattle {
  std::int64_t rowid = 0;
  std::string family;
  std::int64_t bonus_type = 0;
  std::optional<std::string> read;
};

// The estimation that follows a classification run, forced. When the only change since the last
// run is that these battles were stored, each joins a variant that the last run knew (or no
// variant at all), and a difficulty one of them read leaves its variant's name as it was, the last
// run's decisions hold: they are given to these battles alone (setting `difficulty_plan` keeps
// them, with the read counts, beside the signature they belong to). Otherwise the whole
// estimation runs.
Status estimate_after_classifying(Connection& conn, std::span<const ClassifiedBattle> battles, bool nested = false);

// The difficulty names of a family, in order ("Last Stand" has two sets, told apart by the event
// text); empty for a family without a known set.
std::vector<std::string_view> difficulty_set(std::string_view family, std::string_view event);

// Display rank of a difficulty name: "Easy" 0 ... "Expert" 6, any other text 99.
int difficulty_rank(std::string_view difficulty);

// The distinct difficulties among the given ones (absent ones left out), in display order: the
// known names by rank, then every other text byte-wise.
std::vector<std::string> sorted_difficulties(std::span<const std::optional<std::string>> difficulties);

}  // namespace vantrel::db
