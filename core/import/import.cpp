#include "core/import/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/db/tanks.h"
#include "core/db/writer.h"
#include "core/import/inbox.h"
#include "core/import/left_early.h"
#include "core/replay/battle.h"
#include "core/replay/container.h"
#include "core/util/file.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

namespace vantrel::replay {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxListedParseErrors = 20;
constexpr const char* kLeftEarlyError = "left early: results not in the replay";
// The replay key the last pass read with (32 hex digits).
constexpr const char* kKeyOfLastPass = "replay_key_last_pass";

std::string json_text(const std::string& s) {
  return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += json_text(items[i]);
  }
  out += ']';
  return out;
}

bool has_replay_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return iequals_ascii(std::string_view(name).substr(dot + 1), "wotreplay");
}

// The tanks table as vehicle types; an empty map when it cannot be read.
TankIdsByType load_tank_types(db::Connection& conn) {
  auto tanks = db::load_tanks(conn);
  return tanks.ok() ? tank_ids_by_type(*tanks) : TankIdsByType{};
}

std::optional<std::string> query_text(db::Connection& conn, std::string_view sql, const std::string& arena_id) {
  auto row = conn.query_row(sql, {arena_id});
  if (!row.ok() || !row.value()) return std::nullopt;
  return (*row.value()).opt_text(0);
}

struct FileMeta {
  std::int64_t size = 0;
  std::int64_t mtime = 0;
};

// The size and time of the file a listed entry leads to; the system's reason when there is none
// (a dangling link or a link loop).
Result<FileMeta> file_meta(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error(std::strerror(errno));
  return FileMeta{static_cast<std::int64_t>(st.st_size), st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

// The sorted replay files of the folder and of its direct subfolders.
std::vector<fs::path> list_files(const fs::path& folder) {
  std::vector<fs::path> files;
  walk_replay_files(folder, files);
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind)) walk_replay_files(it->path(), files);
  }
  std::sort(files.begin(), files.end());
  return files;
}

class Pass {
 public:
  Pass(db::Connection& conn, const ImportHooks& hooks) : conn_(conn), hooks_(hooks) {
    key_ = replay_key_from_setting(db::get_setting(conn, kReplayKeySetting));
  }

  Status scan(const fs::path& folder, ScanProgressState& progress) {
    VT_TRY_STATUS(forget_stream_failures_after_key_change());
    const std::vector<fs::path> files = list_files(folder);
    s_.found = files.size();
    tanks_ = load_tank_types(conn_);
    for (std::size_t i = 0; i < files.size(); ++i) {
      emit_scan_progress(progress, hooks_, i, files.size());
      VT_TRY_STATUS(one_file(files[i]));
    }
    emit_scan_progress(progress, hooks_, files.size(), files.size());
    return {};
  }

  ImportSummary& summary() { return s_; }

 private:
  Status one_file(const fs::path& path) {
    const std::string text = path_text(path);
    const auto meta = file_meta(path);
    if (!meta.ok()) return unreadable(text, meta.error());
    if (file_unchanged(conn_, text, meta->size, meta->mtime) || iequals_ascii(path.filename().string(), "temp.wotreplay")) {
      ++s_.skipped;
      return {};
    }
    auto bytes = read_whole_file(path, kMaxReplayBytes);
    if (!bytes.ok()) return unreadable(text, bytes.error());
    auto container = read_replay_container(*bytes);
    Result<std::optional<db::ParsedReplay>> parsed =
        container.ok() ? parse_replay(*container, key_) : Result<std::optional<db::ParsedReplay>>(container.error());
    if (!parsed.ok()) return failed(path, text, *meta, parsed.error().message());
    if (!parsed->has_value()) return left_early(*container, text, *meta);
    return complete(**parsed, text, *meta);
  }

  // A file that could not be read is not recorded: it is tried again on the next pass.
  Status unreadable(const std::string& text, const Error& error) {
    ++s_.failed;
    s_.errors.push_back(text + ": " + error.message());
    return {};
  }

