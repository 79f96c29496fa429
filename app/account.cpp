/*
 * Works out which account is the user's own, trying the stored setting first and the battles table
 * second. A setting that doesn't parse is no error; the lookup just moves on to the battles.
 */
#include "app/account.h"

#include <charconv>

#include "core/db/settings.h"

namespace vantrel::app {

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    // std::from_chars accepts a minus but no plus, so the sign is taken off here: "+42" is parsed
    // as "42", and a lone "-" ends up empty and is refused.
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse with the sign so that the most negative number still fits.
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t out = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return out;
}

std::optional<OwnAccount> resolve_own_account(db::Connection& conn) {
  if (auto stored = db::get_setting(conn, "account_id")) {
    if (auto id = parse_whole_number(*stored)) {
      return OwnAccount{*id, db::get_setting(conn, "account_name").value_or("")};
    }
  }
  auto row = conn.query_row(
      "SELECT account_id, player_name FROM (SELECT account_id, player_name, ts FROM battles ORDER BY ts DESC LIMIT 25)\n"
      "GROUP BY account_id ORDER BY count(*) DESC, max(ts) DESC LIMIT 1");
  // A failed query and an empty battles table both come out as no account.
  if (!row.ok() || !row->has_value()) return std::nullopt;
  const db::Row& r = **row;
  auto name = r.opt_text(1);
  if (!name || r.is_null(0)) return std::nullopt;
  return OwnAccount{r.i64(0), *name};
}

}  // namespace vantrel::app
