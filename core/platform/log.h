// The program's log: each line goes to GLib's structured log (domain "vantrel", which reaches the
// journal) and to a small rotating file, state_dir()/"vantrel.log" (at most two files of 1 MiB:
// "vantrel.log" and the older "vantrel.log.1"). Writes only those two files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vantrel::platform {

inline constexpr std::uintmax_t kLogFileLimit = 1u << 20;
inline constexpr std::size_t kLogMessageLimit = 4096;

// The text that goes to the log for a message: line breaks become spaces, the query part of every
// http(s) URL is dropped (keys travel there), each non-empty text of `secrets` is replaced by "***",
// and the result is cut to kLogMessageLimit bytes.
std::string log_safe_text(std::string_view message, std::initializer_list<std::string_view> secrets = {});

// Logs a failure: `topic` says what failed ("auto-import", "start-up: open database"), `message`
// its cause, which passes through log_safe_text first. Never fails; a log that cannot be written
// is skipped.
void log_warning(std::string_view topic, std::string_view message,
                 std::initializer_list<std::string_view> secrets = {});

// The log file's path (state_dir()/"vantrel.log"); empty when no home folder is known.
std::filesystem::path log_file_path();

// Sends the lines of domain "vantrel" to the journal only, not to stderr (where vantrel-invoke writes
// its answers and events); other domains keep GLib's default writer. Each program calls it once at
// start.
void install_log_writer();

}  // namespace vantrel::platform
