/*
 * Reads and writes the key-value tables settings, cache and meta, and parses the season tiers from
 * JSON text. The readers give nothing for a missing row, a NULL value and a failed query alike, so
 * a caller cannot tell them apart; the writers report failure in their Status. set_setting
 * enciphers the two credentials and get_setting deciphers them, so SQL that touches the settings
 * table directly bypasses both steps.
 */
#include "core/db/settings.h"

#include <ctime>
#include <limits>

#include "core/platform/secrets.h"
#include "core/util/json.h"

namespace vantrel::db {

bool is_credential_key(std::string_view key) { return key == kSettingWgAppId || key == kSettingTomatoKey; }

bool is_protected_value(std::string_view stored) { return platform::is_protected_secret(stored); }

std::optional<std::string> get_setting(Connection& conn, std::string_view key) {
  auto row = conn.query_row("SELECT value FROM settings WHERE key=?1", {std::string(key)}, true);
  if (!row.ok() || !row->has_value()) return std::nullopt;
  auto value = (**row)[0].text_opt();
  if (!value) return std::nullopt;
  if (is_credential_key(key) && !value->empty()) {
    // A value written in the clear by an earlier version is returned as it stands until the
    // migration run rewrites it.
    if (!platform::is_protected_secret(*value)) return value;
    auto plain = platform::unprotect_secret(key, *value);
    if (!plain.ok()) return std::nullopt;
    return std::move(*plain);
  }
  return value;
}

Status set_setting(Connection& conn, std::string_view key, std::string_view value) {
  std::string stored(value);
  // An empty credential is stored as it is, and get_setting returns it without deciphering. When
  // protection fails the function returns before the INSERT, so the old row stays and the clear
  // value is not stored.
  if (is_credential_key(key) && !value.empty()) {
    VT_TRY(stored, platform::protect_secret(key, value).context(fmt::format("cannot protect setting {}", key)));
  }
  VT_TRY(auto n, conn.execute("INSERT OR REPLACE INTO settings(key,value) VALUES(?1,?2)", {std::string(key), stored}));
  (void)n;
  return {};
}

std::optional<std::string> cache_get(Connection& conn, std::string_view key, std::int64_t max_age_s) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  auto row = conn.query_row("SELECT ts,value FROM cache WHERE key=?1", {std::string(key)});
  if (!row.ok() || !row->has_value()) return std::nullopt;
  auto ts = (**row)[0].int_opt();
  auto value = (**row)[1].text_opt();
  if (!ts || !value) return std::nullopt;
  // Wide arithmetic, so that no stored time overflows the age; a time in the future counts as fresh.
  const __int128 age = static_cast<__int128>(now) - static_cast<__int128>(*ts);
  // With a limit of 3600, a value stored 3600 seconds ago is still returned and one of 3601 is
  // not. The stale row stays until cache_put replaces it.
  if (age <= static_cast<__int128>(max_age_s)) return value;
  return std::nullopt;
}

Status cache_put(Connection& conn, std::string_view key, std::string_view value) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  VT_TRY(auto n, conn.execute("INSERT OR REPLACE INTO cache(key,ts,value) VALUES(?1,?2,?3)",
                              {std::string(key), now, std::string(value)}));
  (void)n;
  return {};
}

std::optional<std::string> get_meta(Connection& conn, std::string_view key) {
  auto row = conn.query_row("SELECT value FROM meta WHERE key=?1", {std::string(key)});
  if (!row.ok() || !row->has_value()) return std::nullopt;
  return (**row)[0].text_opt();
}

Status set_meta(Connection& conn, std::string_view key, std::string_view value) {
  // A missing or unreadable row equals no text, not even an empty one, so it is written.
  if (get_meta(conn, key) == std::string(value)) return {};
  VT_TRY(auto n, conn.execute("INSERT OR REPLACE INTO meta(key,value) VALUES(?1,?2)", {std::string(key), std::string(value)}));
  (void)n;
  return {};
}

Result<ManeuversTiers> parse_maneuvers_tiers(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  if (i >= text.size()) return Error("EOF while parsing a value, expected a map");
  // Once this check passes, a text that parses can only be an object, which the loop over its
  // members relies on.
  if (text[i] != '{') return Error("invalid type: expected a map of season tiers");
  Json doc;
  try {
    doc = Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    const std::string what = e.what();
    // Relies on the wording of the JSON library's message; if that changes, a truncated text gets
    // the general error below.
    if (what.find("unexpected end of input") != std::string::npos) {
      return make_error("EOF while parsing a map: {}", what);
    }
    return make_error("season tiers: {}", what);
  }
  ManeuversTiers out;
  for (const auto& [name, value] : doc.items()) {
    // The parser stores integers without a minus sign as unsigned, so this branch takes the
    // negative ones: -3 goes here and 5 to the next. 9223372036854775808 is one too large and 5.0
    // is no integer, so both are errors.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
      out[name] = value.get<std::int64_t>();
    } else if (value.is_number_unsigned() &&
               value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out[name] = static_cast<std::int64_t>(value.get<std::uint64_t>());
    } else {
      return make_error("invalid type for season {}: expected a signed 64-bit integer", name);
    }
  }
  return out;
}

}  // namespace vantrel::db
