#include "core/recap/video_cache.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/platform/folders.h"
#include "core/util/file.h"
#include "core/util/text.h"
#include "core/util/utf8.h"

namespace vantrel::recap {

namespace fs = std::filesystem;

namespace {

bool is_video_name(std::string_view name) { return name.size() > 3 && ends_with(name, ".mp4"); }

bool has_control_byte(std::string_view name) {
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) return true;
  }
  return false;
}

// The folder's entries, each with its name as text; unreadable entries are skipped. An error
// with the system's reason when the folder cannot be opened.
template <typename Visit>
Status each_entry(const fs::path& folder, Visit visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return Error(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    visit(*it, utf8_lossy(it->path().filename().string()));
  }
  return {};
}

}  // namespace

Result<fs::path> recap_cache_dir() {
  VT_TRY(fs::path dir, platform::recaps_dir());
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

Result<fs::path> recap_cache_path(std::string_view name) {
  // A control character would reach the file name (a NUL even cut it short).
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos ||
      name.find("..") != std::string_view::npos || has_control_byte(name) || name.size() < 4 ||
      !ends_with(name, ".mp4")) {
    return Error("bad recap name");
  }
  VT_TRY(fs::path dir, recap_cache_dir());
  return dir / std::string(name);
}

std::string recap_name_from_header(const std::optional<std::string>& header) {
  if (!header || !is_header_text(*header)) return {};
  return percent_decode_name(*header);
}

Result<Json> recap_cache_list() {
  VT_TRY(fs::path dir, recap_cache_dir());
  Json videos = Json::array();
  VT_TRY_STATUS(each_entry(dir, [&](const fs::directory_entry& entry, const std::string& name) {
    if (!is_video_name(name)) return;
    std::error_code ec;
    if (!entry.is_regular_file(ec)) return;
    const std::uintmax_t size = entry.file_size(ec);
    if (ec) return;
    videos.push_back(Json{{"name", name}, {"size", static_cast<std::uint64_t>(size)}});
  }));
  return videos;
}

Result<std::vector<std::uint8_t>> recap_cache_read(std::string_view name) {
  VT_TRY(fs::path path, recap_cache_path(name));
  return read_whole_file_bytes(path, kRecapVideoLimit);
}

Status recap_cache_save(std::string_view name, std::span<const std::uint8_t> bytes) {
  VT_TRY(fs::path path, recap_cache_path(name));
  fs::path part = path;
  part.replace_extension(".part");  // ".mp4" alone has no extension: ".mp4.part"
  // A leftover of an earlier save (or a link planted under its name) goes first; the new file is
  // then created exclusively, so no link is ever written through. A folder of that name stays
  // and fails the save.
  if (::unlink(part.c_str()) != 0 && errno != ENOENT) return Error(system_reason(errno));
  VT_TRY(bool written, write_new_file(part, bytes));
  if (!written) return Error(system_reason(EEXIST));  // created again between the two calls
  if (::rename(part.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(part.c_str());
    return Error(system_reason(err));
  }
  // Only now, with the new render in place, the renders it replaces go. The prefix is the name up
  // to its last "-", with that "-" ("-" alone for a name without one).
  const std::size_t dash = name.rfind('-');
  const std::string prefix = dash == std::string_view::npos ? "-" : std::string(name.substr(0, dash + 1));
  std::vector<fs::path> replaced;
  // The video is saved: a folder that cannot be listed only keeps the older renders.
  (void)each_entry(path.parent_path(), [&](const fs::directory_entry& entry, const std::string& other) {
    if (other != name && starts_with(other, prefix)) replaced.push_back(entry.path());
  });
  // unlink, not remove: a sub-folder of such a name stays (its removal fails and is ignored).
  for (const fs::path& old : replaced) ::unlink(old.c_str());
  return {};
}

}  // namespace vantrel::recap
