// The loadouts page command: `loadouts` {filter}.
#include "app/commands/commands.h"
#include "app/commands/filter_page.h"
#include "core/pages/loadouts.h"

namespace vantrel::app {

void register_loadouts_commands(CommandTable& table) {
  table.set("loadouts", [](Call& call) { return filter_page_command(call, pages::compute_loadouts); });
}

}  // namespace vantrel::app
