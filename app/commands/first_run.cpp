// First-run commands: `detect_player` (who plays, from the newest replays or the companion mod's
// status; where the game is), and the marker file "first-run-prepare" that lists preparation
// tasks for the interface (`first_run_prepare`, `first_run_prepare_done`).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "app/app.h"
#include "app/commands/commands.h"
#include "app/state.h"
#include "core/career/replay_accounts.h"
#include "core/db/settings.h"
#include "core/platform/folders.h"
#include "core/util/file.h"
#include "core/util/text.h"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;

// Upper limit on the replays handed to the account search, so its work does not grow with the size
// of the folder.
constexpr std::size_t kExaminedReplays = 25;

std::string path_text(const fs::path& p) { return p.string(); }

Json candidates_json(const std::vector<fs::path>& dirs) {
  Json out = Json::array();
  for (const auto& d : dirs) out.push_back(path_text(d));
  return out;
}

using career::integer_id;
using career::member_or_null;

// Settles the folder first, then the player, then the facts that depend on the folder. A piece
// that cannot be found is answered as null or empty and does not fail the command.
CommandResult detect_player(Call& call) {
  VT_TRY(auto replay_dir_arg, call.args().opt_text("replayDir"));
  VT_TRY(AppState * state, call.state());
  App& app = call.app();

  std::vector<fs::path> candidates = platform::default_game_dirs();
  std::string folder;
  // An empty argument counts as absent, so the order is: a non-empty argument, the stored setting,
  // then the first default folder. If none applies, folder stays empty and the steps that need it
  // are skipped.
  if (replay_dir_arg && !replay_dir_arg->empty()) {
    folder = *replay_dir_arg;
  } else if (std::string stored = read_setting(*state, "replay_dir"); !stored.empty()) {
    folder = stored;
  } else if (!candidates.empty()) {
    folder = path_text(candidates.front());
  }

  // The replay files directly in the folder, newest first (equal times keep the listing order).
  struct Listed {
    fs::path path;
    fs::file_time_type mtime;
  };
  std::vector<Listed> files;
  if (!folder.empty()) {
    for (const fs::path& p : platform::list_replays(folder)) {
      std::error_code ec;
      auto t = fs::last_write_time(p, ec);
      // The error_code overload does not throw. A file whose time cannot be read gets the smallest
      // time and so sorts behind the others, but it still counts as a replay.
      files.push_back({p, ec ? fs::file_time_type::min() : t});
    }
  }
  std::stable_sort(files.begin(), files.end(), [](const Listed& a, const Listed& b) { return a.mtime > b.mtime; });

  std::vector<fs::path> newest;
  // The smaller of the two counts is the bound: 7 files give 7 entries, 40 files give the newest
  // 25.
  for (std::size_t i = 0; i < std::min(files.size(), kExaminedReplays); ++i) newest.push_back(files[i].path);

  Json out = Json::object();
  if (std::optional<Json> replayed = career::most_frequent_account(newest)) {
    // This replaces the whole object, so the other keys have to be set after it.
    out = std::move(*replayed);
    out["source"] = "replays";
  } else {
    auto inbox = platform::inbox_dir();
    // Consulted only when the replays named no account. A failing inbox lookup becomes null, which
    // the is_object test below turns away.
    Json status = inbox.ok() ? app.services().read_mod_status(inbox.value()) : Json(nullptr);
    // Points into status and does not own anything, so status has to stay alive and unchanged
    // until the last use below.
    const Json* account = nullptr;
    if (status.is_object()) {
      auto it = status.find("account");
      if (it != status.end() && it->is_object()) account = &*it;
    }
    // The integer id decides: an account with a name but no such id is treated as not found, and
    // source becomes null.
    std::optional<std::int64_t> id = account ? integer_id(member_or_null(*account, "id")) : std::nullopt;
    if (id) {
      out["account_id"] = *id;
      out["name"] = member_or_null(*account, "name");
      out["region"] = member_or_null(*account, "realm");
      out["source"] = "recorder";
    } else {
      out["source"] = nullptr;
    }
  }

  // Counts the whole listing, not just the files examined for the account.
  out["replays"] = files.size();
  out["replay_dir"] = folder;
  auto game_dir = folder.empty() ? std::nullopt : platform::game_folder_of_replays(folder);
  out["game_dir"] = game_dir ? Json(path_text(*game_dir)) : Json(nullptr);
  auto mods = folder.empty() ? std::nullopt : app.services().mods_version_dir(folder);
  // A path that ends in a separator has an empty filename; that case is answered as null, like a
  // missing folder.
  if (mods && mods->has_filename()) {
    out["game_version_dir"] = mods->filename().string();
  } else {
    out["game_version_dir"] = nullptr;
  }
  out["candidates"] = candidates_json(candidates);
  std::optional<std::string> setup_done;
  {
    std::lock_guard lock(state->main_db.lock);
    setup_done = db::get_setting(*state->main_db.conn, "setup_done");
  }
  // True for exactly "1"; an unset or different value gives false.
  out["setup_done"] = setup_done && *setup_done == "1";
  return CommandValue(std::move(out));
}

std::optional<fs::path> marker_path() {
  auto dir = platform::data_dir();
  if (!dir.ok()) return std::nullopt;
  return dir.value() / "first-run-prepare";
}

// Null means there is no usable marker: no data folder, no readable file or text that is not
// UTF-8. A readable marker without tasks gives an empty array instead.
CommandResult first_run_prepare(Call&) {
  auto marker = marker_path();
  if (!marker) return CommandValue(Json(nullptr));
  auto read = read_whole_file(*marker);
  if (!read.ok()) return CommandValue(Json(nullptr));
  const std::string& text = *read;
  Json tasks = Json::array();
  try {
    (void)Json(text).dump();  // the JSON writer refuses text that is not valid UTF-8
  } catch (const std::exception&) {
    return CommandValue(Json(nullptr));
  }
  std::size_t start = 0;
  // The comparison includes the end, which a trailing comma reaches: "a, b," yields "a", then "b"
  // after trimming, then start is 5, equal to the size, and the empty last piece is dropped. The
  // result is ["a","b"].
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::size_t end = comma == std::string::npos ? text.size() : comma;
    std::string_view piece = trim(std::string_view(text).substr(start, end - start));
    if (!piece.empty()) tasks.push_back(std::string(piece));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return CommandValue(std::move(tasks));
}

CommandResult first_run_prepare_done(Call&) {
  std::error_code ec;
  // Removing a marker that does not exist is no error, so repeated calls are harmless. A failed
  // removal is not reported either, since ec is not looked at.
  if (auto marker = marker_path()) fs::remove(*marker, ec);
  return CommandValue(Json(nullptr));
}

}  // namespace

void register_first_run_commands(CommandTable& table) {
  table.set("detect_player", detect_player);
  table.set("first_run_prepare", first_run_prepare);
  table.set("first_run_prepare_done", first_run_prepare_done);
}

}  // namespace vantrel::app
