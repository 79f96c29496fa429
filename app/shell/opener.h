// The opener: hands a web address (http or https only) or an existing folder to the desktop's
// default handler through GIO, never through a shell.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/shell/bridge.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::shell {

// The address to launch for a web address, or why it is refused.
Result<std::string> opener_url_target(std::string_view url);
// The file:// address of an existing folder, or why it is refused.
Result<std::string> opener_folder_target(std::string_view path);

// "open_url" {url} and "open_path" {path}; answers null once the handler was started.
void run_opener(std::string_view command, const Json& args, std::function<void(ShellReply)> done);

}  // namespace vantrel::shell
