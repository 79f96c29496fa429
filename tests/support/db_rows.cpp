/*
 * Dumps a database into a map of table name to sorted row text, then compares two such maps table
 * by table. Failures to open, list or read become text in the map instead of being thrown, so they
 * show up in the comparison like ordinary content.
 */
#include "tests/support/db_rows.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "core/db/database.h"

namespace vantrel::testing {

std::map<std::string, std::string> table_rows(const std::filesystem::path& db_file) {
  std::map<std::string, std::string> out;
  auto opened = db::open_read_connection(db_file.string());
  // The reason takes the place of a table's rows, so a caller expecting particular tables finds
  // only the key "error".
  if (!opened.ok()) return {{"error", opened.error().to_string()}};
  db::Connection& conn = **opened;
  std::vector<std::string> tables;
  auto listed =
      conn.query_each("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
                      {}, [&](const db::Statement& s) {
                        tables.push_back(s.column_text(0));
                        return true;
                      });
  if (!listed.ok()) return {{"error", listed.error().to_string()}};
  for (const std::string& table : tables) {
    std::vector<std::string> columns;
    (void)conn.query_each(fmt::format("PRAGMA table_info(\"{}\")", table), {}, [&](const db::Statement& s) {
      // quote() turns NULL into the text NULL, since a bare NULL would make the whole ||
      // concatenation NULL. It also keeps types apart: the number 1 stays 1, the text becomes '1'.
      columns.push_back("quote(\"" + s.column_text(1) + "\")");
      return true;
    });
    std::vector<std::string> rows;
    auto read = conn.query_each(fmt::format("SELECT {} FROM \"{}\"", fmt::join(columns, "||','||"), table), {},
                                [&](const db::Statement& s) {
                                  rows.push_back(s.column_text(0));
                                  return true;
                                });
    // Rows read before the failure are dropped, leaving the error as the table's single line.
    if (!read.ok()) rows = {"error: " + read.error().to_string()};
    // The SELECT has no ORDER BY, so sorting makes the text independent of the order in which rows
    // were stored.
    std::sort(rows.begin(), rows.end());
    std::string text;
    for (const auto& r : rows) text += r + "\n";
    out[table] = std::move(text);
  }
  return out;
}

std::string differing_tables(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::string out;
  auto first_line_apart = [](const std::string& x, const std::string& y) {
    std::istringstream xs(x), ys(y);
    std::string lx, ly;
    for (;;) {
      const bool gx = static_cast<bool>(std::getline(xs, lx)), gy = static_cast<bool>(std::getline(ys, ly));
      if (!gx && !gy) return std::string();
      if (!gx) lx = "(none)";
      if (!gy) ly = "(none)";
      // Whole lines are compared and only the output is cut to 300 bytes. For "1\n2\n" against
      // "1\n3\n" the result shows 2 above 3.
      if (!gx || !gy || lx != ly) return "\n  " + lx.substr(0, 300) + "\n  " + ly.substr(0, 300);
    }
  };
  for (const auto& [name, rows] : a) {
    auto it = b.find(name);
    if (it == b.end()) {
      out += name + ": only in the first\n";
    } else if (it->second != rows) {
      out += name + ":" + first_line_apart(rows, it->second) + "\n";
    }
  }
  // Shared names were compared in the first loop, so this one reports only the tables missing from
  // a.
  for (const auto& [name, rows] : b) {
    if (!a.count(name)) out += name + ": only in the second\n";
  }
  return out;
}

}  // namespace vantrel::testing
