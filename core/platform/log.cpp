/*
 * Writes warnings to GLib's structured log and to the program's own size-limited file. log_warning
 * first passes the topic and message through log_safe_text, then sends the result both ways. Once
 * install_log_writer has run, write_log steers this program's messages to the journal and leaves
 * those of other libraries to GLib's default writer. Trouble with the log file is ignored
 * silently, so logging does not disturb the caller.
 */
#include "core/platform/log.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <system_error>

#include "core/platform/folders.h"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDomain = "vantrel";

bool ends_url(char c) { return c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`'; }

// Drops "?..." up to the end of each http(s) URL in `text`.
void drop_url_queries(std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t start = text.find("://", at);
    if (start == std::string::npos) break;
    // The scheme is checked backwards from "://"; other schemes are stepped over unchanged.
    const bool http = (start >= 4 && text.compare(start - 4, 4, "http") == 0) ||
                      (start >= 5 && text.compare(start - 5, 5, "https") == 0);
    std::size_t end = start + 3;
    while (end < text.size() && !ends_url(text[end])) ++end;
    if (http) {
      // A fragment is cut like a query, from whichever of "?" and "#" comes first.
      std::size_t query = text.find_first_of("?#", start);
      if (query != std::string::npos && query < end) {
        text.erase(query, end - query);
        // The text has become shorter, so the old end would skip text that has not been searched
        // yet.
        end = query;
      }
    }
    at = end;
  }
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // An empty pattern matches at every position, so the loop would never end.
  if (what.empty()) return;
  // Searching resumes after the inserted text; otherwise replacing "*" with "***" would find its
  // own output forever.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The log's folder, private to the user like the program's other folders: made with mode 0700,
// and an existing one of this user's that others may enter narrowed to it.
void make_private_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  // Giving the mode to mkdir means a new folder is never open to others, even briefly. Only an
  // already existing path goes on to the checks below.
  if (::mkdir(folder.c_str(), 0700) == 0 || errno != EEXIST) return;
  struct stat st {};
  // lstat does not follow a link, so a link in the folder's place is left alone, as is another
  // user's folder.
  if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    (void)::chmod(folder.c_str(), 0700);
}

int open_log(const fs::path& path) {
  // O_APPEND puts each write at the current end of the file, and O_NOFOLLOW makes the open fail if
  // the log's name is a symbolic link. The mode applies only when the file is created.
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Appends one line, first moving a file that the line would take past the limit to "<name>.1".
void append_line(const std::string& line) {
  static std::mutex lock;
  // Held over the size check, the rename and the write, so that threads cannot rotate the file
  // twice or mix their lines.
  std::lock_guard hold(lock);
  const fs::path path = log_file_path();
  if (path.empty()) return;
  make_private_folder(path.parent_path());
  int fd = open_log(path);
  if (fd < 0) return;
  struct stat st {};
  // An empty file is not moved aside, so a single line longer than the limit is still written.
  if (::fstat(fd, &st) == 0 && st.st_size > 0 &&
      static_cast<std::uintmax_t>(st.st_size) + line.size() > kLogFileLimit) {
    ::close(fd);
    fs::path older = path;
    older += ".1";
    // Replaces an earlier ".1", so at most one older file is kept. The log is then opened again,
    // since the old descriptor belonged to the renamed file.
    if (::rename(path.c_str(), older.c_str()) != 0) return;
    fd = open_log(path);
    if (fd < 0) return;
  }
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    // write may take only part of the line or be interrupted by a signal; the loop sends the rest.
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize n_fields, gpointer data) {
  for (gsize i = 0; i < n_fields; ++i) {
    if (std::string_view(fields[i].key) != "GLIB_DOMAIN" || !fields[i].value) continue;
    const char* domain = static_cast<const char*>(fields[i].value);
    // A negative length means a null-terminated string in GLib, so the value can be compared as
    // text only then.
    if (fields[i].length < 0 && std::string_view(domain) == kDomain) {
      // Where there is no journal the file alone holds the line.
      (void)g_log_writer_journald(level, fields, n_fields, data);
      return G_LOG_WRITER_HANDLED;
    }
  }
  return g_log_writer_default(level, fields, n_fields, data);
}

}  // namespace

std::string log_safe_text(std::string_view message, std::initializer_list<std::string_view> secrets) {
  std::string text(message);
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  // Secrets are replaced before the text is shortened; a secret cut in half would no longer match
  // and its first part would stay.
  for (std::string_view secret : secrets) replace_all(text, secret, "***");
  drop_url_queries(text);
  if (text.size() > kLogMessageLimit) {
    // UTF-8 continuation bytes have the top bits 10. If the limit falls on the second byte of a
    // two-byte character, the cut moves back one byte and drops the whole character.
    std::size_t cut = kLogMessageLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    text.resize(cut);
  }
  return text;
}

void log_warning(std::string_view topic, std::string_view message, std::initializer_list<std::string_view> secrets) {
  const std::string topic_text = log_safe_text(topic, secrets);
  const std::string text = topic_text + ": " + log_safe_text(message, secrets);
  // The fields only point at the two strings, which therefore have to live until the call returns.
  // Priority 4 is the syslog level for warnings.
  const GLogField fields[] = {
      {"GLIB_DOMAIN", kDomain, -1},
      {"PRIORITY", "4", -1},
      {"MESSAGE", text.c_str(), -1},
      {"VANTREL_TOPIC", topic_text.c_str(), -1},
  };
  g_log_structured_array(G_LOG_LEVEL_WARNING, fields, G_N_ELEMENTS(fields));
  append_line(utc_stamp() + " WARNING " + text + "\n");
}

// An empty path means there is no state folder; append_line then writes nothing.
fs::path log_file_path() {
  auto dir = state_dir();
  if (!dir.ok()) return {};
  return dir.value() / "vantrel.log";
}

void install_log_writer() {
  static std::once_flag once;
  // GLib allows the writer function to be set only once per program, so repeated calls must do
  // nothing.
  std::call_once(once, [] { g_log_set_writer_func(write_log, nullptr, nullptr); });
}

}  // namespace vantrel::platform
