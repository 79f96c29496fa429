// The live session command: `live` {filter}. Never cached: computed afresh on every call, on the
// main connection, whose lock it holds throughout.
#include "app/app.h"
#include "app/args.h"
#include "app/battle_snapshot.h"
#include "app/commands/commands.h"
#include "app/state.h"
#include "core/db/snapshot.h"
#include "core/pages/live.h"

namespace vantrel::app {
namespace {

CommandResult live(Call& call) {
  VT_TRY(db::Filter filter, call.args().required<db::Filter>("filter", Args::read_filter));
  VT_TRY(AppState * state, call.state());
  const std::int64_t now = call.app().clock().unix_now();
  std::lock_guard lock(state->main_db.lock);
  if (!state->main_db.conn) return Error("the database is not open");
  // The battles come from the pages' shared snapshot of the current data.
  StateBattleSource source(*state, read_cache_stamp(state->db_path));
  db::ScopedBattleSource scoped(&source);
  auto page = pages::compute_live(*state->main_db.conn, filter, now);
  if (!page.ok()) return Error(page.error().message());
  return CommandValue(std::move(page).value());
}

}  // namespace

void register_live_commands(CommandTable& table) { table.set("live", live); }

}  // namespace vantrel::app
