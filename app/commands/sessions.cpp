// The sessions page command: `sessions` {filter, gapHours (absent or null: 6)}.
#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "app/commands/commands.h"
#include "app/state.h"
#include "app/view_cache.h"
#include "core/pages/sessions.h"

namespace vantrel::app {
namespace {

// Hours that still fit in signed 64-bit seconds.
Result<std::uint64_t> read_gap_hours(const Json& value) {
  VT_TRY(std::uint64_t hours, Args::read_u64(value));
  // Dividing the limit avoids the overflow that multiplying the hours would risk. The largest gap
  // accepted is 2562047788015215 hours; one more would be 9223372036854777600 seconds, above the
  // signed maximum of 9223372036854775807.
  if (hours > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 3600) {
    return make_error("invalid value: {}, expected a gap of at most {} hours", db::describe_json_value(value),
                      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 3600);
  }
  return hours;
}

CommandResult sessions(Call& call) {
  const Args args = call.args();
  VT_TRY(db::Filter filter, args.required<db::Filter>("filter", Args::read_filter));
  VT_TRY(auto gap, args.optional<std::uint64_t>("gapHours", read_gap_hours));
  // The default is filled in before the key is built, so a request without gapHours and one that
  // names the default explicitly share one cached page.
  const std::uint64_t hours = gap.value_or(pages::kDefaultSessionGapHours);
  VT_TRY(AppState * state, call.state());
  std::string key = "[";
  db::write_filter_json(key, filter);
  // The gap is part of the key because the same filter with another gap splits into other
  // sessions.
  key += fmt::format(",{}]", hours);
  VT_TRY(JsonText page, cached_page(*state, call.name(), key, [&](db::Connection& conn) {
           return pages::compute_sessions(conn, filter, hours);
         }));
  return CommandValue(std::move(page));
}

}  // namespace

void register_sessions_commands(CommandTable& table) { table.set("sessions", sessions); }

}  // namespace vantrel::app
