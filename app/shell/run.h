// The program's start: builds the application context, runs the setup hook, opens the main window
// and runs the GTK main loop until the window closes.
#pragma once

#include "app/app.h"
#include "app/shell/window.h"

namespace vantrel::shell {

// Runs the main loop until the window is closed, then ends the process at once: the background
// workers and running tasks are not waited for. With no write running, the database is first
// checkpointed and closed (close_database_for_exit).
[[noreturn]] void run_until_closed(MainWindow& window, app::App& app);

// The program: never returns; on a failure it writes the reason to standard error and ends
// with exit code 1.
[[noreturn]] void run_app();

}  // namespace vantrel::shell
