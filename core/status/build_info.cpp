/*
 * Reads the system's name, version and kernel release from os-release files and uname, joins such
 * values into one line of text, and builds a JSON record from two queries on the battles table.
 * read_windows_value supplies the system's own paths and release to read_windows_value_from, which
 * does the parsing. join_windows_version and build_info work on texts their caller passes in and
 * call neither reader. A failed read or query ends as an empty text or a zero count, not as an
 * error.
 */
#include "core/status/build_info.h"

#include <sys/utsname.h>

#include <charconv>
#include <fstream>
#include <optional>

#include "core/util/utf8.h"

namespace vantrel::status {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

// The result is a view into the argument, so that text must outlive it. The early return covers
// empty or all-blank text, where substr at npos would throw.
std::string_view strip(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// One os-release value: KEY=value, the value unquoted ("…" or '…', with \-escapes inside double
// quotes). A line that is not of that form is skipped; a quote left open gives nothing.
std::optional<std::string> os_release_value(std::istream& in, std::string_view key) {
  std::string line;
  // The file is a few hundred bytes; a garbled one is not read past this.
  std::size_t read = 0;
  while (read < 64 * 1024 && std::getline(in, line)) {
    read += line.size() + 1;
    std::string_view l = strip(line);
    if (l.empty() || l.front() == '#') continue;
    // The text before "=" must equal the key exactly, so PRETTY_NAME is not taken for NAME. The
    // first line that matches decides: a malformed value there returns at once, and later lines
    // are not tried.
    const auto eq = l.find('=');
    if (eq == std::string_view::npos || l.substr(0, eq) != key) continue;
    std::string_view raw = l.substr(eq + 1);
    if (raw.empty()) return std::string();
    const char q = raw.front();
    if (q != '"' && q != '\'') {
      // Unquoted, these characters would have a meaning to a shell, so a value such as Some Name
      // without quotes is refused rather than cut at the blank.
      if (raw.find_first_of("\"'`$\\ ") != std::string_view::npos) return std::nullopt;
      return std::string(raw);
    }
    std::string out;
    for (std::size_t i = 1; i < raw.size(); ++i) {
      const char c = raw[i];
      // The closing quote must be the last character. For "22.04" in quotes, raw has 7 characters
      // and the quote is met at i = 6, so 6 + 1 == 7 and the value is taken.
      if (c == q) return i + 1 == raw.size() ? std::optional<std::string>(out) : std::nullopt;
      // The character after the backslash is taken as it stands: an escaped quote does not end the
      // value, and \n gives the letter n.
      if (q == '"' && c == '\\' && i + 1 < raw.size()) {
        out += raw[++i];
        continue;
      }
      out += c;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::string kernel_release() {
  utsname u{};
  if (uname(&u) != 0) return {};
  return u.release;
}

// A build number: decimal digits only, one leading "+" allowed, at most 4294967295.
std::optional<std::uint32_t> parse_build(std::string_view text) {
  // from_chars accepts no leading "+", so it is removed here; a "+" alone then counts as empty.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string read_windows_value_from(std::string_view name, const std::vector<std::filesystem::path>& os_release,
                                    std::string_view release) {
  if (name == "CurrentBuild") return utf8_lossy(strip(release));
  std::string_view key;
  if (name == "ProductName") {
    key = "NAME";
  } else if (name == "DisplayVersion") {
    key = "VERSION_ID";
  } else {
    return {};
  }
  for (const auto& path : os_release) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    // The first file that opens settles the answer, even when it lacks the key; the next path is
    // only for a file that cannot be opened.
    return utf8_lossy(strip(os_release_value(in, key).value_or("")));
  }
  return {};
}

std::string read_windows_value(std::string_view name) {
  static const std::vector<std::filesystem::path> kFiles{"/etc/os-release", "/usr/lib/os-release"};
  return read_windows_value_from(name, kFiles, name == "CurrentBuild" ? kernel_release() : std::string());
}

std::string name_windows_version(std::string_view product) {
  constexpr std::string_view from = "Windows 10";
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const auto hit = product.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(product.substr(pos, hit - pos)).append("Windows 11");
    // The search goes on behind the hit in the source text, so replaced text is never scanned
    // again.
    pos = hit + from.size();
  }
  out.append(product.substr(pos));
  return out;
}

std::string join_windows_version(std::string_view product, std::string_view display, std::string_view build) {
  const auto number = parse_build(build);
  // A build that is no plain number, such as "6.8.0", leaves the product name alone but is still
  // printed. "Windows 10 Pro", "23H2" and "22631" give "Windows 11 Pro 23H2 (build 22631)".
  const std::string name = number && *number > 21999 ? name_windows_version(product) : std::string(product);
  std::string joined = name;
  joined.append(" ").append(display).append(" (build ").append(build).append(")");
  return std::string(strip(joined));
}

Json build_info(db::Connection& conn, std::string_view version, std::string_view edition, std::string_view windows) {
  std::string client;
  if (auto stmt = conn.prepare("SELECT client_version FROM battles ORDER BY ts DESC LIMIT 1"); stmt.ok()) {
    auto row = (*stmt)->step();
    // Only the newest battle is asked: when its client version is not text, the field stays empty
    // and no older battle is tried.
    if (row.ok() && *row && (*stmt)->column_type(0) == SQLITE_TEXT) client = (*stmt)->column_text(0);
  }
  std::int64_t battles = 0;
  if (auto stmt = conn.prepare("SELECT count(*) FROM battles"); stmt.ok()) {
    auto row = (*stmt)->step();
    if (row.ok() && *row && (*stmt)->column_type(0) == SQLITE_INTEGER) battles = (*stmt)->column_i64(0);
  }
  Json out = Json::object();
  out["battles"] = battles;
  out["edition"] = std::string(edition);
  out["game_client"] = std::move(client);
  out["recent_errors"] = Json::array();
  out["version"] = std::string(version);
  out["windows"] = std::string(windows);
  return out;
}

}  // namespace vantrel::status
