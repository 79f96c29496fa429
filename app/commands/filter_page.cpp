#include "app/commands/filter_page.h"

#include "app/args.h"
#include "app/state.h"
#include "app/view_cache.h"

namespace vantrel::app {

CommandResult filter_page_command(Call& call, FilterPage compute) {
  VT_TRY(db::Filter filter, call.args().required<db::Filter>("filter", Args::read_filter));
  VT_TRY(AppState * state, call.state());
  VT_TRY(JsonText page, cached_page(*state, call.name(), db::filter_to_json(filter), [&](db::Connection& conn) {
           return compute(conn, filter);
         }));
  return CommandValue(std::move(page));
}

}  // namespace vantrel::app
