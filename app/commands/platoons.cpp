// The platoons page command: `platoons` {filter}.
#include "app/commands/commands.h"
#include "app/commands/filter_page.h"
#include "core/pages/platoons.h"

namespace vantrel::app {

void register_platoons_commands(CommandTable& table) {
  table.set("platoons", [](Call& call) { return filter_page_command(call, pages::compute_platoons); });
}

}  // namespace vantrel::app
