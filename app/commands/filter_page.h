// The body shared by the page commands whose only argument is the page filter: read `filter`,
// answer through the view cache on a read connection.
#pragma once

#include <string>

#include "app/dispatch.h"
#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::app {

using FilterPage = Result<Json> (*)(db::Connection& conn, db::Filter filter);
// A page that writes its answer as compact JSON text itself.
using FilterTextPage = Result<std::string> (*)(db::Connection& conn, db::Filter filter);

CommandResult filter_page_command(Call& call, FilterPage compute);
CommandResult filter_page_command(Call& call, FilterTextPage compute);

}  // namespace vantrel::app
