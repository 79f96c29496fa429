/*
 * Turns stored battles into a pack: a zip archive holding a manifest and one JSON dump of the pack
 * tables. select_pack_battles settles the kind and collects the arena ids, and
 * export_maneuvers_pack takes such ids and has append_table write each table's rows straight into
 * one growing string. The size limit is checked on that finished string, before anything is
 * compressed. The archive is then put together in memory, and the folder and the file are touched
 * only once it is complete, so an earlier failure leaves the disk as it was.
 */
#include "core/maneuvers/pack_export.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/career/account.h"
#include "core/db/context.h"
#include "core/db/loader.h"
#include "core/db/sql_name.h"
#include "core/import/pack_format.h"
#include "core/maneuvers/verdict.h"
#include "core/util/file.h"
#include "core/util/zip_writer.h"

namespace vantrel::maneuvers {

namespace {

// Arena ids bound in one statement at the most (SQLite allows 32766 parameters).
constexpr std::size_t kIdsPerStatement = 10000;

// One table's entry of the dump: {"cols":[...],"rows":[[...],...]}.
Status append_table(std::string& out, db::Connection& conn, std::string_view table,
                    const std::vector<std::string>& arena_ids) {
  std::vector<std::string> cols;
  VT_TRY_STATUS(
      conn.query_each("SELECT name FROM pragma_table_info(?1)", {std::string(table)}, [&](const db::Statement& row) {
        const db::Value name = row.column_value(0);
        if (name.is_text()) cols.push_back(name.as_text());
        return true;
      }));
  if (cols.empty()) return make_error("no such table: {}", table);
  std::string list;
  for (const std::string& c : cols) {
    if (!list.empty()) list += ',';
    list += db::quoted_sql_name(c);
  }
  const bool in_tracks = table == "tracks";
  const auto file_path = table == "battles" ? std::find(cols.begin(), cols.end(), "file_path") : cols.end();
  // Index of the column to blank; cols.size() means none, since the cell loop never reaches that
  // index.
  const std::size_t nulled = file_path == cols.end() ? cols.size() : static_cast<std::size_t>(file_path - cols.begin());

  out += "{\"cols\":[";
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (i > 0) out += ',';
    out += to_compact(Json(cols[i]));
  }
  out += "],\"rows\":[";
  bool first_row = true;
  // Works through the ids in slices: 25000 ids make three statements of 10000, 10000 and 5000.
  // first_row lives outside the loop so that the comma between rows also falls between two slices.
  for (std::size_t from = 0; from < arena_ids.size(); from += kIdsPerStatement) {
    const std::size_t to = std::min(arena_ids.size(), from + kIdsPerStatement);
    std::string params;
    db::Params bound;
    for (std::size_t i = from; i < to; ++i) {
      if (!params.empty()) params += ',';
      params += '?';
      bound.emplace_back(arena_ids[i]);
    }
    const std::string sql =
        fmt::format("SELECT {} FROM {} WHERE arena_id IN ({})", list, db::quoted_sql_name(table), params);
    VT_TRY_STATUS(conn.query_each(sql, bound, [&](const db::Statement& row) {
      if (!first_row) out += ',';
      first_row = false;
      out += '[';
      // A row with fewer values than cols is filled up with null, so each cell keeps its place
      // under its column name.
      const int n = row.column_count();
      for (std::size_t i = 0; i < cols.size(); ++i) {
        if (i > 0) out += ',';
        // The replay's path names the user's folders: never part of a pack.
        if (i == nulled || static_cast<int>(i) >= n) {
          out += "null";
        } else {
          import::append_pack_cell(out, row.column_value(static_cast<int>(i)), in_tracks);
        }
      }
      out += ']';
      return true;
    }));
  }
  out += "]}";
  return {};
}

}  // namespace

