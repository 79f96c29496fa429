// The Tomato archive commands: `tomato_archive_start` {again} (starts the background download),
// `tomato_archive_stop` (asks it to stop before its next request), `tomato_archive_status` (the
// stored counts, the last summary and the running job's progress). Also the job's start and task.
#include <fmt/format.h>

#include "app/app.h"
#include "app/args.h"
#include "app/commands/commands.h"
#include "app/state.h"
#include "app/tomato_archive.h"
#include "app/workers.h"
#include "core/career/tomato_download.h"
#include "core/career/tomato_import.h"
#include "core/db/schema.h"
#include "core/db/settings.h"
#include "core/online/hosts.h"
#include "core/platform/log.h"
#include "core/util/utf8.h"

namespace vantrel::app {
namespace {

// The dispatcher reads the same setting by its literal name to mask the key in its log lines, so
// the two spellings must change together.
constexpr std::string_view kTomatoKeySetting = "tomato_key";

// A key of nothing but white space counts as missing, both for the refusal to start and for the
// status answer.
bool has_key(std::string_view key) { return !trim_unicode_space(key).empty(); }

// The statement must give an integer in its first column. A failed query and a missing row both
// come back as 0, so one unreadable count does not fail the whole status answer, and a 0 does not
// prove that a table is empty.
std::int64_t count_of(db::Connection& conn, std::string_view sql) {
  auto row = conn.query_row(sql);
  if (!row.ok() || !*row) return 0;
  return (**row).i64(0, 0);
}

// A null answer means that the download was handed to the blocking pool, not that it is finished;
// the outcome follows as a "tomato-archive" event.
CommandResult tomato_archive_start(Call& call) {
  VT_TRY(bool again, call.args().boolean("again"));
  auto started = start_tomato_archive(call.app(), again);
  if (!started.ok()) return Error(started.error().message());
  return CommandValue(Json(nullptr));
}

// This only raises the flag and answers at once, so the job may still be running when the caller
// gets its reply. A flag raised while no job runs has no later effect, because the next start
// clears it.
CommandResult tomato_archive_stop(Call& call) {
  VT_TRY(AppState * state, call.state());
  (void)state->tomato_job->stop.exchange(true);
  return CommandValue(Json(nullptr));
}

CommandResult tomato_archive_status(Call& call) {
  VT_TRY(AppState * state, call.state());
  Json answer = Json::object();
  {
    // The download works on this same connection under this same lock, so the lock is held across
    // all the queries and released before the job's own state is read.
    std::lock_guard lock(state->main_db.lock);
    db::Connection& conn = *state->main_db.conn;
    // This runs ahead of the counts because they query the archive tables.
    auto schema = conn.exec_batch(db::kArchiveTablesSql);
    if (!schema.ok()) return Error(schema.error().message());
    // Stays null when no summary is stored or when the stored text does not parse, so a damaged
    // summary does not hide the counts.
    Json done = nullptr;
    if (auto text = db::get_setting(conn, career::kSettingTomatoArchive)) {
      auto parsed = parse_json(*text, "archive summary");
      if (parsed.ok()) done = std::move(parsed).value();
    }
    answer["done"] = std::move(done);
    answer["requests"] = count_of(conn, "SELECT count(*) FROM tomato_archive");
    // The three groups need not add up to `requests`. With stored statuses 200, 403, 404, 0 and
    // 503, `requests` is 5, `ok` 1, `private` 1 and `failed` 2; the 404 is in the total alone.
    answer["ok"] = count_of(conn, "SELECT count(*) FROM tomato_archive WHERE status=200");
    answer["private"] = count_of(conn, "SELECT count(*) FROM tomato_archive WHERE status=403");
    answer["failed"] = count_of(conn, "SELECT count(*) FROM tomato_archive WHERE status=0 OR status>=500");
    // Battles that are also in the program's own `battles` table are left out, so this counts what
    // the archive adds.
    answer["battles"] =
        count_of(conn, "SELECT count(*) FROM ext_battles WHERE arena_id NOT IN (SELECT arena_id FROM battles)");
    answer["routes"] = count_of(conn, "SELECT count(*) FROM ext_paths");
    answer["first"] = count_of(conn, "SELECT min(ts) FROM ext_battles");
  }
  // The flag and the progress are two separate reads, so a job that ends between them can show as
  // running with its progress already cleared.
  answer["running"] = state->tomato_job->running.load();
  answer["progress"] = state->tomato_job->progress();
  answer["has_key"] = has_key(read_setting(*state, kTomatoKeySetting));
  return CommandValue(std::move(answer));
}

}  // namespace

// The checks that can refuse come before the job is claimed, so their early returns have no
// `running` flag to give back. From the claim on, only the task clears it.
Status start_tomato_archive(App& app, bool again) {
  AppState* state = lookup_app_state(app);
  if (!state) return make_error("the program has not started yet");
  std::string key = read_setting(*state, kTomatoKeySetting);
  if (!has_key(key)) return make_error("Add your {} API key first.", online::kTomatoName);
  // `exchange` sets the flag and returns its old value in one step, so of two calls at the same
  // moment just one sees false and goes on.
  if (state->tomato_job->running.exchange(true)) {
    return make_error("The {} download is already running.", online::kTomatoName);
  }
  (void)state->tomato_job->stop.exchange(false);
  // Starting over empties the stored requests, battles and paths and drops the last summary. It is
  // done after the claim, so no other download task is filling the tables meanwhile, and before
  // the task is spawned, so the new download does not see the old rows.
  if (again) {
    std::lock_guard lock(state->main_db.lock);
    db::Connection& conn = *state->main_db.conn;
    // A failure leaves the tables as they are; the download then continues on them.
    if (conn.exec_batch(db::kArchiveTablesSql).ok()) {
      (void)conn.exec_batch(
          "DELETE FROM tomato_archive; DELETE FROM ext_battles; DELETE FROM ext_paths;"
          "DELETE FROM settings WHERE key='tomato_archive';");
    }
  }
  // The download blocks on its requests and pauses for hours: it runs on the blocking pool.
  app.runtime().spawn_blocking([&app, key = std::move(key)]() mutable { tomato_archive_task(app, std::move(key)); });
  return {};
}

void tomato_archive_task(App& app, std::string api_key) {
  AppState* state = lookup_app_state(app);
  if (!state) return;
  online::TomatoArchiveJob& job = *state->tomato_job;
  Clock& clock = app.clock();
  // The fetcher borrows the lock, connection, client and job from the application state. Its
  // pauses go through the application's clock, whose sleep returns false once shutdown begins, so
  // a long pause does not hold up the exit.
  const online::ArchiveFetcher fetcher{state->main_db.lock,
                                       *state->main_db.conn,
                                       *state->http_client,
                                       api_key,
                                       job,
                                       [&clock](std::chrono::milliseconds d) { return clock.sleep_for(d); },
                                       [&clock] { return clock.unix_now(); }};
  Result<career::TomatoDownload> outcome = make_error("the download did not run");
  try {
    outcome = career::download_tomato_archive(fetcher);
  } catch (const std::exception& e) {
    // The exception becomes an ordinary failure so that the lines below still run; otherwise
    // `running` would stay true and each later start would be refused.
    outcome = make_error("the download failed: {}", e.what());
  }
  // Cleared before any event is sent, so a listener that asks for the status or starts again on
  // the event finds the job finished.
  job.running.store(false);
  job.set_progress(nullptr);
  if (!outcome.ok()) {
    // The dispatcher logs only a refused start; by now that call has long been answered, so the
    // task has to log its own failure.
    platform::log_warning(kTomatoDownloadTopic, outcome.error().message(), {api_key});
    (void)app.emit("tomato-archive", Json{{"ok", false}, {"error", outcome.error().message()}});
    return;
  }
  // Unanswered requests are reported as a failure although the download returned. Unlike the error
  // path above, this one goes on to send "data-changed", since rows may have been stored.
  if (outcome->unanswered > 0) {
    platform::log_warning(kTomatoDownloadTopic, career::unanswered_message(outcome->unanswered), {api_key});
    (void)app.emit("tomato-archive", Json{{"ok", false}, {"error", career::unanswered_message(outcome->unanswered)}});
  } else {
    (void)app.emit("tomato-archive", Json{{"ok", true}, {"summary", outcome->summary}});
  }
  (void)app.emit("data-changed", Json{{"imported", 0}, {"new_battles", 0}});
}

void register_tomato_commands(CommandTable& table) {
  table.set("tomato_archive_start", tomato_archive_start);
  table.set("tomato_archive_stop", tomato_archive_stop);
  table.set("tomato_archive_status", tomato_archive_status);
}

}  // namespace vantrel::app
