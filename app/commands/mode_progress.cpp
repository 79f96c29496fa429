// The mode progress page command: `mode_progress` {filter}.
#include "app/commands/commands.h"
#include "app/commands/filter_page.h"
#include "core/pages/mode_progress.h"

namespace vantrel::app {

void register_mode_progress_commands(CommandTable& table) {
  table.set("mode_progress", [](Call& call) { return filter_page_command(call, pages::compute_mode_progress); });
}

}  // namespace vantrel::app
