// The comparison commands: `compare_tanks` {filter, ids} and `compare_periods` {filter, aFrom,
// aTo, bFrom, bTo} (Unix seconds, each period from inclusive, to exclusive).
#include <string>
#include <vector>

#include "app/args.h"
#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/db/filter.h"
#include "core/pages/compare.h"

namespace vantrel::app {
namespace {

// The ids are part of the cache key along with the filter; with the filter alone, two different
// choices of tanks would be given the same page.
CommandResult compare_tanks(Call& call) {
  const Args args = call.args();
  VT_TRY(db::Filter filter, args.required<db::Filter>("filter", Args::read_filter));
  VT_TRY(std::vector<std::int64_t> ids, args.required<std::vector<std::int64_t>>("ids", Args::read_i64_list));
  VT_TRY(AppState * state, call.state());
  VT_TRY(JsonText page,
         cached_page(*state, call.name(), db::filter_ids_cache_key(filter, ids),
                     [&](db::Connection& conn) { return pages::build_tank_comparison(conn, filter, ids); }));
  return CommandValue(std::move(page));
}

// The filter and all four bounds are read before the state is fetched, so an argument that cannot
// be read ends the command without touching the cache.
CommandResult compare_periods(Call& call) {
  const Args args = call.args();
  VT_TRY(db::Filter filter, args.required<db::Filter>("filter", Args::read_filter));
  VT_TRY(std::int64_t a_from, args.i64("aFrom"));
  VT_TRY(std::int64_t a_to, args.i64("aTo"));
  VT_TRY(std::int64_t b_from, args.i64("bFrom"));
  VT_TRY(std::int64_t b_to, args.i64("bTo"));
  VT_TRY(AppState * state, call.state());
  // The key is one bracketed list: the filter, then the bounds in the fixed order a_from, a_to,
  // b_from, b_to. Order matters: periods 100 to 200 and 200 to 300 give another key than the same
  // two swapped, as the page tells A from B. A new argument that changes the page must be added
  // here too.
  std::string key = "[";
  db::write_filter_json(key, filter);
  for (const std::int64_t bound : {a_from, a_to, b_from, b_to}) db::write_int_element(key, bound);
  key += ']';
  VT_TRY(JsonText page, cached_page(*state, call.name(), key, [&](db::Connection& conn) {
           return pages::build_period_comparison(conn, filter, a_from, a_to, b_from, b_to);
         }));
  return CommandValue(std::move(page));
}

}  // namespace

void register_compare_commands(CommandTable& table) {
  table.set("compare_tanks", compare_tanks);
  table.set("compare_periods", compare_periods);
}

}  // namespace vantrel::app
