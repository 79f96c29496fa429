// The benchmark commands: `map_bench` {map, team?, class?} and `battle_bench` {arenaId}.
#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/strong/map_bench.h"

namespace vantrel::app {
namespace {

CommandResult map_bench(Call& call) {
  const Args args = call.args();
  VT_TRY(std::string map, args.text("map"));
  VT_TRY(std::optional<std::int64_t> team, args.opt_i64("team"));
  VT_TRY(std::optional<std::string> cls, args.opt_text("class"));
  VT_TRY(AppState * state, call.state());
  // Absent options are written as null so that each value keeps its place in the key: map "a" with
  // team 2 and no class gives ["a",2,null], which differs from the key of any other combination.
  const Json key = Json::array({map, team ? Json(*team) : Json(nullptr), cls ? Json(*cls) : Json(nullptr)});
  // The builder captures this call's locals by reference, so it must not be kept past this
  // function's return.
  VT_TRY(JsonText page, cached_page(*state, call.name(), to_compact(key), [&](db::Connection& conn) -> Result<Json> {
           VT_TRY(strong::MapBench bench, strong::build_map_bench(conn, map, team, cls, 1));
           return strong::map_bench_json(bench);
         }));
  return CommandValue(std::move(page));
}

CommandResult battle_bench(Call& call) {
  VT_TRY(std::string arena_id, call.args().text("arenaId"));
  VT_TRY(AppState * state, call.state());
  // The id is wrapped in a one-element JSON array, which quotes and escapes it like the other page
  // keys.
  VT_TRY(JsonText page, cached_page(*state, call.name(), to_compact(Json::array({arena_id})),
                                    [&](db::Connection& conn) { return strong::build_battle_bench(conn, arena_id); }));
  return CommandValue(std::move(page));
}

}  // namespace

void register_strong_commands(CommandTable& table) {
  // The result of `set` is dropped, so a name that does not match the list in dispatch.cpp would
  // leave its command unbuilt without a message.
  table.set("map_bench", map_bench);
  table.set("battle_bench", battle_bench);
}

}  // namespace vantrel::app
