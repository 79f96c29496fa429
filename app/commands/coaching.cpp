// The coaching page commands, each reading its arguments and answering through the view cache on
// a read connection: `insights` {filter}.
#include "app/commands/commands.h"
#include "app/commands/filter_page.h"
#include "core/coaching/insights.h"

namespace vantrel::app {

void register_coaching_commands(CommandTable& table) {
  table.set("insights", [](Call& call) { return filter_page_command(call, coaching::build_insights); });
}

}  // namespace vantrel::app