  // A file whose packet stream did not decode was stored without positions; after the replay
  // key changed such files are read again. The ledger marks them: an "ok" row carrying the
  // stream's error, or an "unfinished" row whose battle has no telemetry.
  Status forget_stream_failures_after_key_change() {
    std::string hex;
    for (std::uint8_t b : key_) hex += fmt::format("{:02X}", b);
    if (db::get_setting(conn_, kKeyOfLastPass) == hex) return {};
    VT_TRY_STATUS(conn_.execute(
        "DELETE FROM files WHERE path NOT LIKE 'mod:%' AND ((status='ok' AND error IS NOT NULL) OR "
        "(status='unfinished' AND arena_id IN (SELECT arena_id FROM battles WHERE COALESCE(has_telemetry,0)=0)))"));
    return db::set_setting(conn_, kKeyOfLastPass, hex);
  }

  Status failed(const fs::path& path, const std::string& text, const FileMeta& meta, const std::string& message) {
    VT_TRY_STATUS(record_file(conn_, text, meta.size, meta.mtime, "error", std::nullopt, message));
    ++s_.failed;
    if (s_.errors.size() < kMaxListedParseErrors) s_.errors.push_back(path_text(path.filename()) + ": " + message);
    return {};
  }

  // The battle the companion mod's result alone stored for the game of this left-early replay:
  // the same player, and every vehicle of the meta block among its players (vehicle ids are
  // the arena's own).
  std::optional<std::string> stored_mod_battle(const Json& meta) {
    const std::int64_t player = lenient_int(meta, "playerID");
    const Json* vehicles = member(meta, "vehicles");
    if (player == 0 || !vehicles || !vehicles->is_object() || vehicles->empty()) return std::nullopt;
    // The player's own vehicle narrows the search to his battles in which he had that id.
    const std::string player_name = text_or_empty(meta, "playerName");
    std::int64_t own_vehicle = 0;
    for (auto it = vehicles->begin(); it != vehicles->end(); ++it) {
      if (it.value().is_object() && text_or_empty(it.value(), "name") == player_name)
        own_vehicle = id_from_key(it.key());
    }
    std::vector<std::string> arenas;
    auto listed = conn_.query_each(
        "SELECT b.arena_id FROM battles b JOIN battle_players p ON p.arena_id=b.arena_id WHERE b.account_id=?1 AND "
        "p.account_id=?1 AND p.vehicle_id=?2 AND b.source LIKE '%mod%' AND b.arena_id NOT LIKE 'left-%' "
        "ORDER BY b.ts DESC",
        {player, own_vehicle}, [&](const db::Statement& st) {
          arenas.push_back(st.column_text(0));
          return true;
        });
    if (!listed.ok()) return std::nullopt;
    for (const std::string& arena : arenas) {
      std::unordered_set<std::int64_t> ids;
      auto read = conn_.query_each("SELECT vehicle_id FROM battle_players WHERE arena_id=?1", {arena},
                                   [&](const db::Statement& st) {
                                     ids.insert(st.column_i64(0));
                                     return true;
                                   });
      if (!read.ok()) continue;
      bool all = true;
      for (auto it = vehicles->begin(); all && it != vehicles->end(); ++it) all = ids.count(id_from_key(it.key())) != 0;
      if (all) return arena;
    }
    return std::nullopt;
  }

  // The result file the companion mod gave for a stored battle, read again from the inbox.
  std::optional<Json> mod_result_of(const std::string& arena) {
    auto row = conn_.query_row("SELECT path FROM files WHERE arena_id=?1 AND path LIKE 'mod:%' LIMIT 1", {arena});
    if (!row.ok() || !*row) return std::nullopt;
    auto path = (**row).opt_text(0);
    if (!path) return std::nullopt;
    auto bytes = read_whole_file(fs::path(path->substr(4)), mod::kMaxInboxFileBytes);
    if (!bytes.ok()) return std::nullopt;
    auto doc = parse_json_block(*bytes);
    if (!doc.ok()) return std::nullopt;
    Json result = doc->is_array() && !doc->empty() ? (*doc)[0] : *doc;
    if (!result.is_object()) return std::nullopt;
    return result;
  }

