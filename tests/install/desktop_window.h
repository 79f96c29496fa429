// The program run as its own process on the test's X server, as the desktop starts it: its
// process, its top-level window found by its process id, and what a window manager would send it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Last: Xlib's macros (None, Status, True, ...) would clash with the headers above.
#include <X11/Xlib.h>

namespace vantrel::testing {

// Started with a fresh home of its own (its XDG folders inside it), its output written to `log`;
// killed at the end if still running. `extra_env` is added to the environment.
class RunningProgram {
 public:
  RunningProgram(const std::string& exec, const std::filesystem::path& home, const std::filesystem::path& log,
                 const std::vector<std::string>& extra_env = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The exit code once it ended within `timeout`, else nullopt.
  std::optional<int> wait_for_exit(std::chrono::seconds timeout);

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int exit_code_ = -1;
};

std::optional<unsigned long> cardinal(Display* d, Window w, const char* name);
// The program's mapped top-level window, found by the process id it carries; 0 when none.
Window program_window(Display* d, pid_t pid);
// Waits up to `timeout` for it while the program runs.
Window wait_for_window(Display* d, RunningProgram& program, std::chrono::seconds timeout);
// The window manager's close request (WM_DELETE_WINDOW).
void close_window(Display* d, Window w);

std::string read_log(const std::filesystem::path& p);

}  // namespace vantrel::testing
