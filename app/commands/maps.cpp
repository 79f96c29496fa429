// The maps page command: `maps` {filter}.
#include "app/commands/commands.h"
#include "app/commands/filter_page.h"
#include "core/pages/maps.h"

namespace vantrel::app {

void register_maps_commands(CommandTable& table) {
  table.set("maps", [](Call& call) { return filter_page_command(call, pages::compute_map_stats); });
}

}  // namespace vantrel::app
