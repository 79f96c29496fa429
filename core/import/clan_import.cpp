/*
 * Expands the given paths into a flat list of files and sends each to the pack or the replay
 * importer by its extension. Both importers report through one shared ImportSummary: a file that
 * cannot be used is counted there and the run goes on. Only a failed battle write is returned as
 * an error, and it ends the run without a summary.
 */
#include "core/import/clan_import.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/db/settings.h"
#include "core/db/writer.h"
#include "core/import/maneuvers_pack.h"
#include "core/replay/container.h"
#include "core/replay/packet_stream.h"
#include "core/util/file.h"
#include "core/util/text.h"

namespace vantrel::import {
namespace fs = std::filesystem;
namespace {

// A path without a slash is returned whole; one that ends in a slash gives an empty string.
std::string last_component(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_candidate_extension(const std::string& ext) {
  const std::string lower = to_lower_ascii(ext);
  return lower == "zip" || lower == "wotreplay";
}

void add_line(ImportSummary& s, std::string line) {
  // Beyond the limit only the line is dropped; the callers raise their counters separately, so the
  // totals stay complete.
  if (s.errors.size() < kClanImportLineLimit) s.errors.push_back(std::move(line));
}

std::vector<std::string> candidates(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    std::error_code ec;
    // Anything that is not a directory, even a path that does not exist, is passed on without an
    // extension check, so that its failure shows up in the summary when it is read.
    if (!fs::is_directory(fs::path(p), ec)) {
      out.push_back(p);
      continue;
    }
    fs::directory_iterator it(fs::path(p), ec);
    // An error while opening or listing a folder ends that folder alone: entries already taken are
    // kept and the next path follows.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string entry = it->path().string();
      if (is_candidate_extension(clan_import_extension(entry))) out.push_back(entry);
    }
  }
  return out;
}

// What a row of that arena id says before the write: none (or a failed query), the user's own
// battle (0) or an earlier clan import.
std::optional<std::int64_t> stored_mark(db::Connection& conn, const std::string& arena) {
  auto row = conn.query_row("SELECT COALESCE(clan_import,0) FROM battles WHERE arena_id=?1", {arena});
  if (!row.ok() || !row->has_value()) return std::nullopt;
  // A NULL mark reads as 0, so such a row counts as the user's own battle and import_replay leaves
  // it alone.
  return (**row)[0].int_opt().value_or(0);
}

Status import_pack(db::Connection& conn, const std::string& path, ImportSummary& s) {
  auto pack = import_maneuvers_pack(conn, path);
  if (!pack.ok()) {
    ++s.failed;
    add_line(s, last_component(path) + ": " + pack.error().message());
    return {};
  }
  // A pack counts as one import however many battles it holds; its battles show only in
  // new_battles and skipped.
  ++s.imported;
  s.new_battles += pack->new_battles;
  s.skipped += pack->skipped_own;
  const Json* player =
      pack->manifest.is_object() && pack->manifest.contains("player") ? &pack->manifest["player"] : nullptr;
  const Json battles =
      pack->manifest.is_object() && pack->manifest.contains("battles") ? pack->manifest["battles"] : Json(nullptr);
  const bool one = json_exact_i64(battles) == std::optional<std::int64_t>(1);
  // Gives lines such as "abc: 3 battles" or "abc: 1 battle". A manifest without a player name
  // shows "?", and one without a battle count shows "null".
  s.packs.push_back((player && player->is_string() ? player->get<std::string>() : std::string("?")) + ": " +
                    to_compact(battles) + " battle" + (one ? "" : "s"));
  return {};
}

Status import_replay(db::Connection& conn, const replay::ReplayKey& key, const std::string& path, ImportSummary& s) {
  auto bytes = read_whole_file(fs::path(path), kMaxReplayBytes);
  if (!bytes.ok()) {
    ++s.failed;
    s.errors.push_back(path + ": " + bytes.error().message());  // whatever the number of lines
    return {};
  }
  auto parsed = replay::parse_replay_file(*bytes, key);
  bytes->clear();
  if (!parsed.ok()) {
    ++s.failed;
    add_line(s, last_component(path) + ": " + parsed.error().message());
    return {};
  }
  // The replay parsed without an error but gave no battle. It is counted as unfinished and adds no
  // line.
  if (!parsed->has_value()) {
    ++s.unfinished;
    return {};
  }
  const db::ParsedReplay& battle = **parsed;
  if (battle.battle.bonus_type != 20 && battle.battle.bonus_type != 21) {
    ++s.skipped;
    add_line(s, last_component(path) + kNotSkirmish);
    return {};
  }
  // Read before the save, because afterwards the battle has a row either way and a new one could
  // not be told from a repeated import.
  const auto mark = stored_mark(conn, battle.battle.arena_id);
  if (mark && *mark == 0) {
    ++s.skipped;
    return {};
  }
  // The own-battle check, the write and the marks are one transaction: a clan mate's battle is
  // never stored as the user's own, nor written over one.
  db::SaveOptions options;
  options.clan_battle = true;
  // A write error leaves the function here and stops the run, while a plain false means the battle
  // was not stored and only counts as skipped.
  VT_TRY(bool saved, db::save_battle(conn, battle, "clan:" + path, options));
  if (!saved) {
    ++s.skipped;
    return {};
  }
  // Importing a clan battle again raises imported but not new_battles.
  if (!mark) ++s.new_battles;
  ++s.imported;
  return {};
}

}  // namespace

std::string clan_import_extension(const std::string& path) {
  // Cutting to the last component first keeps a dot in a folder name from counting: "x.zip/file"
  // has no extension, while "x/file.tar.zip" has "zip".
  const std::string name = last_component(path);
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

Result<ImportSummary> import_clan_replays(db::Connection& conn, const std::vector<std::string>& paths) {
  // The key is looked up once and used for every replay of the run.
  const replay::ReplayKey key = replay::replay_key_from_setting(db::get_setting(conn, replay::kReplayKeySetting));
  ImportSummary s;
  const std::vector<std::string> files = candidates(paths);
  s.found = files.size();
  for (const std::string& file : files) {
    // Every file that is not a zip is treated as a replay, including a directly named file with
    // some other extension.
    if (to_lower_ascii(clan_import_extension(file)) == "zip") {
      VT_TRY_STATUS(import_pack(conn, file, s));
    } else {
      VT_TRY_STATUS(import_replay(conn, key, file, s));
    }
  }
  return s;
}

}  // namespace vantrel::import
