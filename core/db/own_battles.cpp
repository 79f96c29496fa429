#include "core/db/own_battles.h"

#include "core/db/settings.h"
#include "core/db/writer.h"
#include "core/util/text.h"

namespace vantrel::db {

namespace {

// The mark a battle should carry, the user's account ?1: 1 for another known account's battle.
constexpr const char* kMarkOf = "(CASE WHEN COALESCE(account_id,0)<>0 AND account_id<>?1 THEN 1 ELSE 0 END)";

}  // namespace

std::optional<std::int64_t> own_battles_account(Connection& conn) {
  if (auto id_text = get_setting(conn, "account_id")) {
    if (auto id = parse_whole_number(*id_text)) return id;
  }
  // The account the pages name (resolve_own_account), once it recorded at least 3 of the newest
  // battles: a folder of single replays of several players has no owner to tell.
  auto recorder = recent_recorder(conn);
  if (!recorder || !recorder->id || *recorder->id == 0 || recorder->battles < 3) return std::nullopt;
  return recorder->id;
}

bool recorded_by_another(std::optional<std::int64_t> owner, std::int64_t account_id) {
  return owner && account_id != 0 && account_id != *owner;
}

Result<std::int64_t> mark_own_battles(Connection& conn) {
  VT_TRY(auto tx, Transaction::begin(conn, "BEGIN IMMEDIATE"));
  const auto owner = own_battles_account(conn);
  std::int64_t changed = 0;
  if (owner) {
    const std::string mark = kMarkOf;
    VT_TRY(changed, conn.execute("UPDATE battles SET clan_import=" + mark +
                                     " WHERE COALESCE(source,'')<>'clan' AND COALESCE(clan_import,0)<>" + mark,
                                 {*owner}));
  } else {
    VT_TRY(changed, conn.execute("UPDATE battles SET clan_import=0 WHERE COALESCE(source,'')<>'clan' AND "
                                 "COALESCE(clan_import,0)<>0"));
  }
  VT_TRY_STATUS(tx.commit());
  return changed;
}

}  // namespace vantrel::db
