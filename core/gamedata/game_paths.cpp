/*
 * Handles game paths mostly as text: folding them to lookup keys, refusing unsuitable paths and
 * names, quoting and comparing them. Only the loose file reader touches the disk. Both "/" and "\"
 * count as separators, whatever the platform, because game paths may use either.
 */
#include "core/gamedata/game_paths.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <vector>

#include "core/util/file.h"

namespace vantrel::gamedata {
namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is stored without a trailing separator. Empty
  // parts are dropped: "a//b\c/" gives a, b and c.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool has_drive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

}  // namespace

std::string game_path_key(std::string_view path) {
  std::string key(path);
  for (auto& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (c == '\\') c = '/';
  }
  return key;
}

Status check_game_path(std::string_view path) {
  // Joining an absolute path to a folder discards the folder, so a leading separator or drive is
  // refused. "C:x" counts as a drive path too.
  bool bad = (!path.empty() && (path.front() == '/' || path.front() == '\\')) || has_drive(path);
  for (auto part : components(path)) {
    // Whole parts are compared, so "a..b/c" passes while "a/../b" is refused.
    if (part == "..") bad = true;
  }
  if (bad) return make_error("bad game path {}", path);
  return {};
}

bool is_plain_map_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // A zero byte is refused as well, since calls that take C strings would end the name there.
  return name.find_first_of("/\\:") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Status check_map_name(std::string_view name) {
  if (!is_plain_map_name(name)) return make_error("bad map name {}", name);
  return {};
}

std::string_view file_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // "a.tar.gz" gives "gz"; ".png" and "a." both give an empty extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  return file_name.substr(dot + 1);
}

Result<std::optional<std::string>> read_loose_game_file(const std::filesystem::path& game_folder,
                                                        std::string_view game_path) {
  // Only the separators change; letter case is kept, so it matters on a case-sensitive file
  // system, unlike in the lookup key.
  std::string relative(game_path);
  for (auto& c : relative) {
    if (c == '\\') c = '/';
  }
  const std::filesystem::path file = game_folder / "res" / relative;
  std::error_code ec;
  // The error code is dropped: a missing file, a folder or a failed status query all mean no loose
  // copy.
  if (!std::filesystem::is_regular_file(file, ec)) return std::optional<std::string>();
  VT_TRY(auto bytes, read_whole_file(file, kMaxLooseGameFileBytes));
  return std::optional<std::string>(std::move(bytes));
}

std::string quoted_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the control character
    // test below; unsigned, they are copied unchanged and UTF-8 names stay readable.
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (b < 0x20 || b == 0x7f) out += fmt::format("\\u{{{:x}}}", b);
        else out += c;
    }
  }
  out += '"';
  return out;
}

bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto parts = [](const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
      // A trailing separator yields an empty part and "." adds nothing, so "a/b/" equals "a/./b".
      // The disk is not asked: links and ".." are not resolved, and letter case counts.
      if (!part.empty() && part != ".") out.push_back(part.string());
    }
    return out;
  };
  return a.is_absolute() == b.is_absolute() && parts(a) == parts(b);
}

}  // namespace vantrel::gamedata