  // A left-early replay of a game whose result came from the companion mod first completes that
  // battle with its packet stream, as when the replay comes first ("replay+mod").
  std::optional<Status> complete_mod_battle(const ReplayContainer& container, const std::string& text,
                                            const FileMeta& meta) {
    if (container.blocks.empty() || !container.blocks[0].is_object()) return std::nullopt;
    const auto arena = stored_mod_battle(container.blocks[0]);
    if (!arena) return std::nullopt;
    std::optional<db::ParsedReplay> parsed;
    if (auto result = mod_result_of(*arena)) {
      ReplayContainer whole;
      whole.blocks = {container.blocks[0], Json::array({std::move(*result)})};
      whole.tail = container.tail;
      auto read = parse_replay(whole, key_);
      if (read.ok() && read->has_value() && (**read).battle.arena_id == *arena) parsed = std::move(**read);
    }
    if (!parsed) {
      // The mod's file is gone: the stored battle stays as it is, and no second one is made.
      auto st = record_file(conn_, text, meta.size, meta.mtime, "unfinished", *arena, std::string(kLeftEarlyError));
      ++s_.unfinished;
      return st;
    }
    db::SaveOptions options;
    options.source = "replay+mod";
    if (auto saved = db::save_battle(conn_, *parsed, text, options); !saved.ok())
      return Status(std::move(saved).error());
    auto st = record_file(conn_, text, meta.size, meta.mtime, "ok", *arena, parsed->packet_error);
    if (st.ok()) ++s_.imported;
    return st;
  }

  Status left_early(const ReplayContainer& container, const std::string& text, const FileMeta& meta) {
    if (auto done = complete_mod_battle(container, text, meta)) return *done;
    auto built = battle_from_meta(container, tanks_, key_, meta.mtime);
    std::optional<db::ParsedReplay> battle;
    if (built.ok()) battle = std::move(built).value();
    bool exists = false;
    if (battle) {
      exists = db::battle_exists(conn_, battle->battle.arena_id);
      // Only an earlier left-early import of the same battle is replaced, never a complete one.
      if (exists && query_text(conn_, "SELECT result FROM battles WHERE arena_id=?1", battle->battle.arena_id) != "unknown") {
        battle.reset();
      }
    }
    if (!battle) {
      VT_TRY_STATUS(record_file(conn_, text, meta.size, meta.mtime, "unfinished", std::nullopt, std::nullopt));
      ++s_.unfinished;
      return {};
    }
    const std::string& arena = battle->battle.arena_id;
    db::SaveOptions options;
    options.keep_richer = true;
    options.left_early = true;
    options.source = "replay-left";
    VT_TRY(bool saved, db::save_battle(conn_, *battle, text, options));
    if (!saved) {
      VT_TRY_STATUS(record_file(conn_, text, meta.size, meta.mtime, "unfinished", std::nullopt, std::nullopt));
      ++s_.unfinished;
      return {};
    }
    if (!exists) ++s_.new_battles;
    VT_TRY_STATUS(record_file(conn_, text, meta.size, meta.mtime, "unfinished", arena, std::string(kLeftEarlyError)));
    ++s_.imported;
    ++s_.unfinished;
    return {};
  }

