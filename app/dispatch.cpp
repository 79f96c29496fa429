/*
 * Turns a named call into a task on the runtime's workers and gets its answer back to the caller.
 * `dispatch_command` looks the name up, `spawn_command` moves the invocation into a task, and
 * `run_task` checks the body, builds a `Call` and runs the entry's function. The reply is sent
 * from that function's result, or later by a job it gave to `defer_blocking`; on both paths a
 * guard turns an exception into an error reply. Tasks refer to table entries without owning them,
 * so the table must outlive the tasks.
 */
#include "app/dispatch.h"

#include <fmt/format.h>

#include <exception>

#include "app/app.h"
#include "app/state.h"
#include "app/workers.h"
#include "core/platform/log.h"

namespace vantrel::app {
namespace {

// Grouped by the subsystem that answers each command.
const std::array<std::string_view, 119> kNames = {
    "detect_player",
    "first_run_prepare",
    "first_run_prepare_done",
    "get_settings",
    "save_settings",
    "open_replay_in_game",
    "scan_now",
    "extract_game_data",
    "game_data_info",
    "battle_detail",
    "battle_points",
    "battles",
    "heatmap",
    "loadouts",
    "maps",
    "mode_progress",
    "overview",
    "phase_stats",
    "platoons",
    "sessions",
    "tank_history",
    "tanks",
    "install_mod",
    "mod_info",
    "remove_mod",
    "set_mod_prefs",
    "account_period",
    "career",
    "career_diagnostics",
    "reference_stats",
    "sync_career",
    "all_sources",
    "clan_scout",
    "clan_sync",
    "import_clan_replays",
    "player_profile",
    "player_search",
    "refresh_reference",
    "tomato_archive_start",
    "tomato_archive_status",
    "tomato_archive_stop",
    "map_geometry",
    "map_geometry_diagnostics",
    "map_image",
    "map_terrain",
    "model_diagnostics",
    "tank_model",
    "tank_skin",
    "battle_bench",
    "import_reference",
    "map_bench",
    "reference_info",
    "lineup_detail",
    "lineup_map",
    "platoon_roles",
    "armor",
    "compare_periods",
    "compare_tanks",
    "difficulty_variants",
    "economy",
    "encounters",
    "goals",
    "live",
    "mark_history",
    "marks",
    "matchmaking",
    "modes",
    "rename_mode",
    "save_goals",
    "set_difficulty_name",
    "battle_contribution",
    "coach",
    "combat",
    "contribution",
    "insights",
    "page_points",
    "planner_data",
    "planner_meta",
    "planner_strength",
    "maneuvers",
    "maneuvers_classify",
    "maneuvers_commander",
    "maneuvers_export_pack",
    "maneuvers_override",
    "maneuvers_save_teams",
    "maneuvers_tier",
    "film_data",
    "recap",
    "recap_cache_list",
    "recap_cache_read",
    "recap_cache_save",
    "recap_periods",
    "backup_db",
    "build_info",
    "data_health",
    "dev_builds_info",
    "dev_export_build",
    "dev_update_apply",
    "dev_update_check",
    "diag_clear_cache",
    "diag_export",
    "diag_inspect",
    "diag_modes",
    "diag_overview",
    "diag_sql",
    "export_strong_pack",
    "export_survey",
    "feedback_delete",
    "feedback_list",
    "feedback_save",
    "import_strong_pack",
    "planner_generate",
    "privacy_cleanup",
    "privacy_find",
    "privacy_report",
    "save_download",
    "save_download_raw",
    "save_report",
    "sources_info",
};

// For these names `spawn_command` passes on neither body nor headers. A command listed here that
// did read its arguments would find the default empty object, whatever the caller had sent.
bool reply_only(std::string_view name) {
  return name == "recap_cache_list" || name == "dev_builds_info" || name == "first_run_prepare" ||
         name == "first_run_prepare_done";
}

// `run_task` answers these commands with an error when the body is not bytes, before their
// function is called.
bool raw_body(std::string_view name) { return name == "save_download_raw" || name == "recap_cache_save"; }

// The user's actions whose failures also go to the log, each under its topic.
const char* failure_topic(std::string_view name) {
  if (name == "scan_now") return "Scan now";
  if (name == "sync_career") return kAccountSyncTopic;
  if (name == "tomato_archive_start") return kTomatoDownloadTopic;
  if (name == "install_mod") return "mod install";
  if (name == "remove_mod") return "mod removal";
  if (name == "refresh_reference") return "reference refresh";
  // Without a topic `run_task` leaves the reply channel unwrapped, and the failure goes to the
  // caller alone.
  return nullptr;
}

// The same reply, written to the log first when it is a failure, the credentials masked (they
// are read before the command runs, so that no lock is taken while it answers).
ReplyChannel logging_reply(App& app, const char* topic, ReplyChannel reply) {
  std::string wg_app_id, tomato_key;
  if (AppState* state = lookup_app_state(app)) {
    wg_app_id = read_setting(*state, "wg_app_id");
    tomato_key = read_setting(*state, "tomato_key");
  }
  // A `std::function` must be copyable and a `ReplyChannel` can only be moved, so the inner
  // channel sits behind a shared pointer. Moving it out in the lambda is sound because the outer
  // channel calls its sink at most once.
  auto inner = std::make_shared<ReplyChannel>(std::move(reply));
  return ReplyChannel([inner, topic, wg_app_id, tomato_key](CommandReply answer) {
    if (answer.is_error()) platform::log_warning(topic, answer.error, {wg_app_id, tomato_key});
    std::move(*inner).send(std::move(answer));
  });
}

void run_task(const CommandEntry& entry, Invocation invocation) {
  if (const char* topic = failure_topic(entry.name); topic && invocation.app) {
    invocation.reply = logging_reply(*invocation.app, topic, std::move(invocation.reply));
  }
  // Taken after the wrapping above, so that a failure sent through the guard is logged too, and
  // before the invocation is moved into the call, which leaves this one's channel empty.
  ReplyChannel::Guard guard = invocation.reply.guard();
  try {
    if (entry.body_kind == BodyKind::Raw && !invocation.raw_body()) {
      std::move(invocation.reply).send(CommandReply::failure("expected raw bytes"));
      return;
    }
    // Arguments from any caller keep the limits of every JSON read from outside, before a
    // command walks them (a value nested 10,000 levels deep would overflow the stack).
    if (const Json* body = std::get_if<Json>(&invocation.body)) {
      if (auto over = json_value_over_limits(*body)) {
        std::move(invocation.reply)
            .send(CommandReply::failure(
                fmt::format("invalid args for command `{}`: the arguments are {}", entry.name, *over)));
        return;
      }
    }
    Call call(entry, std::move(invocation));
    CommandResult result = entry.body(call);
    // A function that deferred its work has emptied the channel, so the value it returned is
    // dropped here and the deferred job answers instead.
    if (!call.reply_taken()) call.take_reply().send(make_ipc_response(result));
  } catch (const std::exception& e) {
    // The guard shares the channel's one-shot state. If a function throws after it has deferred
    // its work, this reply and the job's compete, and whichever comes second is discarded.
    guard.send_if_unanswered(CommandReply::failure(fmt::format("{} failed: {}", entry.name, e.what())));
  } catch (...) {
    guard.send_if_unanswered(CommandReply::failure(fmt::format("{} failed", entry.name)));
  }
}

}  // namespace

const std::array<std::string_view, 119>& CommandTable::names() { return kNames; }

CommandTable::CommandTable() {
  entries_.reserve(kNames.size());
  for (std::string_view name : kNames) {
    CommandEntry e;
    e.name = name;
    e.input = reply_only(name) ? TaskInput::ReplyOnly : TaskInput::Full;
    e.body_kind = raw_body(name) ? BodyKind::Raw : BodyKind::Json;
    // Each name starts with a placeholder, so a command that is listed but not registered answers
    // with an error of its own instead of being unknown.
    e.body = not_built_yet;
    entries_.push_back(std::move(e));
  }
  // The index holds pointers into `entries_`, so it is filled only once the vector has stopped
  // growing. It has slots for lengths 0 to 24, and `map_geometry_diagnostics` uses the last one; a
  // longer name would index past the array unless `kMaxName` grows with it.
  for (const auto& e : entries_) by_length_[e.name.size()].push_back(&e);
}

// Only the function is replaced and the entry stays where it is, so the pointers in the length
// index remain valid. No lock is taken, so registration has to be finished before calls are
// dispatched from other threads.
bool CommandTable::set(std::string_view name, CommandBody body) {
  for (auto& e : entries_) {
    if (e.name == name) {
      e.body = std::move(body);
      return true;
    }
  }
  return false;
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  // The name comes from the caller and can have any length, so this check must come before the
  // array access. The lookup then compares only names of equal length: "maps" is tested against
  // `maps` and, if need be, `live`.
  if (name.size() > kMaxName) return nullptr;
  for (const CommandEntry* e : by_length_[name.size()]) {
    if (e->name == name) return e;
  }
  return nullptr;
}

CommandResult not_built_yet(Call& call) { return make_error("`{}` is not built yet", call.name()); }

Call::Call(const CommandEntry& entry, Invocation invocation) : entry_(entry), invocation_(std::move(invocation)) {}

Result<AppState*> Call::state() const {
  // A call without an application and an application without registered state end in the same
  // error.
  AppState* state = invocation_.app ? lookup_app_state(*invocation_.app) : nullptr;
  if (!state) return make_error("state not managed for command `{}`: the application state is not registered", name());
  return state;
}

// Taking the reply empties the call's channel, which tells `run_task` not to answer. The `Call`
// lives in that function's frame and may be gone when the job runs, so the name is copied here,
// and the job must own what it uses and not refer to the `Call`.
void Call::defer_blocking(std::function<CommandResult()> job) {
  auto reply = std::make_shared<ReplyChannel>(take_reply());
  std::string name(entry_.name);
  ReplyChannel::Guard guard = reply->guard();
  app().runtime().spawn_blocking([reply, guard, name, job = std::move(job)]() mutable {
    try {
      // The job runs before anything is sent, so if it throws the guard can still answer.
      std::move(*reply).send(make_ipc_response(job()));
    } catch (const std::exception& e) {
      guard.send_if_unanswered(CommandReply::failure(fmt::format("{} failed: {}", name, e.what())));
    } catch (...) {
      guard.send_if_unanswered(CommandReply::failure(fmt::format("{} failed", name)));
    }
  });
}

void spawn_command(const CommandEntry& entry, Invocation invocation) {
  // The invocation must have an application; `dispatch_command` checks this, and any other caller
  // has to do the same. The reference is taken first because the invocation is emptied below.
  App& app = *invocation.app;
  if (entry.input == TaskInput::ReplyOnly) {
    Invocation slim;
    slim.name = std::move(invocation.name);
    slim.app = invocation.app;
    slim.reply = std::move(invocation.reply);
    invocation = Invocation();  // body and headers are released here
    app.runtime().spawn([&entry, inv = std::move(slim)]() mutable { run_task(entry, std::move(inv)); });
    return;
  }
  app.runtime().spawn([&entry, inv = std::move(invocation)]() mutable { run_task(entry, std::move(inv)); });
}

bool dispatch_command(Invocation invocation) {
  if (!invocation.app) return false;
  // The pointer stays valid after the lookup, since entries are added only in the table's
  // constructor.
  const CommandEntry* entry = invocation.app->commands().find(invocation.name);
  if (!entry) return false;
  spawn_command(*entry, std::move(invocation));
  return true;
}

}  // namespace vantrel::app
