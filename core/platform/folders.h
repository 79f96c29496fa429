// The program's per-user folders (data, database, configuration and state folders), the game's
// replays folders inside the usual Wine, Proton, Steam and Lutris places, replay listing and the
// start-up removal of leftover ".old" files. No function here creates a folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/error.h"

namespace vantrel::platform {

namespace fs = std::filesystem;

// $HOME, else the home folder of the user's account entry. Only absolute paths count.
Result<fs::path> home_dir();
// $APPDATA, else $XDG_DATA_HOME, else $HOME/.local/share.
Result<fs::path> app_data_root();
// The program's data folder, shared with the companion mod: app_data_root()/Vantrel.
Result<fs::path> data_dir();
// The folder of "vantrel.db": $XDG_DATA_HOME/app.vantrel.desktop, else
// $HOME/.local/share/app.vantrel.desktop.
Result<fs::path> database_dir();
// database_dir()/vantrel.db
Result<fs::path> database_path();
// $XDG_CONFIG_HOME/vantrel, else $HOME/.config/vantrel.
Result<fs::path> config_dir();
// $XDG_STATE_HOME/vantrel, else $HOME/.local/state/vantrel (the log's folder).
Result<fs::path> state_dir();
// $XDG_CACHE_HOME/app.vantrel.desktop, else $HOME/.cache/app.vantrel.desktop (the web view's cache).
Result<fs::path> cache_dir();
// $USERPROFILE/Downloads, else $HOME/Downloads.
Result<fs::path> downloads_dir();

Result<fs::path> inbox_dir();              // data folder / "inbox"
Result<fs::path> recaps_dir();             // data folder / "recaps" (the rendered videos)
Result<fs::path> game_data_dir();          // data folder / "game"
Result<fs::path> default_reference_dir();  // data folder / "reference"

// The parent of a replays folder when it holds "res/packages" (the game folder); nothing otherwise.
std::optional<fs::path> game_folder_of_replays(const fs::path& replays_dir);

// The existing game replays folders, in search order: inside $WINEPREFIX, ~/.wine and each Lutris
// prefix under ~/Games (drives C to F: drive_c, then dosdevices/d: to f:), then the Steam library
// folders. The same folder is listed once.
std::vector<fs::path> default_game_dirs();

// True when the last component's extension is exactly `ext` ("a.old" yes; ".old", "a.OLD" no).
bool has_extension(const fs::path& path, std::string_view ext);

// The entries directly inside `folder` whose extension is exactly "wotreplay", in listing order.
// A folder that cannot be listed gives an empty list; unreadable entries are skipped.
std::vector<fs::path> list_replays(const fs::path& folder);

// Deletes the leftovers of an earlier update: the regular files directly inside `folder` whose name
// begins with `program_name` and whose extension is exactly "old". Subfolders are not entered and
// symbolic links are neither followed nor deleted. Returns one message per file that could not be
// deleted (and for a folder that exists but cannot be listed).
std::vector<std::string> remove_old_files(const fs::path& folder, std::string_view program_name);

}  // namespace vantrel::platform
