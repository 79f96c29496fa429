// The dialog plug-in: native file and folder choosers and message dialogs, modal to the window,
// answered when the user closes them.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "app/shell/bridge.h"
#include "core/util/json.h"

namespace vantrel::shell {

// "open" {directory, multiple, title, defaultPath, filters:[{name, extensions}]}: the chosen path,
//   an array of paths with `multiple`, or null when cancelled.
// "save" {title, defaultPath, filters}: the chosen path or null.
// "message" {message, title, kind: "info"|"warning"|"error"}: null once closed.
// "confirm" {message, title, kind}: true or false.
void run_dialog(GtkWindow* parent, std::string_view command, const Json& args, std::function<void(ShellReply)> done);

}  // namespace vantrel::shell
