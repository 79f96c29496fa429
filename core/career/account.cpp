#include "core/career/account.h"

#include "core/db/settings.h"
#include "core/util/text.h"

namespace vantrel::career {

std::optional<OwnAccount> resolve_own_account(db::Connection& conn) {
  if (auto id_text = db::get_setting(conn, "account_id")) {
    if (auto id = parse_whole_number(*id_text)) return OwnAccount{*id, db::get_setting(conn, "account_name").value_or("")};
  }
  auto row = conn.query_row(
      "SELECT account_id, player_name FROM (SELECT account_id, player_name, ts FROM battles ORDER BY ts DESC LIMIT 25)\n"
      "GROUP BY account_id ORDER BY count(*) DESC, max(ts) DESC LIMIT 1");
  if (!row.ok() || !*row) return std::nullopt;
  const auto& r = **row;
  auto id = r.opt_i64(0);
  auto name = r.opt_text(1);
  if (!id || !name) return std::nullopt;
  return OwnAccount{*id, *name};
}

}  // namespace vantrel::career
