#include "core/import/inbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/db/settings.h"
#include "core/db/writer.h"
#include "core/platform/folders.h"
#include "core/replay/battle.h"
#include "core/replay/container.h"
#include "core/util/file.h"
#include "core/util/text.h"

namespace vantrel::import {
namespace {

namespace fs = std::filesystem;

struct Stamp {
  std::int64_t size = 0;
  std::int64_t mtime = 0;
};

// The size and time of the regular file the entry leads to; an error for anything else (a
// dangling link, a link loop, a FIFO, socket, device or folder).
Result<Stamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return Error(std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) return Error("not a regular file");
  return Stamp{static_cast<std::int64_t>(st.st_size),
               st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

// Writes the file whole through a temporary beside it, so that a failure leaves the old one.
Status replace_file(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (auto st = write_file_replacing(path, bytes); !st.ok()) {
    return make_error("cannot replace {}: {}", path.string(), st.error().message());
  }
  return {};
}

// The members a battle result is read from, each of the kind the reader expects; checked before
// anything of the file is written.
Status check_result_shape(const Json& result) {
  if (!result.is_object()) return Error("not a battle result");
  const Json* common = replay::member(result, "common");
  if (!common || !common->is_object()) return Error("not a battle result: no common block");
  for (const char* key : {"personal", "players", "vehicles"}) {
    const Json* v = replay::member(result, key);
    if (v && !v->is_object()) return make_error("not a battle result: {} is not an object", key);
  }
  return {};
}

bool is_battle_file(const std::string& name) {
  if (!starts_with(name, "battle_") || !ends_with(name, ".json")) return false;
  const std::string_view id = std::string_view(name).substr(7, name.size() - 12);
  return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
}

// A left-early replay recorded "unfinished", with its meta block.
struct Unfinished {
  std::string path;
  std::int64_t size = 0, mtime = 0;
  std::optional<std::string> arena_id;
  replay::ReplayContainer container;
};

class Merge {
 public:
  Merge(db::Connection& conn) : conn_(conn) {
    key_ = replay::replay_key_from_setting(db::get_setting(conn, replay::kReplayKeySetting));
  }

  Status battle_file(const fs::path& path) {
    const std::string name = import::path_text(path.filename());
    const std::string ledger = "mod:" + import::path_text(path);
    auto stamp = stamp_of(path);
    ++s_.found;
    if (!stamp.ok()) {
      ++s_.failed;
      s_.errors.push_back(name + ": " + stamp.error().message());
      return {};
    }
    if (import::file_unchanged(conn_, ledger, stamp->size, stamp->mtime)) return {};
    auto bytes = read_whole_file(path, kMaxInboxFileBytes);
    if (!bytes.ok()) {
      ++s_.failed;
      s_.errors.push_back(name + ": " + bytes.error().message());
      return {};
    }
    auto merged = merge(*bytes, ledger);
    if (!merged.ok()) {
      ++s_.failed;
      s_.errors.push_back(name + ": " + merged.error().message());
      return import::record_file(conn_, ledger, stamp->size, stamp->mtime, "error", std::nullopt,
                                 merged.error().message());
    }
    return import::record_file(conn_, ledger, stamp->size, stamp->mtime, "ok", *merged, std::nullopt);
  }

  // The game's list of arenas, written to arenas.json once per client version.
  Status arenas_file(const fs::path& path) { return export_file(path, "game_arenas.json", "arenas"); }
  Status vehicles_file(const fs::path& path) { return export_file(path, "game_vehicles.json", nullptr); }

  // The garage loadouts as the mod last saw them, stored compact and only when they changed.
  // Like every setting it holds at most 64 KiB; a larger file is an error and the stored loadouts
  // stay.
  Status garage_file(const fs::path& path) {
    auto bytes = read_whole_file(path, kMaxInboxFileBytes);
    Result<Json> doc = bytes.ok() ? replay::parse_json_block(*bytes) : Result<Json>(bytes.error());
    if (!doc.ok()) {
      s_.errors.push_back("garage.json: " + doc.error().message());
      return {};
    }
    const std::string text = to_compact(*doc);
    if (text.size() > db::kMaxSettingBytes) {
      s_.errors.push_back("garage.json: the loadouts are larger than 64 KiB");
      return {};
    }
    if (db::get_setting(conn_, "garage_loadouts") == text) return {};
    VT_TRY_STATUS(conn_.execute("INSERT OR REPLACE INTO settings(key,value) VALUES('garage_loadouts',?1)", {text}));
    return {};
  }

  ImportSummary& summary() { return s_; }

 private:
  Status export_file(const fs::path& path, const char* name, const char* arenas_key) {
    auto bytes = read_whole_file(path, kMaxInboxFileBytes);
    Result<Json> doc = bytes.ok() ? replay::parse_json_block(*bytes) : Result<Json>(bytes.error());
    if (!doc.ok() || !doc->is_object()) {
      s_.errors.push_back(std::string(name) + ": " +
                          (doc.ok() ? std::string("not a JSON object") : doc.error().message()));
      return {};
    }
    const std::string client = replay::text_or_empty(*doc, "client");
    const std::string setting = std::string("game_export:") + name;
    if (db::get_setting(conn_, setting) == client) return {};
    if (arenas_key) {
      const Json* arenas = replay::member(*doc, arenas_key);
      if (!arenas) {
        s_.errors.push_back(std::string(name) + ": no " + arenas_key);
        return {};
      }
      // arenas.json is read as map name -> entry; anything else would replace it with junk.
      if (!arenas->is_object() ||
          !std::all_of(arenas->begin(), arenas->end(), [](const Json& v) { return v.is_object(); })) {
        s_.errors.push_back(std::string(name) + ": " + arenas_key + " is not an object of map entries");
        return {};
      }
      auto dir = platform::game_data_dir();
      if (!dir.ok()) {
        s_.errors.push_back(std::string(name) + ": " + dir.error().message());
        return {};
      }
      if (auto st = replace_file(*dir / "arenas.json", to_compact(*arenas)); !st.ok()) {
        s_.errors.push_back(std::string(name) + ": " + st.error().message());
        return {};
      }
    }
    return db::set_setting(conn_, setting, client);
  }

  // Merges one battle result; answers the arena id it is stored under.
  Result<std::string> merge(const std::string& bytes, const std::string& ledger) {
    VT_TRY(Json doc, replay::parse_json_block(bytes));
    Json result = doc.is_array() && !doc.empty() ? doc[0] : doc;
    VT_TRY_STATUS(check_result_shape(result));
    const Json* personal = replay::member(result, "personal");
    std::int64_t account = 0;
    if (personal && personal->is_object()) {
      for (auto it = personal->begin(); it != personal->end(); ++it) {
        if (it.key() == "avatar") continue;
        account = replay::lenient_int(it.value(), "accountDBID");
        break;
      }
    }
    if (const Unfinished* left = find_unfinished(result, account)) return complete(*left, result);

    // A meta block of what the result itself knows.
    Json meta = Json::object();
    if (const Json* players = replay::member(result, "players")) {
      if (const Json* me = replay::member(*players, std::to_string(account)))
        meta["playerName"] = replay::text_or_empty(*me, "name");
    }
    replay::ReplayContainer container;
    container.blocks = {std::move(meta), Json::array({result})};
    VT_TRY(auto parsed, replay::parse_replay(container, key_));
    if (!parsed) return Error("no battle in the result");
    const std::string arena = parsed->battle.arena_id;
    const auto source = stored_source(arena);
    if (source && source->find("replay") != std::string::npos) {
      // The replay holds the same results and the packet stream too; the battle stays as it is.
      if (*source != "replay+mod") {
        VT_TRY_STATUS(conn_.execute("UPDATE battles SET source='replay+mod' WHERE arena_id=?1", {arena}));
        ++s_.imported;
      }
      return arena;
    }
    const bool is_new = !db::battle_exists(conn_, arena);
    db::SaveOptions options;
    options.keep_richer = true;
    VT_TRY(bool saved, db::save_battle(conn_, *parsed, ledger, options));
    if (!saved) return arena;
    if (is_new) ++s_.new_battles;
    ++s_.imported;
    return arena;
  }

  Result<std::string> complete(const Unfinished& left, const Json& result) {
    replay::ReplayContainer container;
    container.blocks = {left.container.blocks[0], Json::array({result})};
    container.tail = left.container.tail;
    VT_TRY(auto parsed, replay::parse_replay(container, key_));
    if (!parsed) return Error("no battle in the result");
    const std::string arena = parsed->battle.arena_id;
    // The left-early battle (its stand-in players) gives way to the complete one in one write.
    db::SaveOptions options;
    options.source = "replay+mod";
    if (left.arena_id && *left.arena_id != arena && stored_result(*left.arena_id) == "unknown")
      options.replaces = *left.arena_id;
    // The counts are the rows written: a battle that only moved to its own arena id is not new.
    const bool is_new = !options.replaces && !db::battle_exists(conn_, arena);
    VT_TRY(bool saved, db::save_battle(conn_, *parsed, left.path, options));
    (void)saved;  // never kept: keep_richer is off
    if (is_new) ++s_.new_battles;
    VT_TRY_STATUS(import::record_file(conn_, left.path, left.size, left.mtime, "ok", arena, parsed->packet_error));
    ++s_.imported;
    unfinished_.erase(std::remove_if(unfinished_.begin(), unfinished_.end(),
                                     [&](const Unfinished& u) { return u.path == left.path; }),
                      unfinished_.end());
    return arena;
  }

  std::optional<std::string> stored_source(const std::string& arena) {
    auto row = conn_.query_row("SELECT source FROM battles WHERE arena_id=?1", {arena});
    if (!row.ok() || !row.value()) return std::nullopt;
    return (*row.value()).opt_text(0);
  }
  std::optional<std::string> stored_result(const std::string& arena) {
    auto row = conn_.query_row("SELECT result FROM battles WHERE arena_id=?1", {arena});
    if (!row.ok() || !row.value()) return std::nullopt;
    return (*row.value()).opt_text(0);
  }

  // The left-early replay of the same battle: the same player, and every vehicle of its meta
  // block among the result's vehicles (vehicle ids are the arena's own).
  const Unfinished* find_unfinished(const Json& result, std::int64_t account) {
    if (account == 0) return nullptr;
    load_unfinished();
    const Json* vehicles = replay::member(result, "vehicles");
    if (!vehicles || !vehicles->is_object()) return nullptr;
    for (const Unfinished& u : unfinished_) {
      const Json& meta = u.container.blocks[0];
      if (replay::lenient_int(meta, "playerID") != account) continue;
      const Json* mv = replay::member(meta, "vehicles");
      if (!mv || !mv->is_object() || mv->empty()) continue;
      bool all = true;
      for (auto it = mv->begin(); all && it != mv->end(); ++it) all = vehicles->contains(it.key());
      if (all) return &u;
    }
    return nullptr;
  }

  void load_unfinished() {
    if (loaded_) return;
    loaded_ = true;
    std::vector<Unfinished> rows;
    auto st = conn_.query_each(
        "SELECT path, size, mtime, arena_id FROM files WHERE status='unfinished' AND path NOT LIKE 'mod:%'", {},
        [&](const db::Statement& s) {
          Unfinished u;
          u.path = s.column_text(0);
          u.size = s.column_i64(1);
          u.mtime = s.column_i64(2);
          if (s.column_type(3) == SQLITE_TEXT) u.arena_id = s.column_text(3);
          rows.push_back(std::move(u));
          return true;
        });
    if (!st.ok()) return;
    for (Unfinished& u : rows) {
      auto bytes = read_whole_file(u.path, import::kMaxReplayBytes);
      if (!bytes.ok()) continue;
      auto container = replay::read_replay_container(*bytes);
      if (!container.ok() || container->blocks.empty() || !container->blocks[0].is_object()) continue;
      u.container = std::move(container).value();
      unfinished_.push_back(std::move(u));
    }
  }

  db::Connection& conn_;
  replay::ReplayKey key_{};
  ImportSummary s_;
  bool loaded_ = false;
  std::vector<Unfinished> unfinished_;
};

}  // namespace

Result<ImportSummary> ingest_inbox(db::Connection& conn, const fs::path& inbox) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(inbox, ec), end;
  if (ec) return ImportSummary{};
  for (; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  std::sort(entries.begin(), entries.end());
  Merge merge(conn);
  for (const fs::path& path : entries) {
    const std::string name = path.filename().string();
    Status st;
    if (is_battle_file(name)) {
      st = merge.battle_file(path);
    } else if (name == "game_arenas.json") {
      st = merge.arenas_file(path);
    } else if (name == "game_vehicles.json") {
      st = merge.vehicles_file(path);
    } else if (name == "garage.json") {
      st = merge.garage_file(path);
    }
    if (!st.ok()) return std::move(st).error();
  }
  return std::move(merge.summary());
}

}  // namespace vantrel::import
