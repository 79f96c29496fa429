// The findings card of one page's subject: `page_points` {scope, filter, extra}. The tank, map
// and platoon cards, or the coach report (dated by the App's clock) for any other scope; `extra`
// names the subject and takes part in the cache key as its compact text, whose object members
// come in byte order.
#include "app/app.h"
#include "app/args.h"
#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/coaching/page_points.h"

namespace vantrel::app {
namespace {

CommandResult page_points(Call& call) {
  const Args args = call.args();
  VT_TRY(std::string scope, args.text("scope"));
  VT_TRY(db::Filter filter, args.required<db::Filter>("filter", Args::read_filter));
  VT_TRY(Json extra, args.any("extra"));
  VT_TRY(AppState * state, call.state());
  const std::int64_t now = call.app().clock().unix_now();
  std::string key = "[" + Json(scope).dump() + ",";
  db::write_filter_json(key, filter);
  key += "," + to_compact(extra) + "]";
  VT_TRY(JsonText page, cached_page(*state, call.name(), key, [&](db::Connection& conn) {
           return coaching::build_page_points(conn, scope, filter, extra, now);
         }));
  return CommandValue(std::move(page));
}

}  // namespace

void register_page_points_commands(CommandTable& table) { table.set("page_points", page_points); }

}  // namespace vantrel::app
