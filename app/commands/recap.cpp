// The recap page's commands: `recap_periods` {filter} (the days, weeks, months and years that hold
// battles) and `recap` {filter, kind, key} (the recap of one of them).
#include <fmt/format.h>

#include "app/commands/commands.h"
#include "app/commands/filter_page.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/recap/periods.h"
#include "core/recap/recap.h"

namespace vantrel::app {
namespace {

CommandResult recap_periods(Call& call) { return filter_page_command(call, recap::build_recap_periods); }

CommandResult recap(Call& call) {
  const Args args = call.args();
  VT_TRY(db::Filter filter, args.required<db::Filter>("filter", Args::read_filter));
  VT_TRY(std::string kind, args.text("kind"));
  VT_TRY(std::string key, args.text("key"));
  VT_TRY(AppState * state, call.state());
  std::string cache_key = "[";
  db::write_filter_json(cache_key, filter);
  cache_key += fmt::format(",{},{}]", Json(kind).dump(), Json(key).dump());
  VT_TRY(JsonText page, cached_page(*state, call.name(), cache_key,
                                    [&](db::Connection& conn) { return recap::build_recap(conn, filter, kind, key); }));
  return CommandValue(std::move(page));
}

}  // namespace

void register_recap_commands(CommandTable& table) {
  table.set("recap_periods", recap_periods);
  table.set("recap", recap);
}

}  // namespace vantrel::app
