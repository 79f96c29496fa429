// The companion-mod commands: install_mod, mod_info, remove_mod and set_mod_prefs (settings
// mod_auto and mod_notify, and the mod's own "recorder.json").
#include <filesystem>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/commands/commands.h"
#include "app/services.h"
#include "app/state.h"
#include "core/db/connection.h"
#include "core/db/settings.h"
#include "core/gamedata/game_folder.h"
#include "core/mod/recorder.h"
#include "core/platform/folders.h"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;

// Writes the pairs in one transaction under the main connection's lock, which it takes itself. The
// first pair that fails returns before the commit, so with mod_auto and mod_notify together
// neither is stored without the other.
Status store_settings(AppState& state, const std::vector<std::pair<const char*, std::string>>& values) {
  std::lock_guard lock(state.main_db.lock);
  if (!state.main_db.conn) return Error("the database is not open");
  db::Connection& conn = *state.main_db.conn;
  VT_TRY(auto tx, db::Transaction::begin(conn, "BEGIN IMMEDIATE"));
  for (const auto& [key, value] : values) VT_TRY_STATUS(db::set_setting(conn, key, value));
  return tx.commit();
}

CommandResult install_mod(Call& call) {
  VT_TRY(AppState * state, call.state());
  const std::string replay_dir = read_setting(*state, "replay_dir");
  // Only the check matters here, the folder it finds is not kept: a replay folder that leads to no
  // game folder ends the command before any file is written.
  VT_TRY_STATUS(gamedata::game_folder_from_replay_dir(replay_dir));
  VT_TRY(fs::path written, mod::install_recorder(replay_dir));
  // Stored last, so that a failed install leaves mod_auto as it was.
  VT_TRY_STATUS(store_settings(*state, {{"mod_auto", "1"}}));
  return CommandValue(Json(written.string()));
}

CommandResult remove_mod(Call& call) {
  VT_TRY(AppState * state, call.state());
  const std::string replay_dir = read_setting(*state, "replay_dir");
  // With no replay folder set there is nowhere to look for recorders, and the command only turns
  // mod_auto off. When a removal fails, it returns here and mod_auto keeps its value.
  if (!replay_dir.empty()) VT_TRY_STATUS(mod::remove_recorders(replay_dir));
  VT_TRY_STATUS(store_settings(*state, {{"mod_auto", "0"}}));
  return CommandValue(Json(nullptr));
}

CommandResult set_mod_prefs(Call& call) {
  // Both arguments are read before anything changes.
  VT_TRY(auto auto_update, call.args().optional<bool>("auto", Args::read_bool));
  // An argument that is absent stays an empty optional, which differs from false: {auto: false}
  // alone stores mod_auto as "0" and leaves mod_notify and the recorder's own file untouched.
  VT_TRY(auto notify, call.args().optional<bool>("notify", Args::read_bool));
  VT_TRY(AppState * state, call.state());
  std::vector<std::pair<const char*, std::string>> values;
  if (auto_update) values.push_back({"mod_auto", *auto_update ? "1" : "0"});
  if (notify) {
    VT_TRY(fs::path data, platform::data_dir());
    // The recorder's file is written before the database. If that fails, neither setting is
    // stored, not even an `auto` sent in the same request.
    VT_TRY_STATUS(mod::write_recorder_prefs(data, *notify));
    values.push_back({"mod_notify", *notify ? "1" : "0"});
  }
  if (!values.empty()) VT_TRY_STATUS(store_settings(*state, values));
  return CommandValue(Json(nullptr));
}

CommandResult mod_info(Call& call) {
  VT_TRY(AppState * state, call.state());
  const std::string replay_dir = read_setting(*state, "replay_dir");
  std::optional<std::string> mod_auto, mod_notify;
  {
    // The lock covers just these two reads; the folder scans and the status file below run without
    // it.
    std::lock_guard lock(state->main_db.lock);
    if (!state->main_db.conn) return Error("the database is not open");
    mod_auto = db::get_setting(*state->main_db.conn, "mod_auto");
    mod_notify = db::get_setting(*state->main_db.conn, "mod_notify");
  }
  Json installed = Json::array();
  Json mods_dir = nullptr;
  bool current = false;
  // Without a replay folder the answer keeps its starting values: no installed files, a null
  // mods_dir and current false.
  if (!replay_dir.empty()) {
    for (const fs::path& file : mod::find_installed_recorders(replay_dir)) installed.push_back(file.string());
    if (auto dir = mod::mods_version_dir(replay_dir)) mods_dir = dir->string();
    current = mod::recorder_is_current(replay_dir);
  }
  auto inbox = platform::inbox_dir();
  Json status = inbox.ok() ? call.app().services().read_mod_status(*inbox) : Json(nullptr);
  // The two settings have opposite defaults: `auto` is true only for a stored "1", so a missing
  // row reads as off, while `notify` is false only for a stored "0", so a missing row reads as on.
  return CommandValue(Json{{"auto", mod_auto && *mod_auto == "1"},
                           {"current", current},
                           {"installed", std::move(installed)},
                           {"mods_dir", std::move(mods_dir)},
                           {"notify", !(mod_notify && *mod_notify == "0")},
                           {"status", std::move(status)},
                           {"version", std::string(mod::kRecorderVersion)}});
}

}  // namespace

void register_mod_commands(CommandTable& table) {
  table.set("install_mod", install_mod);
  table.set("mod_info", mod_info);
  table.set("remove_mod", remove_mod);
  table.set("set_mod_prefs", set_mod_prefs);
}

}  // namespace vantrel::app
