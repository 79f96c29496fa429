// Joins the window to the back end: the page's calls go to the shell's dispatcher
// (`App::invoke`) and the back end's events go to the window.
#pragma once

#include "app/app.h"
#include "app/shell/bridge.h"
#include "app/shell/window.h"

namespace vantrel::shell {

ShellReply to_shell_reply(app::CommandReply reply);
CommandHandler app_command_handler(app::App& app);
// From now on every event the back end emits goes to the window's page.
void connect_events(app::App& app, const MainWindow& window);

}  // namespace vantrel::shell
