// The import pass over a replays folder. Map of this file:
//   small helpers ......................... json_text, has_replay_extension, load_tank_types, file_meta
//   listing ............................... list_files
//   parsing off the pass's thread ......... ParseOutcome, ParseBuffers, read_and_parse, ParseJob,
//                                           ParseQueue, parse_waiting_files
//   the pass .............................. Listed, Pass (ledger, parse jobs, writer, summary)
//   the public entries .................... parse_task_count, serialize_import_summary,
//                                           walk_replay_files, file_unchanged, emit_scan_progress,
//                                           run_import_pass
#include "core/import/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/db/database.h"
#include "core/db/own_battles.h"
#include "core/db/settings.h"
#include "core/db/tanks.h"
#include "core/db/telemetry.h"
#include "core/db/writer.h"
#include "core/import/inbox.h"
#include "core/import/left_early.h"
#include "core/platform/log.h"
#include "core/replay/battle.h"
#include "core/replay/container.h"
#include "core/util/file.h"
#include "core/util/parallel.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

namespace vantrel::import {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxListedParseErrors = 20;
constexpr const char* kLeftEarlyError = "left early: results not in the replay";
// The pass's connection while it reads the replays: no file mapping, an 8 MiB page cache, and the
// log copied into the database file once it holds 10,000 pages rather than 1,000 (SQLite's
// default, set again after the replays), so that storing many battles meets fewer checkpoints.
constexpr const char* kPassPragmas = "PRAGMA mmap_size=0; PRAGMA cache_size=-8192; PRAGMA wal_autocheckpoint=10000;";
constexpr const char* kAfterPassPragmas = "PRAGMA wal_autocheckpoint=1000;";
// The replay key the last pass read with (32 hex digits).
constexpr const char* kKeyOfLastPass = "replay_key_last_pass";

std::string json_text(const std::string& s) { return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace); }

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