  Status complete(const db::ParsedReplay& parsed, const std::string& text, const FileMeta& meta) {
    const std::string& arena = parsed.battle.arena_id;
    const auto earlier = query_text(conn_, "SELECT source FROM battles WHERE arena_id=?1", arena);
    const bool is_new = !earlier && !db::battle_exists(conn_, arena);
    db::SaveOptions options;
    options.keep_richer = true;
    options.mark_clan_import = parsed.battle.bonus_type == 20 || parsed.battle.bonus_type == 21;
    if (earlier && earlier->find("mod") != std::string::npos) options.source = "replay+mod";
    VT_TRY(bool saved, db::save_battle(conn_, parsed, text, options));
    // A poorer copy of a stored battle (no telemetry where the stored one has it) leaves the
    // battle as it is; the file is recorded with its own status and message.
    VT_TRY_STATUS(record_file(conn_, text, meta.size, meta.mtime, "ok", arena, parsed.packet_error));
    if (!saved) {
      ++s_.skipped;
      return {};
    }
    if (is_new) ++s_.new_battles;
    ++s_.imported;
    return {};
  }

  db::Connection& conn_;
  const ImportHooks& hooks_;
  ReplayKey key_{};
  TankIdsByType tanks_;
  ImportSummary s_;
};

}  // namespace

std::string serialize_import_summary(ImportSummary summary) {
  const ImportSummary s = std::move(summary);
  return fmt::format(R"({{"found":{},"imported":{},"new_battles":{},"skipped":{},"unfinished":{},"failed":{},"errors":{},"packs":{}}})",
                     s.found, s.imported, s.new_battles, s.skipped, s.unfinished, s.failed, json_list(s.errors),
                     json_list(s.packs));
}

void walk_replay_files(const fs::path& folder, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (has_replay_extension(it->path().filename().string())) out.push_back(it->path());
  }
}

bool file_unchanged(db::Connection& conn, std::string_view path, std::int64_t size, std::int64_t mtime) {
  auto row = conn.query_row("SELECT 1 FROM files WHERE path=?1 AND size=?2 AND mtime=?3", {path, size, mtime});
  return row.ok() && row.value().has_value();
}

Status record_file(db::Connection& conn, std::string_view path, std::int64_t size, std::int64_t mtime,
                   std::string_view status, const std::optional<std::string>& arena_id,
                   const std::optional<std::string>& error) {
  auto done = conn.execute_cached(
      "INSERT OR REPLACE INTO files(path,size,mtime,status,arena_id,error) VALUES(?1,?2,?3,?4,?5,?6)",
      {path, size, mtime, status, arena_id, error});
  if (!done.ok()) return std::move(done).error();
  return {};
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

void emit_scan_progress(ScanProgressState& state, const ImportHooks& hooks, std::uint64_t done, std::uint64_t total) {
  const auto now = hooks.now ? hooks.now() : std::chrono::steady_clock::now();
  if (done != total && !(now > state.last && now - state.last > kScanProgressInterval)) return;
  if (hooks.emit) hooks.emit("scan-progress", Json{{"done", done}, {"total", total}});
  state.last = now;
}

Result<ImportSummary> run_import_pass(const std::string& db_path, const std::string& replay_dir,
                                      const ImportHooks& hooks) {
  auto opened = db::open_database(db_path);
  if (!opened.ok()) return Error(opened.error().message());
  std::unique_ptr<db::Connection> conn = std::move(opened).value();
  ScanProgressState progress{hooks.now ? hooks.now() : std::chrono::steady_clock::now()};
  Pass pass(*conn, hooks);
  if (!replay_dir.empty()) {
    if (auto st = pass.scan(fs::path(replay_dir), progress); !st.ok()) return Error(st.error().message());
  }
  ImportSummary& s = pass.summary();
  if (hooks.ingest_inbox) {
    auto inbox = hooks.ingest_inbox(*conn);
    if (inbox.ok()) {
      s.found += inbox->found;
      s.imported += inbox->imported;
      s.new_battles += inbox->new_battles;
      s.failed += inbox->failed;
      for (auto& e : inbox->errors) s.errors.push_back(std::move(e));
    }
  }
  if (s.imported != 0) {
    if (hooks.rebuild_bench) (void)hooks.rebuild_bench(*conn);
    if (hooks.emit) hooks.emit("data-changed", Json{{"imported", s.imported}, {"new_battles", s.new_battles}});
  }
  return std::move(s);
}

}  // namespace vantrel::replay
