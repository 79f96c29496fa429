// `film_data`: the intro film's bundle, answered through the view cache (key "film_data:null").
#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/recap/film.h"

namespace vantrel::app {

void register_film_commands(CommandTable& table) {
  table.set("film_data", [](Call& call) -> CommandResult {
    VT_TRY(AppState * state, call.state());
    VT_TRY(JsonText answer,
           cached_page(*state, call.name(), "null", [](db::Connection& conn) { return recap::build_film_data(conn); }));
    return CommandValue(std::move(answer));
  });
}

}  // namespace vantrel::app