Result<PackSelection> select_pack_battles(db::Connection& conn, const std::optional<std::string>& kind) {
  VT_TRY(db::StatsContext context, db::load_stats_context(conn));
  VT_TRY(std::vector<db::BattleRow> rows, db::load_battles(conn, context, db::Filter{}));
  VT_TRY(ManeuversContext judged, load_maneuvers_context(conn));
  // The refs point into rows, so rows must stay alive and unchanged until the ids have been copied
  // out.
  db::BattleRefs refs;
  refs.reserve(rows.size());
  for (const db::BattleRow& row : rows) refs.push_back(&row);
  PackSelection out;
  // A given kind is taken as it is, even when no battle matches; the id list is then empty and the
  // export answers with its "to export yet" error.
  if (kind) {
    out.kind = *kind;
  } else {
    const bool any =
        std::any_of(refs.begin(), refs.end(), [&](const db::BattleRow* r) { return maneuvers_verdict(judged, *r); });
    out.kind = any ? "maneuvers" : "skirmish";
  }
  for (const db::BattleRow* row : select_kind_battles(refs, judged, out.kind)) {
    // The kind alone does not decide: a battle of the chosen kind with another bonus type is left
    // out.
    if (row->bonus_type == 20 || row->bonus_type == 21) out.arena_ids.push_back(row->arena_id);
  }
  return out;
}

Result<PackWritten> export_maneuvers_pack(db::Connection& conn, const std::vector<std::string>& arena_ids,
                                          const std::filesystem::path& folder, std::string_view kind,
                                          std::int64_t now) {
  if (arena_ids.empty()) {
    return make_error("No {} battles of yours to export yet.", kind == "skirmish" ? "skirmish" : "Maneuvers");
  }
  import::PackManifest manifest;
  if (auto account = career::resolve_own_account(conn)) {
    manifest.account_id = account->id;
    manifest.player = account->name;
  } else {
    // Without a resolved account the export still goes on; this name then also goes into the file
    // name.
    manifest.player = "player";
  }

  // The dump's members in key order: battle_details, battle_players, battle_tanks, battles,
  // events, shots, tracks.
  std::vector<std::string_view> tables(import::kPackTables.begin(), import::kPackTables.end());
  std::sort(tables.begin(), tables.end());
  std::string dump = "{";
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (i > 0) dump += ',';
    dump += to_compact(Json(std::string(tables[i])));
    dump += ':';
    VT_TRY_STATUS(append_table(dump, conn, tables[i], arena_ids));
  }
  dump += '}';
  if (dump.size() > import::kPackBattlesLimit) {
    return make_error("the battles of this pack take {} bytes, more than a pack may hold ({} MiB)", dump.size(),
                      import::kPackBattlesLimit / (1024 * 1024));
  }

  // The clan comes from the account's last inserted row that has one. A failing query or no such
  // row leaves manifest.clan unset and does not stop the export.
  if (auto clan =
          conn.query_row("SELECT clan FROM battle_players WHERE account_id=?1 AND clan<>'' ORDER BY rowid DESC LIMIT 1",
                         {manifest.account_id});
      clan.ok() && clan->has_value() && (**clan)[0].is_text()) {
    manifest.clan = (**clan)[0].as_text();
  }
  manifest.battles = static_cast<std::int64_t>(arena_ids.size());
  manifest.exported = now;
  manifest.mode = std::string(kind);

  ZipWriter zip;
  VT_TRY_STATUS(
      zip.add(import::kPackManifestEntry, import::write_pack_manifest(manifest), ZipWriter::Method::Deflated));
  VT_TRY_STATUS(zip.add(import::kPackBattlesEntry, dump, ZipWriter::Method::Deflated));
  // Gives the dump's memory back before the archive is finished, as the dump can be close to the
  // pack limit.
  dump.clear();
  dump.shrink_to_fit();
  const std::string archive = zip.finish();
  if (archive.empty()) return Error("the pack could not be put together (out of memory)");

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return make_error("{}: {}", folder.string(), ec.message());
  const std::filesystem::path path = folder / import::pack_file_name(manifest.player, now);
  VT_TRY_STATUS(write_file_replacing(path, archive));
  return PackWritten{path, manifest.battles};
}

}  // namespace vantrel::maneuvers
