// The armour hits page command: `armor` {filter}.
#include "app/commands/commands.h"
#include "app/commands/filter_page.h"
#include "core/pages/armor.h"

namespace vantrel::app {

void register_armor_commands(CommandTable& table) {
  table.set("armor", [](Call& call) { return filter_page_command(call, pages::compute_armor); });
}

}  // namespace vantrel::app
