/*
 * Reads and writes the vehicle table and maps vehicle types to short class labels. Reading checks
 * the stored type of each column and the encoding of each text before a row enters the map;
 * writing puts all records through one prepared statement inside one transaction.
 */
#include "core/db/tanks.h"

#include <optional>

namespace vantrel::db {

namespace {

// Decodes each sequence to its code point to check it: the bytes E2 82 AC give 2, then 0x82, then
// 0x20AC. An empty text is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses code points written with more bytes than needed (C0 80 decodes to 0, below 0x80),
    // those above the Unicode range, and surrogates.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

std::optional<std::int64_t> strict_int(const Statement& s, int col) {
  // SQLite types each value, not the column, and converts on reading, so without this test a text
  // would come back as a number.
  if (s.column_type(col) != SQLITE_INTEGER) return std::nullopt;
  return s.column_i64(col);
}

std::optional<std::string> strict_text(const Statement& s, int col) {
  if (s.column_type(col) != SQLITE_TEXT) return std::nullopt;
  std::string t = s.column_text(col);
  if (!valid_utf8(t)) return std::nullopt;
  return t;
}

}  // namespace

std::string_view role_class_label(std::string_view type) {
  if (type == "lightTank") return "Light";
  if (type == "mediumTank") return "Medium";
  if (type == "heavyTank") return "Heavy";
  if (type == "AT-SPG") return "TD";
  if (type == "SPG") return "SPG";
  return "Other";
}

Result<TanksMap> load_tanks(Connection& conn) {
  VT_TRY(auto stmt, conn.prepare("SELECT tank_id,name,short_name,tier,type,nation,is_premium,tag,image FROM tanks"));
  TanksMap out;
  while (true) {
    auto more = stmt->step();
    if (!more.ok() || !*more) break;
    const Statement& s = *stmt;
    auto id = strict_int(s, 0);
    auto name = strict_text(s, 1);
    auto short_name = strict_text(s, 2);
    auto tier = strict_int(s, 3);
    auto type = strict_text(s, 4);
    auto nation = strict_text(s, 5);
    auto premium = strict_int(s, 6);
    auto tag = strict_text(s, 7);
    auto image = strict_text(s, 8);
    if (!id || !name || !short_name || !tier || !type || !nation || !premium || !tag || !image) continue;
    // Should an id occur twice, the row read later replaces the earlier one.
    out[*id] = TankInfo{*id, std::move(*name), std::move(*short_name), *tier, std::move(*type), std::move(*nation),
                        *premium != 0, std::move(*tag), std::move(*image)};
  }
  return out;
}

Status store_tanks(Connection& conn, const std::vector<TankInfo>& tanks) {
  VT_TRY(auto tx, Transaction::begin(conn, "BEGIN DEFERRED"));
  VT_TRY(auto stmt, conn.prepare("INSERT OR REPLACE INTO tanks VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)"));
  for (const auto& t : tanks) {
    // The INSERT names no columns, so this order must match the column order of the table.
    VT_TRY_STATUS(stmt->bind({t.tank_id, t.name, t.short_name, t.tier, t.type, t.nation, t.is_premium, t.tag, t.image}));
    VT_TRY(bool row, stmt->step());
    (void)row;
  }
  // Destroys the statement first, so that it is no longer open when the transaction commits.
  stmt.reset();
  return tx.commit();
}

}  // namespace vantrel::db
