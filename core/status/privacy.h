// What the program keeps about the user and others: the privacy report (who it takes the user
// for and why, the accounts that recorded the battles, whether each credential is set, the
// stored counts, warnings and the data flows), the search for a name in all local data (the
// database's text columns, the replay headers, the data folder's logs and JSON files), and the
// clean-up that forgets the account or the cached online answers (it deletes from `settings`,
// `remote_raw`, `account_snapshots`, `tank_snapshots` and `cache`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/db/connection.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::status {

// The report, read only. `recorder_status` is what the mod's status file gave (null when none).
// Fails only when the battles' recording accounts cannot be read, with the database's message.
// A credential's value is read only to learn whether it is set.
Result<Json> build_privacy_report(db::Connection& conn, const Json& recorder_status);

// Every place in the local data where `name` occurs. `replays_dir` none: no replay headers
// searched; `data_dir` may be empty. Fails with "Type at least 3 characters." for a shorter name,
// and with the database's message when the tables or their columns cannot be listed or a sample
// query fails while it runs. Links inside the data folder are never followed.
Result<Json> search_personal_data(db::Connection& conn, std::string_view name,
                                  const std::optional<std::filesystem::path>& replays_dir,
                                  const std::filesystem::path& data_dir);

// Deletes the stored copies of the account ("identity") or of the online answers ("online") and
// gives the number of rows deleted. Any other text: "Unknown clean-up.", nothing deleted. Each
// step commits on its own; a missing table counts as 0 rows, any other failure ends the clean-up
// with the database's message (the steps before it stay done).
Result<std::uint64_t> privacy_cleanup(db::Connection& conn, std::string_view what);

}  // namespace vantrel::status
