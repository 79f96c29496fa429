// The combat page command: `combat` {filter}.
#include "app/commands/commands.h"
#include "app/commands/filter_page.h"
#include "core/coaching/combat.h"

namespace vantrel::app {

void register_combat(CommandTable& table) {
  table.set("combat", [](Call& call) { return filter_page_command(call, coaching::build_combat); });
}

}  // namespace vantrel::app
