/*
 * Works out where the program's and the game's folders are, and lists or removes files in them.
 * The program's folders are built from environment variables, with home_dir as the last resort,
 * and a failure there is passed up as an Error. The searches instead treat a folder that cannot be
 * read as having nothing to offer, using the error_code forms of the filesystem calls so that they
 * do not throw. Paths are worked out anew on each call, so a changed environment takes effect at
 * once.
 */
#include "core/platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace vantrel::platform {

namespace {

// An environment variable holding an absolute path; nothing for unset, empty or relative values.
std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// Only joins the name to the data folder; whether the result exists is not checked.
Result<fs::path> data_sub(const char* name) {
  VT_TRY(fs::path base, data_dir());
  return base / name;
}

// Follows symbolic links, and any error, such as a missing path or no permission, counts as false.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The drives of one Wine prefix, C first.
std::vector<fs::path> prefix_drives(const fs::path& prefix) {
  std::vector<fs::path> out;
  out.push_back(prefix / "drive_c");
  // Under "dosdevices" Wine keeps a link for each drive letter; letters that are not set up are
  // dropped later by the is_dir check.
  for (const char* d : {"d:", "e:", "f:"}) out.push_back(prefix / "dosdevices" / d);
  return out;
}

}  // namespace

Result<fs::path> home_dir() {
  if (auto h = env_path("HOME")) return *h;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 for "no fixed limit", hence the fallback size. The strings in `pw` point
  // into this buffer, so the path is copied out before the function returns.
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry; only a null `found` tells that case
  // apart.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      fs::path(found->pw_dir).is_absolute()) {
    return fs::path(found->pw_dir);
  }
  return Error("no home folder: HOME is not set and the user has no home folder");
}

Result<fs::path> app_data_root() {
  // APPDATA affects the data folder but not database_dir. With APPDATA=/a and XDG_DATA_HOME=/b the
  // data is in /a/Vantrel and the database in /b/app.vantrel.desktop.
  if (auto p = env_path("APPDATA")) return *p;
  if (auto p = env_path("XDG_DATA_HOME")) return *p;
  VT_TRY(fs::path home, home_dir());
  return home / ".local" / "share";
}

Result<fs::path> data_dir() {
  VT_TRY(fs::path root, app_data_root());
  return root / "Vantrel";
}

Result<fs::path> database_dir() {
  if (auto p = env_path("XDG_DATA_HOME")) return *p / "app.vantrel.desktop";
  VT_TRY(fs::path home, home_dir());
  return home / ".local" / "share" / "app.vantrel.desktop";
}

Result<fs::path> database_path() {
  VT_TRY(fs::path dir, database_dir());
  return dir / "vantrel.db";
}

Result<fs::path> config_dir() {
  if (auto p = env_path("XDG_CONFIG_HOME")) return *p / "vantrel";
  VT_TRY(fs::path home, home_dir());
  return home / ".config" / "vantrel";
}

Result<fs::path> state_dir() {
  if (auto p = env_path("XDG_STATE_HOME")) return *p / "vantrel";
  VT_TRY(fs::path home, home_dir());
  return home / ".local" / "state" / "vantrel";
}

Result<fs::path> cache_dir() {
  if (auto p = env_path("XDG_CACHE_HOME")) return *p / "app.vantrel.desktop";
  VT_TRY(fs::path home, home_dir());
  return home / ".cache" / "app.vantrel.desktop";
}

Result<fs::path> downloads_dir() {
  if (auto p = env_path("USERPROFILE")) return *p / "Downloads";
  VT_TRY(fs::path home, home_dir());
  return home / "Downloads";
}

Result<fs::path> inbox_dir() { return data_sub("inbox"); }
Result<fs::path> recaps_dir() { return data_sub("recaps"); }
Result<fs::path> game_data_dir() { return data_sub("game"); }
Result<fs::path> default_reference_dir() { return data_sub("reference"); }

std::optional<fs::path> game_folder_of_replays(const fs::path& replays_dir) {
  fs::path p = replays_dir;
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();  // a trailing "/"
  // Refuses a bare relative name, which has no parent, and the root folder, whose parent is
  // itself.
  if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
  fs::path game = p.parent_path();
  if (!is_dir(game / "res" / "packages")) return std::nullopt;
  return game;
}

