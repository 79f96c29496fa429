// Maneuvers packs for the import tests: archives of a manifest and a table dump written from JSON
// values, packs exported from a database of clan skirmishes, and a dump of a battle's rows in the
// seven tables to tell whether anything of it changed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/db/connection.h"
#include "core/import/pack_format.h"
#include "core/util/json.h"
#include "tests/support/zip_writer.h"

namespace vantrel::testing {

inline Json pack_manifest(const std::string& player = "Mate", std::int64_t battles = 1) {
  return Json{{"account_id", 77},    {"app", "0.1.0"},   {"battles", battles},
              {"clan", "OWN"},       {"exported", 1},    {"kind", std::string(import::kPackKind)},
              {"mode", "maneuvers"}, {"player", player}, {"version", 1}};
}

// A table of the dump: its columns and rows.
inline Json pack_table(std::vector<std::string> cols, Json rows) {
  return Json{{"cols", cols}, {"rows", std::move(rows)}};
}

// Writes a pack of these entry texts (deflated, in this order); a missing text leaves the entry out.
inline std::filesystem::path write_pack_texts(const std::filesystem::path& path, std::optional<std::string> manifest,
                                              std::optional<std::string> battles) {
  std::vector<ZipEntry> entries;
  if (manifest) entries.push_back({"manifest.json", *manifest, true});
  if (battles) entries.push_back({"battles.json", *battles, true});
  write_zip(path, entries);
  return path;
}

inline std::filesystem::path write_pack(const std::filesystem::path& path, const Json& dump,
                                        const Json& manifest = pack_manifest()) {
  return write_pack_texts(path, manifest.dump(2), dump.dump());
}

// The pack the export writes for these battles of `conn`: every column of their rows in the seven
// tables, cells as the export writes them, deflated entries.
inline std::string pack_of(db::Connection& conn, const std::vector<std::string>& arena_ids) {
  std::string dump = "{";
  std::vector<std::string_view> tables(import::kPackTables.begin(), import::kPackTables.end());
  std::sort(tables.begin(), tables.end());
  for (std::string_view table : tables) {
    if (dump.size() > 1) dump += ',';
    auto names = conn.query("SELECT name FROM pragma_table_info(?1)", {std::string(table)});
    EXPECT_TRUE(names.ok());
    Json cols = Json::array();
    for (const db::Row& n : *names) cols.push_back(n.text(0));
    dump += Json(std::string(table)).dump() + ":{\"cols\":" + cols.dump() + ",\"rows\":[";
    bool first = true;
    for (const std::string& arena : arena_ids) {
      auto rows = conn.query("SELECT * FROM " + std::string(table) + " WHERE arena_id=?1", {arena});
      EXPECT_TRUE(rows.ok());
      for (const db::Row& row : *rows) {
        dump += first ? "[" : ",[";
        first = false;
        for (std::size_t i = 0; i < row.size(); ++i) {
          if (i) dump += ',';
          import::append_pack_cell(dump, row[i], table == "tracks");
        }
        dump += ']';
      }
    }
    dump += "]}";
  }
  dump += "}";
  import::PackManifest manifest;
  manifest.battles = static_cast<std::int64_t>(arena_ids.size());
  manifest.mode = "maneuvers";
  manifest.player = "Mate";
  return build_zip({{"manifest.json", import::write_pack_manifest(manifest), true}, {"battles.json", dump, true}});
}

// The rows of one table for a battle, each as "column=cell;..." in column order, sorted; the
// columns in `skip` are left out.
inline std::vector<std::string> battle_rows(db::Connection& conn, std::string_view table, const std::string& arena,
                                            const std::set<std::string>& skip = {}) {
  std::vector<std::string> out;
  auto rows = conn.query("SELECT * FROM " + std::string(table) + " WHERE arena_id=?1", {arena});
  EXPECT_TRUE(rows.ok());
  auto names = conn.query("SELECT name FROM pragma_table_info(?1)", {std::string(table)});
  EXPECT_TRUE(names.ok());
  if (!rows.ok() || !names.ok()) return out;
  for (const db::Row& row : *rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size() && i < names->size(); ++i) {
      const std::string name = (*names)[i].text(0);
      if (skip.contains(name)) continue;
      line += name + "=";
      import::append_pack_cell(line, row[i], false);
      line += ";";
    }
    out.push_back(std::move(line));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Everything the seven tables hold for a battle.
inline std::string battle_dump(db::Connection& conn, const std::string& arena) {
  std::string out;
  for (std::string_view table : import::kPackTables) {
    out += std::string(table) + ":";
    for (const std::string& row : battle_rows(conn, table, arena)) out += row + "\n";
  }
  return out;
}

inline std::int64_t count_rows(db::Connection& conn, const std::string& sql, const db::Params& params = {}) {
  auto row = conn.query_row(sql, params);
  EXPECT_TRUE(row.ok() && row->has_value()) << sql;
  return row.ok() && row->has_value() ? (**row).i64(0) : -1;
}

}  // namespace vantrel::testing
