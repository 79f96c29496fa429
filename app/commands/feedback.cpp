// `feedback_save`, `feedback_list` and `feedback_delete`: the user's marks on battles, players and
// planner scenarios, each on the main connection under its lock. A save or delete that succeeds
// empties the view cache, once the connection's lock is released.
#include <chrono>

#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/status/feedback.h"

namespace vantrel::app {

namespace {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

void register_feedback_commands(CommandTable& table) {
  table.set("feedback_save", [](Call& call) -> CommandResult {
    VT_TRY(AppState * state, call.state());
    VT_TRY(Json mark, call.args().any("mark"));
    std::int64_t id = 0;
    {
      std::lock_guard lock(state->main_db.lock);
      VT_TRY(id, status::save_feedback(*state->main_db.conn, mark, unix_now()));
    }
    reset_view_cache(*state);
    return CommandValue(Json(id));
  });
  table.set("feedback_list", [](Call& call) -> CommandResult {
    VT_TRY(AppState * state, call.state());
    VT_TRY(auto arena_id, call.args().opt_text("arenaId"));
    VT_TRY(auto plan, call.args().opt_text("plan"));
    std::lock_guard lock(state->main_db.lock);
    VT_TRY(Json list, status::list_feedback(*state->main_db.conn, arena_id, plan));
    return CommandValue(std::move(list));
  });
  table.set("feedback_delete", [](Call& call) -> CommandResult {
    VT_TRY(AppState * state, call.state());
    VT_TRY(std::int64_t id, call.args().i64("id"));
    {
      std::lock_guard lock(state->main_db.lock);
      VT_TRY_STATUS(status::delete_feedback(*state->main_db.conn, id));
    }
    reset_view_cache(*state);
    return CommandValue(Json(nullptr));
  });
}

}  // namespace vantrel::app
