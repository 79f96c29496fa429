// The marks and goals page commands: `marks` {filter}, `mark_history` {tankId} (both cached),
// `goals` and `save_goals` {goals} (uncached, on the main connection under its lock throughout).
#include <fmt/format.h>

#include <mutex>

#include "app/app.h"
#include "app/args.h"
#include "app/battle_snapshot.h"
#include "app/commands/commands.h"
#include "app/commands/filter_page.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/db/settings.h"
#include "core/pages/goals.h"
#include "core/pages/marks.h"

namespace vantrel::app {
namespace {

CommandResult marks(Call& call) {
  return filter_page_command(
      call, [](db::Connection& conn, db::Filter filter) -> Result<Json> { return pages::compute_marks(conn, filter); });
}

CommandResult mark_history(Call& call) {
  VT_TRY(std::int64_t tank_id, call.args().i64("tankId"));
  VT_TRY(AppState * state, call.state());
  VT_TRY(JsonText page, cached_page(*state, call.name(), fmt::format("[{}]", tank_id),
                                    [&](db::Connection& conn) { return pages::compute_mark_history(conn, tank_id); }));
  return CommandValue(std::move(page));
}

CommandResult goals(Call& call) {
  VT_TRY(AppState * state, call.state());
  const std::int64_t now = call.app().clock().unix_now();
  std::lock_guard lock(state->main_db.lock);
  db::Connection& conn = *state->main_db.conn;
  const std::optional<std::string> stored = db::get_setting(conn, pages::kGoalsSetting);
  // The battles come from the pages' shared snapshot of the current data, read on this
  // connection when none is held.
  StateBattleSource source(*state, read_cache_stamp(state->db_path));
  db::ScopedBattleSource scoped(&source);
  VT_TRY(Json answer, pages::compute_goals(conn, stored, now));
  return CommandValue(std::move(answer));
}

CommandResult save_goals(Call& call) {
  VT_TRY(Json list, call.args().any("goals"));
  const std::string text = to_compact(list);
  if (text.size() > db::kMaxSettingBytes) {
    return invalid_args("goals", call.name(), "the goal list is larger than 64 KiB");
  }
  VT_TRY(AppState * state, call.state());
  std::lock_guard lock(state->main_db.lock);
  VT_TRY_STATUS(db::set_setting(*state->main_db.conn, pages::kGoalsSetting, text));
  return CommandValue(Json(nullptr));
}

}  // namespace

void register_marks_commands(CommandTable& table) {
  table.set("marks", marks);
  table.set("mark_history", mark_history);
  table.set("goals", goals);
  table.set("save_goals", save_goals);
}

}  // namespace vantrel::app
