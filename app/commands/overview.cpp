// The overview page command: `overview` {filter}.
#include "app/commands/commands.h"
#include "app/commands/filter_page.h"
#include "core/pages/overview.h"

namespace vantrel::app {

void register_overview_commands(CommandTable& table) {
  table.set("overview", [](Call& call) { return filter_page_command(call, pages::overview_text); });
}

}  // namespace vantrel::app
