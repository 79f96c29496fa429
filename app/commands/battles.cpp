// The battle list page command: `battles` {filter, limit, offset}.
#include <fmt/format.h>

#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/pages/battles.h"

namespace vantrel::app {
namespace {

CommandResult battles(Call& call) {
  const Args args = call.args();
  // When several arguments are bad, the error names the first in this order: filter, limit,
  // offset.
  VT_TRY(db::Filter filter, args.required<db::Filter>("filter", Args::read_filter));
  VT_TRY(std::uint64_t limit, args.required<std::uint64_t>("limit", Args::read_u64));
  VT_TRY(std::uint64_t offset, args.required<std::uint64_t>("offset", Args::read_u64));
  VT_TRY(AppState * state, call.state());
  // The key is written from the parsed filter plus limit and offset, so each slice of the list is
  // cached on its own: limit 50 with offset 100 ends the key in ",50,100]".
  std::string key = "[";
  db::write_filter_json(key, filter);
  key += fmt::format(",{},{}]", limit, offset);
  VT_TRY(JsonText page, cached_page(*state, call.name(), key, [&](db::Connection& conn) {
           return pages::list_battles(conn, filter, limit, offset);
         }));
  return CommandValue(std::move(page));
}

}  // namespace

void register_battles_commands(CommandTable& table) { table.set("battles", battles); }

}  // namespace vantrel::app
