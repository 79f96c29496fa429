// Start-up: `setup_app` prepares the database, the reference data and the shared state, registers
// `AppState` with the shell and starts the background workers. A failure that stops the program
// comes back as an error reading "STEP: details" ("app data dir", "open database", ...).
#pragma once

#include "app/app.h"
#include "core/util/error.h"

namespace vantrel::app {

// The topic of the start-up's log lines (every failing step is logged with its message).
inline constexpr const char* kStartUpTopic = "start-up";

Status setup_app(App& app);

}  // namespace vantrel::app
