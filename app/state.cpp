#include "app/state.h"

#include "app/app.h"

namespace vantrel::app {

AppState* lookup_app_state(App& app) { return app.try_state<AppState>(); }

void release_app_state(std::unique_ptr<AppState> state) { state.reset(); }

}  // namespace vantrel::app