std::vector<fs::path> default_game_dirs() {
  static const char* const kBases[] = {
      "Games/World_of_Tanks_EU",
      "Games/World_of_Tanks",
      "Program Files (x86)/World_of_Tanks_EU",
      "Program Files/World_of_Tanks_EU",
      "Wargaming.net/World_of_Tanks_EU",
      "World_of_Tanks_EU",
      "World_of_Tanks",
      "Program Files (x86)/Steam/steamapps/common/World of Tanks",
  };
  std::vector<fs::path> prefixes;
  if (auto p = env_path("WINEPREFIX")) prefixes.push_back(*p);
  // Without a home folder the search still goes on with WINEPREFIX alone.
  auto home = home_dir();
  if (home.ok()) {
    prefixes.push_back(*home / ".wine");
    // Lutris keeps one prefix per game under ~/Games.
    std::vector<fs::path> lutris;
    std::error_code ec;
    // A missing Games folder sets `ec` and the loop does not run; an error part way ends it and
    // keeps the prefixes found so far.
    for (fs::directory_iterator it(*home / "Games", ec), end; !ec && it != end; it.increment(ec)) {
      if (is_dir(it->path() / "drive_c")) lutris.push_back(it->path());
    }
    // Directory order is unspecified, so sorting keeps the search order the same from run to run.
    std::sort(lutris.begin(), lutris.end());
    prefixes.insert(prefixes.end(), lutris.begin(), lutris.end());
  }

  std::vector<fs::path> out;
  std::vector<fs::path> seen;  // canonical forms, so a folder reached twice is listed once
  // Compares canonical paths but returns the path as it was first reached. If WINEPREFIX names
  // ~/.wine, the second visit finds the same canonical folders and adds nothing. When no canonical
  // form can be had, the plain path is compared.
  auto keep = [&](const fs::path& candidate) {
    if (!is_dir(candidate)) return;
    std::error_code ec;
    fs::path canon = fs::canonical(candidate, ec);
    if (ec) canon = candidate;
    if (std::find(seen.begin(), seen.end(), canon) != seen.end()) return;
    seen.push_back(canon);
    out.push_back(candidate);
  };
  for (const auto& prefix : prefixes) {
    for (const auto& drive : prefix_drives(prefix)) {
      for (const char* base : kBases) keep(drive / base / "replays");
    }
  }
  if (home.ok()) {
    // Steam for Linux runs the game through Proton straight from its own library folder.
    for (const fs::path& steam : {*home / ".steam" / "steam", *home / ".local" / "share" / "Steam",
                                  *home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam"}) {
      keep(steam / "steamapps" / "common" / "World of Tanks" / "replays");
    }
  }
  return out;
}

bool has_extension(const fs::path& path, std::string_view ext) {
  const std::string name = path.filename().string();
  // Without this test the last dot of ".." would count as the start of an empty extension.
  if (name == "..") return false;
  const auto dot = name.rfind('.');
  // A dot at position 0 marks a hidden file, not an extension. Only the last dot counts, so
  // "a.old.bak" has the extension "bak".
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(name).substr(dot + 1) == ext;
}

std::vector<fs::path> list_replays(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // The name alone decides; the entry's type is not looked at.
    if (has_extension(it->path(), "wotreplay")) out.push_back(it->path());
  }
  return out;
}

std::vector<std::string> remove_old_files(const fs::path& folder, std::string_view program_name) {
  std::vector<std::string> failures;
  // Every name starts with the empty string, so an empty program name would match every ".old"
  // file in the folder.
  if (program_name.empty()) return failures;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(program_name) || !has_extension(it->path(), "old")) continue;
    std::error_code sec;
    // symlink_status describes the link itself, so a link to a regular file is not taken for one.
    const fs::file_status st = it->symlink_status(sec);
    // A link is never followed nor deleted, and a folder is never entered.
    if (sec || !fs::is_regular_file(st)) continue;
    std::error_code rec;
    // remove returns false without an error when the file is already gone, which is not reported
    // as a failure.
    if (!fs::remove(it->path(), rec) && rec) {
      failures.push_back(fmt::format("cannot delete {}: {}", it->path().string(), rec.message()));
    }
  }
  // `ec` holds an error from opening the folder or from moving to the next entry. A folder that
  // does not exist has nothing to clean up, so it gives no message.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    failures.push_back(fmt::format("cannot list {}: {}", folder.string(), ec.message()));
  }
  return failures;
}

}  // namespace vantrel::platform
