// The game modes commands: `modes` (cached), `rename_mode` {key, name}, `difficulty_variants` and
// `set_difficulty_name` {key, name}. The three that write, and the variants list that classifies
// first, hold the main connection's lock from their first read to their last write.
#include <mutex>
#include <string>

#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/db/families.h"
#include "core/pages/modes.h"
#include "core/pages/modes_variants.h"

namespace vantrel::app {
namespace {

// The commands answer with the outermost message of a failure alone.
CommandResult answer(Status status) {
  if (!status.ok()) return Error(status.error().message());
  return CommandValue(Json(nullptr));
}

CommandResult modes(Call& call) {
  VT_TRY(AppState * state, call.state());
  VT_TRY(JsonText page, cached_page(*state, call.name(), "null", [state](db::Connection& conn) -> Result<Json> {
           // Read connections cannot write: the battles still without a family are classified
           // on the main connection before the rows are read on this one.
           if (&conn != state->main_db.conn.get()) {
             std::lock_guard lock(state->main_db.lock);
             VT_TRY_STATUS(db::classify_families(*state->main_db.conn));
           }
           return pages::compute_modes(conn);
         }));
  return CommandValue(std::move(page));
}

CommandResult rename_mode(Call& call) {
  VT_TRY(std::string key, call.args().text("key"));
  VT_TRY(std::string name, call.args().text("name"));
  VT_TRY(AppState * state, call.state());
  std::lock_guard lock(state->main_db.lock);
  return answer(pages::rename_mode(*state->main_db.conn, key, name));
}

CommandResult difficulty_variants(Call& call) {
  VT_TRY(AppState * state, call.state());
  std::lock_guard lock(state->main_db.lock);
  auto list = pages::difficulty_variants(*state->main_db.conn);
  if (!list.ok()) return Error(list.error().message());
  return CommandValue(std::move(list).value());
}

CommandResult set_difficulty_name(Call& call) {
  VT_TRY(std::string key, call.args().text("key"));
  VT_TRY(std::string name, call.args().text("name"));
  VT_TRY(AppState * state, call.state());
  std::lock_guard lock(state->main_db.lock);
  return answer(pages::set_difficulty_name(*state->main_db.conn, key, name));
}

}  // namespace

void register_modes_commands(CommandTable& table) {
  table.set("modes", modes);
  table.set("rename_mode", rename_mode);
  table.set("difficulty_variants", difficulty_variants);
  table.set("set_difficulty_name", set_difficulty_name);
}

}  // namespace vantrel::app
