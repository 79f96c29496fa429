// Settings commands: `get_settings` (every setting with the candidate replay folders, the user's
// account and the database path) and `save_settings` (a set of pairs, all or nothing).
#include <map>
#include <string>

#include "app/app.h"
#include "app/commands/commands.h"
#include "app/state.h"
#include "core/career/account.h"
#include "core/db/settings.h"
#include "core/online/hosts.h"
#include "core/online/region.h"
#include "core/platform/folders.h"
#include "core/replay/packet_stream.h"
#include "core/util/text.h"

namespace vantrel::app {
namespace {

// Stored enciphered: their rows hold no plain text, so they are read back through get_setting.
constexpr const char* kCredentials[] = {"wg_app_id", "tomato_key"};

CommandResult get_settings(Call& call) {
  VT_TRY(AppState * state, call.state());
  Json settings = Json::object();
  {
    // The lock is taken twice, here and for the account, and is free while the game folders are
    // looked up in between.
    std::lock_guard lock(state->main_db.lock);
    db::Connection& conn = *state->main_db.conn;
    VT_TRY_STATUS(conn.query_each("SELECT key,value FROM settings", {}, [&](const db::Statement& st) {
      // A row whose key or value is not text is left out of the answer.
      if (st.column_type(0) == SQLITE_TEXT && st.column_type(1) == SQLITE_TEXT) {
        settings[st.column_text(0)] = st.column_text(1);
      }
      return true;
    }));
    // The query above copied the raw stored values of these keys. Each one present is replaced by
    // what get_setting reads, or dropped when it reads nothing, so the enciphered text does not
    // reach the answer.
    for (const char* key : kCredentials) {
      if (!settings.contains(key)) continue;
      if (auto plain = db::get_setting(conn, key)) {
        settings[key] = *plain;
      } else {
        settings.erase(key);
      }
    }
  }
  // Left out of the answer only; the stored row stays.
  settings.erase("garage_loadouts");

  Json candidates = Json::array();
  for (const auto& dir : platform::default_game_dirs()) candidates.push_back(dir.string());

  Json account = nullptr;
  {
    std::lock_guard lock(state->main_db.lock);
    // The account stays null when none can be resolved.
    if (auto own = career::resolve_own_account(*state->main_db.conn)) account = {{"id", own->id}, {"name", own->name}};
  }
  return CommandValue(Json{{"account", std::move(account)},
                           {"candidates", std::move(candidates)},
                           {"db_path", state->db_path.string()},
                           {"settings", std::move(settings)}});
}

CommandResult save_settings(Call& call) {
  VT_TRY(auto values, call.args().text_map("values"));
  for (const auto& [key, value] : values) {
    // The size is counted in bytes, not characters, and a value of exactly the limit passes. One
    // value too large refuses the whole set before the database is touched.
    if (value.size() > db::kMaxSettingBytes) {
      return invalid_args("values", call.name(), fmt::format("the value of {} is larger than 64 KiB", key));
    }
  }
  VT_TRY(AppState * state, call.state());
  std::lock_guard lock(state->main_db.lock);
  db::Connection& conn = *state->main_db.conn;
  if (values.empty()) return CommandValue(Json(nullptr));
  // Checked before the transaction begins, so a key that does not parse leaves the other values of
  // the request unsaved too.
  if (auto key = values.find(replay::kReplayKeySetting);
      key != values.end() && !replay::parse_replay_key(key->second)) {
    return Error("replay key: expected 32 hexadecimal digits");
  }

  auto failed = [](const Error& e) -> CommandResult { return Error(e.message()); };
  auto tx = db::Transaction::begin(conn, "BEGIN IMMEDIATE");
  if (!tx.ok()) return failed(tx.error());
  auto account = values.find("account_id");
  // A caller that sends its own account_source keeps it. Otherwise the source is derived from the
  // account: "123" gives "typed in Settings", while an empty or blank value gives "cleared in
  // Settings".
  if (account != values.end() && !values.count("account_source")) {
    const char* source = trim(account->second).empty() ? "cleared in Settings" : "typed in Settings";
    if (auto st = db::set_setting(conn, "account_source", source); !st.ok()) return failed(st.error());
  }
  for (const auto& [key, value] : values) {
    // Returning here skips the commit, so neither the earlier pairs nor the derived account_source
    // are kept.
    if (auto st = db::set_setting(conn, key, value); !st.ok()) return failed(st.error());
  }
  if (auto st = tx->commit(); !st.ok()) return failed(st.error());
  // Only a committed region and committed addresses reach the online services.
  if (auto region = values.find("region"); region != values.end()) online::set_region(region->second);
  // load_hosts is given the connection and not the single value, so one call after the commit
  // serves however many addresses changed, and the loop stops at the first. It runs with the main
  // lock still held, as it uses that connection.
  for (const auto& entry : values) {
    if (online::is_host_setting(entry.first)) {
      online::load_hosts(conn);
      break;
    }
  }
  return CommandValue(Json(nullptr));
}

}  // namespace

void register_settings_commands(CommandTable& table) {
  table.set("get_settings", get_settings);
  table.set("save_settings", save_settings);
}

}  // namespace vantrel::app
