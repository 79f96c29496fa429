/*
 * Forwards the lookup, on the caller's connection, to the db layer.
 */
#include "core/career/account.h"

namespace vantrel::career {

std::optional<OwnAccount> resolve_own_account(db::Connection& conn) { return db::resolve_own_account(conn); }

}  // namespace vantrel::career
