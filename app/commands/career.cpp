// Career commands: `sync_career` (the account sync on demand), run on the blocking pool so no
// command worker waits on the network; it sends "career-synced" with its report. `career`: the
// career view, answered through the view cache (key "career:null"). `reference_stats`: the
// reference figures, cached alike. `account_period`: the period figures, computed at each call on
// the main connection under its lock. `career_diagnostics`: writes the API-shapes file beside the
// database and answers its path.
#include "app/app.h"
#include "app/commands/commands.h"
#include "app/services.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "app/workers.h"
#include "core/career/diagnostics.h"
#include "core/career/period.h"
#include "core/career/reference.h"
#include "core/career/view.h"
#include "core/db/settings.h"
#include "core/util/file.h"

namespace vantrel::app {
namespace {

CommandResult sync_career(Call& call) {
  VT_TRY(AppState * state, call.state());
  const std::string wg_app_id = read_setting(*state, db::kSettingWgAppId);
  const std::string tomato_key = read_setting(*state, "tomato_key");
  App* app = &call.app();
  call.defer_blocking([state, app, wg_app_id, tomato_key]() -> CommandResult {
    auto report = app->services().run_career_sync(*state, wg_app_id, tomato_key);
    if (!report.ok()) return Error(report.error().message());
    (void)emit_career_synced(*app, *report);
    return CommandValue(std::move(report).value());
  });
  return CommandValue(Json(nullptr));
}

CommandResult career(Call& call) {
  VT_TRY(AppState * state, call.state());
  VT_TRY(JsonText answer, cached_page(*state, call.name(), "null", [](db::Connection& conn) -> Result<Json> {
           VT_TRY(career::CareerView view, career::compute_career(conn));
           return career::career_view_json(std::move(view));
         }));
  return CommandValue(std::move(answer));
}

CommandResult reference_stats(Call& call) {
  VT_TRY(AppState * state, call.state());
  VT_TRY(JsonText answer, cached_page(*state, call.name(), "null", career::compute_reference_stats));
  return CommandValue(std::move(answer));
}

CommandResult account_period(Call& call) {
  VT_TRY(AppState * state, call.state());
  const Args args = call.args();
  VT_TRY(std::optional<std::int64_t> days, args.opt_i64("days"));
  VT_TRY(std::optional<std::string> source_text, args.opt_text("source"));
  std::optional<std::string_view> source;
  if (source_text && (*source_text == "tomato" || *source_text == "wg")) source = *source_text;
  std::lock_guard lock(state->main_db.lock);
  VT_TRY(Json answer, career::compute_account_period(*state->main_db.conn, days, source));
  return CommandValue(std::move(answer));
}

CommandResult career_diagnostics(Call& call) {
  VT_TRY(AppState * state, call.state());
  Json dump = Json::object();
  {
    std::lock_guard lock(state->main_db.lock);
    auto read = career::add_remote_raw_shapes(*state->main_db.conn, dump);
    if (!read.ok()) return Error(read.error().message());
  }
  {
    std::lock_guard lock(state->main_db.lock);
    dump["tomato_archive"] = career::archive_shapes(*state->main_db.conn);
  }
  const std::filesystem::path path = state->db_path.parent_path() / career::kApiShapesFileName;
  auto written = write_file_replacing(path, career::api_shapes_text(dump));
  if (!written.ok()) return Error(written.error().message());
  return CommandValue(Json(path.string()));
}

}  // namespace

void register_career_commands(CommandTable& table) {
  table.set("sync_career", sync_career);
  table.set("career", career);
  table.set("reference_stats", reference_stats);
  table.set("account_period", account_period);
  table.set("career_diagnostics", career_diagnostics);
}

}  // namespace vantrel::app
