// The body shared by the page commands whose only argument is the page filter: read `filter`,
// answer through the view cache on a read connection.
#pragma once

#include "app/dispatch.h"
#include "core/db/connection.h"
#include "core/db/filter.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::app {

using FilterPage = Result<Json> (*)(db::Connection& conn, db::Filter filter);

CommandResult filter_page_command(Call& call, FilterPage compute);

}  // namespace vantrel::app
