/*
 * Builds the recorder package in memory and works to keep it as the one recorder file in the
 * game's mods folders. The operations on packages start from the replays folder, take its parent
 * as the game folder and look at "mods" there. find_installed_recorders tells what is present and
 * mods_version_dir where the package belongs; the checks compare the two. The calls that change
 * packages share one process-wide lock, while the lookups take none, so a lookup during an install
 * may see a state in between.
 */
#include "core/mod/recorder.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "core/gamedata/game_folder.h"
#include "core/platform/folders.h"
#include "core/platform/log.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/text.h"
#include "core/util/zip_writer.h"

namespace vantrel::mod {
namespace {

namespace fs = std::filesystem;

// One install, update or removal at a time in the process (the poller's check and a command).
std::mutex g_package_lock;

// The id and version come from the constants that also form the package's file name, so the two
// agree. They are inserted unescaped and must stay free of XML special characters.
std::string meta_xml() {
  return fmt::format(
      "<root>\n"
      "  <id>{}</id>\n"
      "  <version>{}</version>\n"
      "  <name>Vantrel Recorder</name>\n"
      "  <description>Companion of the Vantrel statistics program.</description>\n"
      "</root>\n",
      kRecorderId, kRecorderVersion);
}

std::string build_package() {
  ZipWriter zip;
  (void)zip.add("meta.xml", meta_xml());
  return zip.finish();
}

// Dot-separated runs of digits: "1.24.1.0" yes; "", "1..2", "../x", "1.2a" no.
bool is_version_text(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  char prev = '.';
  for (char c : text) {
    if (c == '.') {
      if (prev == '.') return false;
    } else if (c < '0' || c > '9') {
      return false;
    }
    prev = c;
  }
  return true;
}

// Numeric order of version texts, component by component ("1.9.0.0" < "1.22.0.0").
bool version_less(std::string_view a, std::string_view b) {
  auto next = [](std::string_view& s) {
    std::size_t dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    while (part.size() > 1 && part.front() == '0') part.remove_prefix(1);
    return part;
  };
  while (!a.empty() || !b.empty()) {
    std::string_view pa = next(a), pb = next(b);
    // With leading zeros gone, the longer run of digits is the larger number, so nothing is
    // converted and nothing can overflow: "9" against "22" is decided by length. A text that has
    // run out gives an empty part, so "1.2" sorts before "1.2.0".
    if (pa.size() != pb.size()) return pa.size() < pb.size();
    if (pa != pb) return pa < pb;
  }
  return false;
}

// The game folder as the parent of the replays folder (a trailing separator ignored).
std::optional<fs::path> parent_of_replays(const fs::path& replay_dir) {
  fs::path dir = replay_dir;
  // A path ending in a separator has no file name, so "G/replays/" first becomes "G/replays" and
  // then gives "G". A bare root or a lone "replays" has no usable parent and gives nothing.
  if (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
  if (!dir.has_relative_path()) return std::nullopt;
  fs::path parent = dir.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

// symlink_status looks at the entry itself, so even a link to a folder counts as a file here. An
// entry whose status can't be read is left out.
bool is_listed(const fs::directory_entry& entry) {
  std::error_code ec;
  const fs::file_status st = entry.symlink_status(ec);
  if (ec || fs::is_directory(st)) return false;
  return is_recorder_package_name(entry.path().filename().string());
}

// The caller must hold g_package_lock. The new package is written before the other copies are
// deleted, so a failed write leaves those in place.
Result<fs::path> install_locked(const fs::path& replay_dir) {
  if (!platform::game_folder_of_replays(replay_dir)) return Error("Can't find the game folder from the replays path");
  auto dir = mods_version_dir(replay_dir);
  if (!dir) return Error("Can't find the game's client version or a version folder under mods");
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return make_error("Can't create {}: {}", dir->string(), ec.message());
  if (!fs::is_directory(*dir, ec)) return make_error("Can't create {}: not a folder", dir->string());
  const fs::path target = *dir / recorder_package_name();
  if (auto st = write_file_replacing(target, recorder_package()); !st.ok()) {
    return make_error("Can't write {}: {}", target.string(), st.error().message());
  }
  // Another copy left behind would make every check reinstall.
  for (const fs::path& other : find_installed_recorders(replay_dir)) {
    // A failed deletion is passed over: the new package is in place and its path is still
    // answered.
    if (other != target) fs::remove(other, ec);
  }
  return target;
}

}  // namespace

std::string recorder_package_name() { return fmt::format("{}_{}.wotmod", kRecorderId, kRecorderVersion); }

const std::string& recorder_package() {
  // Built on first use and then shared; the language runs this initialisation once even with
  // several threads.
  static const std::string bytes = build_package();
  return bytes;
}

bool is_recorder_package_name(std::string_view name) {
  static constexpr std::string_view kPrefix = "vantrel.recorder_";
  static constexpr std::string_view kSuffix = ".wotmod";
  if (name.size() < kPrefix.size() + kSuffix.size()) return false;
  const std::string lower = to_lower_ascii(name);
  // Only the two ends are compared, so packages of earlier and later versions match as well.
  return starts_with(lower, kPrefix) && ends_with(lower, kSuffix);
}

std::vector<fs::path> find_installed_recorders(const fs::path& replay_dir) {
  std::vector<fs::path> found;
  auto game = parent_of_replays(replay_dir);
  if (!game) return found;
  const fs::path mods = *game / "mods";
  std::error_code ec;
  std::vector<fs::path> folders;
  // The error-code forms keep a missing or unreadable folder from throwing: the loop ends and what
  // was found so far is kept.
  for (fs::directory_iterator it(mods, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_listed(*it)) {
      found.push_back(it->path());
    } else {
      std::error_code e2;
      // A link to a folder is not followed.
      if (it->symlink_status(e2).type() == fs::file_type::directory) folders.push_back(it->path());
    }
  }
  for (const fs::path& folder : folders) {
    std::error_code e3;
    for (fs::directory_iterator it(folder, e3), end; !e3 && it != end; it.increment(e3)) {
      if (is_listed(*it)) found.push_back(it->path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<fs::path> mods_version_dir(const fs::path& replay_dir) {
  auto game = parent_of_replays(replay_dir);
  if (!game) return std::nullopt;
  const fs::path mods = *game / "mods";
  // The version text becomes a folder name, so it must pass is_version_text, which refuses forms
  // such as "../x".
  if (auto version = gamedata::read_client_version(*game); version && is_version_text(*version)) {
    return mods / *version;
  }
  std::optional<std::string> best;
  std::error_code ec;
  for (fs::directory_iterator it(mods, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code e2;
    if (!is_version_text(name) || !it->is_directory(e2)) continue;
    if (!best || version_less(*best, name)) best = name;
  }
  if (!best) return std::nullopt;
  return mods / *best;
}

bool is_current_recorder(const fs::path& path) {
  std::error_code ec;
  if (path.filename() != recorder_package_name() || !fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  auto bytes = read_whole_file(path);
  return bytes.ok() && *bytes == recorder_package();
}

bool recorder_is_current(const fs::path& replay_dir) {
  const auto installed = find_installed_recorders(replay_dir);
  if (installed.size() != 1) return false;
  auto dir = mods_version_dir(replay_dir);
  // Comparing the path catches a correct package that sits in the folder of another client
  // version.
  return dir && installed.front() == *dir / recorder_package_name() && is_current_recorder(installed.front());
}

Result<fs::path> install_recorder(const fs::path& replay_dir) {
  std::lock_guard lock(g_package_lock);
  return install_locked(replay_dir);
}

std::optional<fs::path> update_recorder(const fs::path& replay_dir, bool install_allowed) {
  // The check and the write share one lock, so no other install or removal in the process can fall
  // between them. install_locked is called rather than install_recorder because a std::mutex can't
  // be locked twice by the same thread.
  std::lock_guard lock(g_package_lock);
  const auto installed = find_installed_recorders(replay_dir);
  if (installed.empty() && !install_allowed) return std::nullopt;
  auto dir = mods_version_dir(replay_dir);
  if (!dir) return std::nullopt;
  if (installed.size() == 1 && installed.front() == *dir / recorder_package_name() &&
      is_current_recorder(installed.front())) {
    return std::nullopt;
  }
  auto written = install_locked(replay_dir);
  if (!written.ok()) {
    // The update runs in the background: its failure goes to the log.
    platform::log_warning("mod update", written.error().to_string());
    return std::nullopt;
  }
  return std::move(written).value();
}

Status remove_recorders(const fs::path& replay_dir) {
  std::lock_guard lock(g_package_lock);
  for (const fs::path& file : find_installed_recorders(replay_dir)) {
    std::error_code ec;
    fs::remove(file, ec);
    // Deleting stops at the first failure, so later files in the sorted list stay until the next
    // call. A file that is already gone is no error.
    if (ec) return make_error("Can't delete {}: {}", file.string(), ec.message());
  }
  return {};
}

Status write_recorder_prefs(const fs::path& data_dir, bool notify) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return make_error("Can't create {}: {}", data_dir.string(), ec.message());
  const fs::path file = data_dir / "recorder.json";
  if (auto st = write_file_replacing(file, Json{{"notify", notify}}.dump()); !st.ok()) {
    return make_error("Can't write {}: {}", file.string(), st.error().message());
  }
  return {};
}

}  // namespace vantrel::mod
