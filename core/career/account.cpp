#include "core/career/account.h"

#include <charconv>

#include "core/db/settings.h"

namespace vantrel::career {

namespace {

// An optional sign, then digits only; nothing else, no spaces.
std::optional<std::int64_t> whole_decimal(const std::string& s) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
  if (pos == s.size()) return std::nullopt;
  for (std::size_t i = pos; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  // Parse with the sign so that the most negative number still fits.
  const std::string digits = (negative ? "-" : "") + s.substr(pos);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<OwnAccount> resolve_own_account(db::Connection& conn) {
  if (auto id_text = db::get_setting(conn, "account_id")) {
    if (auto id = whole_decimal(*id_text)) return OwnAccount{*id, db::get_setting(conn, "account_name").value_or("")};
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
