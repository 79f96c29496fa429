// Forgetting the account or the cached online answers: each kind a list of deletions, run one
// after another, each committing on its own.
#include <array>
#include <string_view>

#include "core/status/privacy.h"

namespace vantrel::status {

namespace {

struct Step {
  std::string_view table;
  std::string_view sql;
  bool binds_source = false;  // parameter 1 is "account_source"
};

constexpr std::array<Step, 5> kIdentity = {{
    {"settings", "DELETE FROM settings WHERE key IN ('account_id','account_name',?1)", true},
    {"remote_raw", "DELETE FROM remote_raw WHERE key LIKE 'wg:%'"},
    {"account_snapshots", "DELETE FROM account_snapshots"},
    {"tank_snapshots", "DELETE FROM tank_snapshots"},
    {"cache", "DELETE FROM cache WHERE key LIKE 'wg:%'"},
}};

constexpr std::array<Step, 2> kOnline = {{
    {"remote_raw", "DELETE FROM remote_raw"},
    {"cache", "DELETE FROM cache WHERE key LIKE 'wg:%' OR key LIKE 'clan%'"},
}};

template <std::size_t N>
Result<std::uint64_t> run_steps(db::Connection& conn, const std::array<Step, N>& steps) {
  std::uint64_t removed = 0;
  for (const Step& step : steps) {
    db::Params params;
    if (step.binds_source) params.emplace_back("account_source");
    auto changed = conn.execute(step.sql, params);
    if (changed.ok()) {
      removed += static_cast<std::uint64_t>(*changed);
      continue;
    }
    // Only a table that is surely not there counts as nothing to delete; a locked database or a
    // failing trigger ends the clean-up, so that nothing is reported removed that stayed.
    auto present = conn.query_row("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1", {step.table});
    if (!present.ok() || present->has_value()) return std::move(changed).error();
  }
  return removed;
}

}  // namespace

Result<std::uint64_t> privacy_cleanup(db::Connection& conn, std::string_view what) {
  if (what == "identity") return run_steps(conn, kIdentity);
  if (what == "online") return run_steps(conn, kOnline);
  return Error("Unknown clean-up.");
}

}  // namespace vantrel::status
