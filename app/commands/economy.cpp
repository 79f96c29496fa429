// The economy page command: `economy` {filter}.
#include "app/commands/commands.h"
#include "app/commands/filter_page.h"
#include "core/pages/economy.h"

namespace vantrel::app {

void register_economy_commands(CommandTable& table) {
  table.set("economy", [](Call& call) { return filter_page_command(call, pages::compute_economy); });
}

}  // namespace vantrel::app
