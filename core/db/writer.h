// The battle writer: stores one parsed battle with all its per-battle rows in one transaction,
// and the small operations beside it (is a battle stored, delete one, which account is the user).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/records.h"
#include "core/db/telemetry.h"
#include "core/util/error.h"

namespace vantrel::db {

// Stores the battle (replacing a stored battle of the same arena id) in one deferred transaction;
// no transaction may be open on `conn`. On an error nothing of this call remains. `file_path`
// is the replay's path, or a text beginning "mod:" for a battle from the companion mod alone.
// Once the transaction has committed the battle counts as saved: a failure of the mode-family
// classification that follows is dropped (the next classification pass covers the battle).
// `replaces`, when given and other than the battle's own arena id, names a stored battle that this
// one completes (a left-early battle under its stand-in id); its rows go in the same transaction.
Status save_battle(Connection& conn, const db::ParsedReplay& parsed, std::string_view file_path,
                   std::optional<std::string_view> replaces = std::nullopt);

// How the import pass and the inbox merge store a battle they read from a file.
struct SaveOptions {
  // Keeps the stored battle of the same arena id when this reading is poorer: without results
  // where the stored battle has them, without telemetry where the stored battle has it, or
  // written with fewer events, shots, track points, named players or phase log entries, or
  // without the battle start, than the stored battle holds.
  bool keep_richer = false;
  // When set and the stored battle is kept for what this reading lacks: what it lacks, as a text.
  std::string* kept_because = nullptr;
  // The replay ended before the results: stored with result "unknown" (it then has no results).
  bool left_early = false;
  // The source written in place of "replay" / "mod" (e.g. "replay+mod", "replay-left").
  std::optional<std::string> source;
  // Marks the battle another account's (clan_import 1) when it was not recorded by the user's
  // account (own_battles_account, counted with the battle itself).
  bool mark_clan_import = false;
  // Stores the battle as a clan mate's (clan_import 1, source "clan") in the same transaction; when
  // the stored battle of that arena id is the user's own (clan_import NULL or 0) nothing is written.
  bool clan_battle = false;
  // A stored battle (arena id) that this one completes, as for the plain form; its rows go in the
  // same transaction, once the reading is known to be written.
  std::optional<std::string> replaces;
  // place_telemetry of the battle's telemetry, when the caller worked it out ahead.
  const PlacedTelemetry* placed = nullptr;
  // Runs last in the transaction, once the battle is written (the import's ledger row of the
  // file): nothing when the stored battle is kept; a failure undoes the battle as well.
  std::function<Status(Connection&)> before_commit;
};

// Stores the battle as save_battle does, with the options applied in the same transaction (one
// BEGIN IMMEDIATE, so that the comparison and the write see one state), and every row the old
// battle had in any per-battle table (its track and loadout too) goes with it. The mode-family
// classification runs last in that transaction, under savepoints of its own: its failure undoes
// only itself and is dropped, as for the plain form (where it undid the whole transaction, the
// battle is written again alone and classified after). True when it was written, false when the
// stored battle was kept.
Result<bool> save_battle(Connection& conn, const ParsedReplay& parsed, std::string_view file_path,
                         const SaveOptions& options);

// True when `battles` has a row of that arena id; a failed query reads as false.
bool battle_exists(Connection& conn, std::string_view arena_id);

// Removes the battle from the nine per-battle tables in one transaction: either all of its rows
// go, or (on the first failing delete) none, and the error is returned.
Status delete_battle(Connection& conn, std::string_view arena_id);

// The account that recorded the most stored battles (clan mates' replays taken in as such, source
// "clan", and account 0 not counted; ties: the newest), when it recorded at least 3; nothing
// otherwise or on a database error. Battles marked as another account's still count, so that the
// user's account can change.
std::optional<std::int64_t> most_frequent_account(Connection& conn);

// The user's own account, the one rule every page and the settings use.
struct OwnAccount {
  std::int64_t id = 0;
  std::string name;
  bool operator==(const OwnAccount&) const = default;
};
// The account that recorded most of the 25 newest stored battles (clan mates' replays taken in
// as such, source "clan", do not count; battles marked as another account's do, so that the
// user's account can change; ties: the newest), with a name it recorded under and its count of
// those battles. None without battles or on a database error.
struct RecentRecorder {
  std::optional<std::int64_t> id;
  std::optional<std::string> name;
  std::int64_t battles = 0;
};
std::optional<RecentRecorder> recent_recorder(Connection& conn);

// Setting account_id when it is a whole decimal number (with account_name, empty when unset);
// otherwise the recent recorder above. None when there is no such battle, its account or name is
// NULL, or anything fails to read. The caller holds the connection's lock.
std::optional<OwnAccount> resolve_own_account(Connection& conn);

}  // namespace vantrel::db
