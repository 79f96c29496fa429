// The players met page command: `encounters` {filter, min (absent or null: 3)}. The cache key
// keeps `min` as sent, null when it was absent.
#include "app/args.h"
#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/pages/encounters.h"

namespace vantrel::app {
namespace {

CommandResult encounters(Call& call) {
  const Args args = call.args();
  VT_TRY(db::Filter filter, args.required<db::Filter>("filter", Args::read_filter));
  VT_TRY(std::optional<std::int64_t> min, args.opt_i64("min"));
  VT_TRY(AppState * state, call.state());
  std::string key = "[";
  db::write_filter_json(key, filter);
  key += ",";
  key += min ? std::to_string(*min) : "null";
  key += "]";
  const std::int64_t least = min.value_or(pages::kDefaultEncounterMin);
  VT_TRY(JsonText page, cached_page_text(*state, call.name(), key, [&](db::Connection& conn) {
           return pages::compute_encounters_text(conn, filter, least);
         }));
  return CommandValue(std::move(page));
}

}  // namespace

void register_encounters_commands(CommandTable& table) { table.set("encounters", encounters); }

}  // namespace vantrel::app
