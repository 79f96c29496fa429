// The matchmaking page command: `matchmaking` {filter}.
#include "app/commands/commands.h"
#include "app/commands/filter_page.h"
#include "core/pages/matchmaking.h"

namespace vantrel::app {

void register_matchmaking_commands(CommandTable& table) {
  table.set("matchmaking", [](Call& call) { return filter_page_command(call, pages::compute_matchmaking); });
}

}  // namespace vantrel::app
