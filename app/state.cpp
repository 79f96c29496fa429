#include "app/state.h"

#include "app/app.h"
#include "core/db/settings.h"

namespace vantrel::app {

AppState* lookup_app_state(App& app) { return app.try_state<AppState>(); }

std::string read_setting(AppState& state, std::string_view key) {
  std::lock_guard lock(state.main_db.lock);
  if (!state.main_db.conn) return {};
  return db::get_setting(*state.main_db.conn, key).value_or("");
}

void release_app_state(std::unique_ptr<AppState> state) { state.reset(); }

}  // namespace vantrel::app
