// The phase statistics page command: `phase_stats` {filter}.
#include "app/commands/commands.h"
#include "app/commands/filter_page.h"
#include "core/pages/phase_stats.h"

namespace vantrel::app {

void register_phase_stats_commands(CommandTable& table) {
  table.set("phase_stats", [](Call& call) { return filter_page_command(call, pages::compute_phase_stats); });
}

}  // namespace vantrel::app
