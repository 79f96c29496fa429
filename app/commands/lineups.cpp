// The Platoons page's role and line-up commands: `platoon_roles` {filter}, `lineup_detail`
// {filter, members} and `lineup_map` {filter, members, map}.
#include <string>
#include <vector>

#include "app/args.h"
#include "app/commands/commands.h"
#include "app/commands/filter_page.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/db/filter.h"
#include "core/lineups/lineup.h"
#include "core/lineups/platoon_roles.h"

namespace vantrel::app {
namespace {

// Reads a filter and a member list, turns them into a cache key and lets cached_page supply the
// connection to the builder when it needs a page. The map variant follows the same path with one
// more argument in its key, while the roles command leaves its argument handling to
// filter_page_command.
CommandResult lineup_detail(Call& call) {
  const Args args = call.args();
  VT_TRY(db::Filter filter, args.required<db::Filter>("filter", Args::read_filter));
  VT_TRY(std::vector<std::int64_t> members, args.required<std::vector<std::int64_t>>("members", Args::read_i64_list));
  VT_TRY(AppState * state, call.state());
  VT_TRY(JsonText page,
         cached_page(*state, call.name(), db::filter_ids_cache_key(filter, members),
                     [&](db::Connection& conn) { return lineups::build_lineup_detail(conn, filter, members); }));
  return CommandValue(std::move(page));
}

CommandResult lineup_map(Call& call) {
  const Args args = call.args();
  VT_TRY(db::Filter filter, args.required<db::Filter>("filter", Args::read_filter));
  VT_TRY(std::vector<std::int64_t> members, args.required<std::vector<std::int64_t>>("members", Args::read_i64_list));
  VT_TRY(std::string map, args.text("map"));
  VT_TRY(AppState * state, call.state());
  // The shared key ends in a closing bracket, which is taken off so the map can join as one more
  // element: [...] becomes [...,"05_prohorovka"]. Without the map, two maps of one line-up would
  // share a key. Writing it as JSON escapes quotes in the name.
  std::string key = db::filter_ids_cache_key(filter, members);
  key.pop_back();
  key += ',' + to_compact(Json(map)) + ']';
  VT_TRY(JsonText page, cached_page(*state, call.name(), key, [&](db::Connection& conn) {
           return lineups::build_lineup_map(conn, filter, members, map);
         }));
  return CommandValue(std::move(page));
}

}  // namespace

void register_lineups_commands(CommandTable& table) {
  table.set("platoon_roles", [](Call& call) { return filter_page_command(call, lineups::compute_platoon_roles); });
  table.set("lineup_detail", lineup_detail);
  table.set("lineup_map", lineup_map);
}

}  // namespace vantrel::app
