// The tanks page command: `tanks` {filter}.
#include "app/commands/commands.h"
#include "app/commands/filter_page.h"
#include "core/pages/tanks.h"

namespace vantrel::app {

void register_tanks_commands(CommandTable& table) {
  table.set("tanks", [](Call& call) { return filter_page_command(call, pages::compute_tank_stats); });
}

}  // namespace vantrel::app
