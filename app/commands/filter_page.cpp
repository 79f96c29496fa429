/*
 * Reads the filter, then answers with the page computed for it, using the filter's JSON as the
 * cache key. Both overloads share one template and differ in the cache function passed:
 * cached_page for a Json result, cached_page_text for a page that writes its own text.
 */
#include "app/commands/filter_page.h"

#include "app/args.h"
#include "app/state.h"
#include "app/view_cache.h"

namespace vantrel::app {
namespace {

template <typename Compute, typename Cached>
CommandResult answer_filter_page(Call& call, Compute compute, Cached cached) {
  VT_TRY(db::Filter filter, call.args().required<db::Filter>("filter", Args::read_filter));
  VT_TRY(AppState * state, call.state());
  VT_TRY(JsonText page, cached(*state, call.name(), db::filter_to_json(filter),
                               [&](db::Connection& conn) { return compute(conn, filter); }));
  return CommandValue(std::move(page));
}

}  // namespace

CommandResult filter_page_command(Call& call, FilterPage compute) {
  return answer_filter_page(call, compute, cached_page);
}

CommandResult filter_page_command(Call& call, FilterTextPage compute) {
  return answer_filter_page(call, compute, cached_page_text);
}

}  // namespace vantrel::app