// One text column of a stored battle's row: nothing when the battle is not stored (or the query
// fails), else the column's value (itself nothing when it is NULL).
std::optional<std::optional<std::string>> stored_text(db::Connection& conn, std::string_view sql,
                                                      const std::string& arena_id) {
  auto row = conn.query_row(sql, {arena_id}, true);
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
  return FileMeta{static_cast<std::int64_t>(st.st_size),
                  st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

// The sorted replay files of the folder and of its direct subfolders; a subfolder that cannot be
// listed is one line of `errors`.
std::vector<fs::path> list_files(const fs::path& folder, std::vector<std::string>& errors) {
  std::vector<fs::path> files;
  walk_replay_files(folder, files);
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (!it->is_directory(kind)) continue;
    if (const std::error_code listed = walk_replay_files(it->path(), files)) {
      errors.push_back(fmt::format("{}: the folder cannot be read ({}); its replays are skipped",
                                   path_text(it->path().filename()), listed.message()));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// What a file gave once read and parsed; made from the file's bytes alone, on any thread.
struct ParseOutcome {
  enum class Kind { Unreadable, Failed, Complete, LeftEarly };
  Kind kind = Kind::Unreadable;
  Error error;                                       // Unreadable: the read's error
  std::string message;                               // Failed: the parse error's message
  std::optional<db::ParsedReplay> parsed;            // Complete: the battle; LeftEarly: the battle from the meta block
  std::optional<db::PlacedTelemetry> placed;         // Complete: the battle's telemetry placed, when it has any
  std::optional<replay::ReplayContainer> container;  // LeftEarly: the blocks and the packet stream
};

// What every parse of one pass reads: the replay key and the tanks table, fixed at its start.
struct ParseInputs {
  replay::ReplayKey key{};
  TankIdsByType tanks;
};

// The 2012 clients' results give no tank ids: the user's tank and every player's come from the
// vehicle types the meta block names, as for a left-early battle.
void fill_tank_ids(db::BattleRecord& battle, const TankIdsByType& tanks) {
  auto id_of = [&tanks](const std::string& type) {
    const auto found = tanks.find(type);
    return found == tanks.end() ? std::int64_t{0} : found->second;
  };
  if (battle.tank_id == 0 && !battle.tank_tag.empty()) battle.tank_id = id_of(battle.tank_tag);
  for (db::BattlePlayerRow& row : battle.players) {
    if (row.tank_id == 0 && !row.tank_tag.empty()) row.tank_id = id_of(row.tank_tag);
  }
}

// The buffers a thread reads and decodes one replay after another in: the file's bytes and the
// packet stream's, their memory reused by the next file.
struct ParseBuffers {
  std::string file;
  replay::DecodeBuffers decode;
};

ParseOutcome read_and_parse(const fs::path& path, std::int64_t mtime, const ParseInputs& in, ParseBuffers& buffers) {
  ParseOutcome out;
  if (auto read = read_whole_file_into(path, kMaxReplayBytes, buffers.file); !read.ok()) {
    out.error = read.error();
    return out;
  }
  // The blocks as far as the battle builder reads them: a file without its results keeps its meta
  // block whole for the left-early reading below.
  auto view = replay::read_battle_blocks(buffers.file);
  Result<std::optional<db::ParsedReplay>> parsed =
      view.ok() ? replay::parse_replay_parts(view->blocks, view->tail, in.key, &buffers.decode)
                : Result<std::optional<db::ParsedReplay>>(view.error());
  if (!parsed.ok()) {
    out.kind = ParseOutcome::Kind::Failed;
    out.message = parsed.error().message();
    return out;
  }
  if (parsed->has_value()) {
    out.kind = ParseOutcome::Kind::Complete;
    out.parsed = std::move(**parsed);
    fill_tank_ids(out.parsed->battle, in.tanks);
    if (db::Telemetry* tel = out.parsed->telemetry ? &*out.parsed->telemetry : nullptr) {
      out.placed = db::place_telemetry(*tel);
      // Once placed (the track thinned and encoded, each hit and shot located), the position
      // samples are needed by nothing the writer does: the outcomes waiting for it hold only
      // what it stores.
      tel->positions = {};
    }
    return out;
  }
  // Left early: the battle from the meta block is made here too; the pass uses it unless the
  // companion mod's result already stored that game.
  out.kind = ParseOutcome::Kind::LeftEarly;
  if (view->blocks.size() >= 2) {
    // Never so today (the builder answers a battle or an error for such a file), but the left-early
    // reading wants the blocks whole.
    view = replay::read_replay_container_view(buffers.file);
    if (!view.ok()) {
      out.kind = ParseOutcome::Kind::Failed;
      out.message = view.error().message();
      return out;
    }
  }
  replay::ReplayContainer container{std::move(view->blocks), std::string(view->tail)};
  auto built = battle_from_meta(container, in.tanks, in.key, mtime);
  if (built.ok()) out.parsed = std::move(built).value();
  out.container = std::move(container);
  return out;
}

// One file's read and parse, run by a pool thread or, when none has started it by the time the
// pass needs it, by the pass itself. Whoever claims it first runs it; the other waits or leaves.
class ParseJob {
 public:
  ParseJob(fs::path path, std::int64_t mtime, std::shared_ptr<const ParseInputs> inputs)
      : path_(std::move(path)), mtime_(mtime), inputs_(std::move(inputs)) {}

  // On a pool thread, reading and decoding in its buffers.
  void run(ParseBuffers& buffers) {
    if (claim()) work(buffers);
  }
  // On the pass's thread: the outcome, parsed here when no thread took the job. While a pool
  // thread parses it, `help` may parse a file further on (true when it did), so that the pass's
  // thread is not idle. An exception of the parse comes out here, as it would from a parse in
  // place.
  ParseOutcome take(ParseBuffers& buffers, const std::function<bool()>& help) {
    if (claim()) {
      work(buffers);
    } else {
      std::unique_lock lock(lock_);
      while (state_ != State::Done) {
        lock.unlock();
        const bool helped = help();
        lock.lock();
        if (!helped) break;
      }
      finished_.wait(lock, [&] { return state_ == State::Done; });
    }
    if (thrown_) std::rethrow_exception(thrown_);
    return std::move(outcome_);
  }
  // Makes a job that no thread has started do nothing.
  void cancel() { (void)claim(); }

 private:
  enum class State { Waiting, Running, Done };

  bool claim() {
    std::lock_guard lock(lock_);
    if (state_ != State::Waiting) return false;
    state_ = State::Running;
    return true;
  }
  void work(ParseBuffers& buffers) {
    try {
      outcome_ = read_and_parse(path_, mtime_, *inputs_, buffers);
    } catch (...) {
      thrown_ = std::current_exception();
    }
    std::lock_guard lock(lock_);
    state_ = State::Done;
    finished_.notify_all();
  }

  const fs::path path_;
  const std::int64_t mtime_;
  const std::shared_ptr<const ParseInputs> inputs_;
  std::mutex lock_;
  std::condition_variable finished_;
  State state_ = State::Waiting;
  ParseOutcome outcome_;
  std::exception_ptr thrown_;
};

// The parse jobs of one pass that no thread has taken yet, in listing order, and the pool jobs
// that take them one after another: at most as many at once as the pass has parse tasks, so the
// parses never outnumber the cores.
struct ParseQueue {
  std::mutex lock;
  std::condition_variable added;  // a job was queued, or the pass is over
  std::deque<std::shared_ptr<ParseJob>> waiting;
  unsigned workers = 0;     // pool jobs started or waiting for a thread
  bool closed = false;      // the pass is over: nothing more is taken
  bool queued_all = false;  // the pass has queued the last file it parses ahead
};

// A pool job: parses the waiting files until the pass has queued its last one and none waits, or
// the pass is over, all in one set of buffers, which it gives back with its thread. It keeps its
// thread while the pass's writer is behind, so that the same few threads parse a whole pass:
// memory that one of them frees is taken again by its next file, not left with a thread that no
// longer parses.
void parse_waiting_files(ParseQueue& q) {
  ParseBuffers buffers;
  std::unique_lock lock(q.lock);
  for (;;) {
    q.added.wait(lock, [&] { return q.closed || q.queued_all || !q.waiting.empty(); });
    if (q.closed || q.waiting.empty()) {
      --q.workers;
      return;
    }
    std::shared_ptr<ParseJob> job = std::move(q.waiting.front());
    q.waiting.pop_front();
    lock.unlock();
    job->run(buffers);
    job.reset();
    lock.lock();
  }
}

// A listed file as the pass found it before reading it: its metadata (or why there is none),
// whether it is skipped, and the job reading it when parse jobs run.
struct Listed {
  fs::path path;
  std::string text;
  std::optional<FileMeta> meta;
  Error meta_error;
  bool skip = false;
  std::shared_ptr<ParseJob> job;
};

class Pass {
 public:
  Pass(db::Connection& conn, const ImportHooks& hooks) : conn_(conn), hooks_(hooks) {
    key_ = replay::replay_key_from_setting(db::get_setting(conn, replay::kReplayKeySetting));
  }
  ~Pass() {
    // A pass that stopped early leaves jobs nobody waits for: those not started never run.
    {
      std::lock_guard lock(queue_->lock);
      queue_->closed = true;
      queue_->waiting.clear();
    }
    queue_->added.notify_all();
    for (const Listed& l : ahead_) {
      if (l.job) l.job->cancel();
    }
  }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

  Status scan(const fs::path& folder, ScanProgressState& progress) {
    VT_TRY_STATUS(forget_stream_failures_after_key_change());
    const std::vector<fs::path> files = list_files(folder, s_.errors);
    s_.found = files.size();
    inputs_ = std::make_shared<const ParseInputs>(ParseInputs{key_, load_tank_types(conn_)});
    const unsigned tasks = tasks_ = parse_task_count(hooks_);
    // Files being read and parsed ahead of the one being stored, and files listed ahead at all:
    // both bounded, so memory stays flat on any folder. Three a parse job keep every job busy
    // while the writer commits.
    const std::size_t max_parsing = std::size_t{tasks} * 3;
    const std::size_t max_ahead = max_parsing * 8;
    std::size_t next = 0, parsing = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      while (tasks != 0 && next < files.size() && parsing < max_parsing && ahead_.size() < max_ahead) {
        ahead_.push_back(look_at(files[next++], true));
        if (ahead_.back().job) ++parsing;
        if (next == files.size()) queued_all();
      }
      Listed listed = ahead_.empty() ? look_at(files[next++], false) : std::move(ahead_.front());
      if (!ahead_.empty()) ahead_.pop_front();
      if (listed.job) --parsing;
      emit_scan_progress(progress, hooks_, i, files.size());
      VT_TRY_STATUS(one_file(listed));
    }
    emit_scan_progress(progress, hooks_, files.size(), files.size());
    return {};
  }

  ImportSummary& summary() { return s_; }

 private:
  // The metadata and ledger look-up of a file; with `start`, its read and parse is handed to a
  // pool thread. Rows of other files never change what this finds, so it may run ahead.
  Listed look_at(const fs::path& path, bool start) {
    Listed l;
    l.path = path;
    l.text = path_text(path);
    auto meta = file_meta(path);
    if (!meta.ok()) {
      l.meta_error = meta.error();
      return l;
    }
    l.meta = *meta;
    l.skip = file_unchanged(conn_, l.text, meta->size, meta->mtime) ||
             iequals_ascii(path.filename().string(), "temp.wotreplay");
    if (start && !l.skip) {
      l.job = std::make_shared<ParseJob>(path, meta->mtime, inputs_);
      queue(l.job);
    }
    return l;
  }

  // On the pass's thread, while the file it stores next is still being parsed: parses the last
  // waiting file, the one needed latest, when more wait than the pool jobs would take at once (so
  // that they do not run dry meanwhile). False when it parsed none.
  bool parse_one_ahead() {
    std::shared_ptr<ParseJob> job;
    {
      std::lock_guard lock(queue_->lock);
      if (queue_->closed || queue_->waiting.size() <= tasks_) return false;
      job = std::move(queue_->waiting.back());
      queue_->waiting.pop_back();
    }
    job->run(buffers_);
    return true;
  }

  // Lets the pool jobs end once nothing waits for them.
  void queued_all() {
    {
      std::lock_guard lock(queue_->lock);
      queue_->queued_all = true;
    }
    queue_->added.notify_all();
  }

  // Puts the job in the queue, and starts one more pool job when fewer than the tasks are at it.
  void queue(std::shared_ptr<ParseJob> job) {
    bool more = false;
    {
      std::lock_guard lock(queue_->lock);
      queue_->waiting.push_back(std::move(job));
      if (queue_->workers < tasks_) {
        ++queue_->workers;
        more = true;
      }
    }
    queue_->added.notify_one();
    if (more) hooks_.spawn([q = queue_] { parse_waiting_files(*q); });
  }

  Status one_file(Listed& l) {
    if (!l.meta) return unreadable(l.text, l.meta_error);
    if (l.skip) {
      ++s_.skipped;
      return {};
    }
    ParseOutcome out = l.job ? l.job->take(buffers_, [this] { return parse_one_ahead(); })
                             : read_and_parse(l.path, l.meta->mtime, *inputs_, buffers_);
    switch (out.kind) {
      case ParseOutcome::Kind::Unreadable:
        return unreadable(l.text, out.error);
      case ParseOutcome::Kind::Failed:
        return failed(l.path, l.text, *l.meta, out.message);
      case ParseOutcome::Kind::LeftEarly:
        return left_early(*out.container, std::move(out.parsed), l.text, *l.meta);
      case ParseOutcome::Kind::Complete:
        break;
    }
    return complete(*out.parsed, out.placed ? &*out.placed : nullptr, l.text, *l.meta);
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
    const std::int64_t player = replay::lenient_int(meta, "playerID");
    const Json* vehicles = replay::member(meta, "vehicles");
    if (player == 0 || !vehicles || !vehicles->is_object() || vehicles->empty()) return std::nullopt;
    // The player's own vehicle narrows the search to his battles in which he had that id.
    const std::string player_name = replay::text_or_empty(meta, "playerName");
    std::int64_t own_vehicle = 0;
    for (auto it = vehicles->begin(); it != vehicles->end(); ++it) {
      if (it.value().is_object() && replay::text_or_empty(it.value(), "name") == player_name)
        own_vehicle = replay::id_from_key(it.key());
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
      for (auto it = vehicles->begin(); all && it != vehicles->end(); ++it)
        all = ids.count(replay::id_from_key(it.key())) != 0;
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
    auto bytes = read_whole_file(fs::path(path->substr(4)), kMaxInboxFileBytes);
    if (!bytes.ok()) return std::nullopt;
    auto doc = replay::parse_json_block(*bytes);
    if (!doc.ok()) return std::nullopt;
    Json result = doc->is_array() && !doc->empty() ? (*doc)[0] : *doc;
    if (!result.is_object()) return std::nullopt;
    return result;
  }

  // A left-early replay of a game whose result came from the companion mod first completes that
  // battle with its packet stream, as when the replay comes first ("replay+mod").
  std::optional<Status> complete_mod_battle(const replay::ReplayContainer& container, const std::string& text,
                                            const FileMeta& meta) {
    if (container.blocks.empty() || !container.blocks[0].is_object()) return std::nullopt;
    const auto arena = stored_mod_battle(container.blocks[0]);
    if (!arena) return std::nullopt;
    std::optional<db::ParsedReplay> parsed;
    if (auto result = mod_result_of(*arena)) {
      replay::ReplayContainer whole;
      whole.blocks = {container.blocks[0], Json::array({std::move(*result)})};
      whole.tail = container.tail;
      auto read = replay::parse_replay(whole, key_);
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
    auto ledger = [&](db::Connection& conn) {
      return record_file(conn, text, meta.size, meta.mtime, "ok", *arena, parsed->packet_error);
    };
    options.before_commit = ledger;
    auto saved = db::save_battle(conn_, *parsed, text, options);
    if (!saved.ok()) return Status(std::move(saved).error());
    if (!*saved) {
      if (auto st = ledger(conn_); !st.ok()) return st;
    }
    ++s_.imported;
    return Status();
  }

  // `battle` is the battle from the meta block, when it gave one.
  Status left_early(const replay::ReplayContainer& container, std::optional<db::ParsedReplay> battle,
                    const std::string& text, const FileMeta& meta) {
    if (auto done = complete_mod_battle(container, text, meta)) return *done;
    bool exists = false;
    if (battle) {
      const auto result = stored_text(conn_, "SELECT result FROM battles WHERE arena_id=?1", battle->battle.arena_id);
      exists = result.has_value();
      // Only an earlier left-early import of the same battle is replaced, never a complete one.
      if (exists && *result != "unknown") battle.reset();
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
    options.mark_clan_import = true;
    // The file's ledger row goes in the battle's transaction.
    options.before_commit = [&](db::Connection& conn) {
      return record_file(conn, text, meta.size, meta.mtime, "unfinished", arena, std::string(kLeftEarlyError));
    };
    VT_TRY(bool saved, db::save_battle(conn_, *battle, text, options));
    if (!saved) {
      VT_TRY_STATUS(record_file(conn_, text, meta.size, meta.mtime, "unfinished", std::nullopt, std::nullopt));
      ++s_.unfinished;
      return {};
    }
    if (!exists) ++s_.new_battles;
    ++s_.imported;
    ++s_.unfinished;
    return {};
  }

  Status complete(const db::ParsedReplay& parsed, const db::PlacedTelemetry* placed, const std::string& text,
                  const FileMeta& meta) {
    const std::string& arena = parsed.battle.arena_id;
    const auto stored = stored_text(conn_, "SELECT source FROM battles WHERE arena_id=?1", arena);
    const bool is_new = !stored.has_value();
    const std::optional<std::string> earlier = is_new ? std::nullopt : *stored;
    db::SaveOptions options;
    options.keep_richer = true;
    options.mark_clan_import = true;
    options.placed = placed;
    if (earlier && earlier->find("mod") != std::string::npos) options.source = "replay+mod";
    std::string lacks;
    options.kept_because = &lacks;
    // The file's ledger row goes in the battle's transaction, after the battle's own updates.
    options.before_commit = [&](db::Connection& conn) {
      return record_file(conn, text, meta.size, meta.mtime, "ok", arena, parsed.packet_error);
    };
    VT_TRY(bool saved, db::save_battle(conn_, parsed, text, options));
    if (!saved) {
      // A poorer copy of a stored battle (no telemetry where the stored one has it, or fewer of
      // its facts) leaves the battle as it is; the file is recorded with its own status and message.
      VT_TRY_STATUS(record_file(conn_, text, meta.size, meta.mtime, "ok", arena,
                                lacks.empty() ? parsed.packet_error : std::optional<std::string>(lacks)));
      ++s_.skipped;
      return {};
    }
    if (is_new) ++s_.new_battles;
    ++s_.imported;
    return {};
  }

  db::Connection& conn_;
  const ImportHooks& hooks_;
  replay::ReplayKey key_{};
  std::shared_ptr<const ParseInputs> inputs_;  // the replay key and the tanks, read once at the start
  std::deque<Listed> ahead_;
  ParseBuffers buffers_;  // for the files this thread parses itself
  unsigned tasks_ = 0;
  std::shared_ptr<ParseQueue> queue_ = std::make_shared<ParseQueue>();
  ImportSummary s_;
};

}  // namespace

unsigned parse_task_count(const ImportHooks& hooks) {
  if (!hooks.spawn) return 0;
  if (hooks.parse_tasks != 0) return hooks.parse_tasks;
  // The pass's own thread stores every battle: beside more than two CPUs it keeps one of them,
  // where a parse job on it would only take turns with the writer that all of them wait for.
  const unsigned cpus = usable_cpus();
  return cpus > 2 ? cpus - 1 : cpus;
}

std::string serialize_import_summary(ImportSummary summary) {
  const ImportSummary s = std::move(summary);
  return fmt::format(
      R"({{"found":{},"imported":{},"new_battles":{},"skipped":{},"unfinished":{},"failed":{},"errors":{},"packs":{}}})",
      s.found, s.imported, s.new_battles, s.skipped, s.unfinished, s.failed, json_list(s.errors), json_list(s.packs));
}

std::error_code walk_replay_files(const fs::path& folder, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (has_replay_extension(it->path().filename().string())) out.push_back(it->path());
  }
  return ec;
}

bool file_unchanged(db::Connection& conn, std::string_view path, std::int64_t size, std::int64_t mtime) {
  auto row = conn.query_row("SELECT 1 FROM files WHERE path=?1 AND size=?2 AND mtime=?3", {path, size, mtime}, true);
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

namespace {

// The refresh failure this process met last, for when storing it failed too.
struct RefreshFailure {
  std::mutex lock;
  std::optional<std::string> message;
};
RefreshFailure& process_refresh_failure() {
  static RefreshFailure f;
  return f;
}

// Logs a failed refresh and keeps its error for the data-health report; a refresh that succeeds
// clears it.
void note_bench_refresh(db::Connection& conn, const Status& refreshed) {
  const std::string message = refreshed.ok() ? std::string() : refreshed.error().message();
  // The same failure pass after pass is logged once.
  if (!refreshed.ok() && bench_refresh_failure(conn) != message) platform::log_warning(kBenchRefreshTopic, message);
  // A refresh that worked leaves no row at all, so the stored state is the same whether or not a
  // pass killed right after its refresh got to write the note.
  const bool stored = refreshed.ok()
                          ? conn.execute("DELETE FROM meta WHERE key=?1", {std::string(kBenchRefreshErrorKey)}).ok()
                          : db::set_meta(conn, kBenchRefreshErrorKey, message).ok();
  RefreshFailure& f = process_refresh_failure();
  std::lock_guard lock(f.lock);
  if (refreshed.ok() || stored) {
    f.message.reset();
  } else {
    f.message = message;
  }
}

}  // namespace

std::optional<std::string> bench_refresh_failure(db::Connection& conn) {
  {
    RefreshFailure& f = process_refresh_failure();
    std::lock_guard lock(f.lock);
    if (f.message) return f.message;
  }
  auto stored = db::get_meta(conn, kBenchRefreshErrorKey);
  if (!stored || stored->empty()) return std::nullopt;
  return stored;
}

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
    // The pass appends battles and looks up single rows: the file mapped into memory and a large
    // page cache would only grow the process with the database. Both come back for the merge
    // and the benchmark refresh, which read many battles.
    (void)conn->exec_batch(kPassPragmas);
    if (auto st = pass.scan(fs::path(replay_dir), progress); !st.ok()) return Error(st.error().message());
    (void)conn->exec_batch(db::kWritePragmas);
    (void)conn->exec_batch(kAfterPassPragmas);
  }
  ImportSummary& s = pass.summary();
  if (!hooks.inbox.empty()) {
    auto inbox = ingest_inbox(*conn, hooks.inbox);
    if (inbox.ok()) {
      s.found += inbox->found;
      s.imported += inbox->imported;
      s.new_battles += inbox->new_battles;
      s.failed += inbox->failed;
      for (auto& e : inbox->errors) s.errors.push_back(std::move(e));
    }
  }
  // New battles may make the user's account known (the third battle of one account) or change it:
  // every stored battle is marked again by it. A pass that stored nothing changes neither.
  bool remarked = false;
  if (s.imported != 0) {
    auto marked = db::mark_own_battles(*conn);
    if (!marked.ok()) s.errors.push_back("marking the battles of other accounts: " + marked.error().message());
    remarked = marked.ok() && *marked > 0;
  }
  const bool refresh = s.imported != 0 || remarked || (hooks.bench_due && hooks.bench_due(*conn));
  if (refresh && hooks.rebuild_bench) note_bench_refresh(*conn, hooks.rebuild_bench(*conn));
  if ((s.imported != 0 || remarked) && hooks.emit) {
    hooks.emit("data-changed", Json{{"imported", s.imported}, {"new_battles", s.new_battles}});
  }
  return std::move(s);
}

}  // namespace vantrel::import
