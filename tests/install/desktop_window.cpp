/*
 * Runs the program as a child process in an environment built for it and handles its window
 * through Xlib. The constructor spawns the child and `running` collects its exit status, which the
 * system gives out just once, so it is kept and both `wait_for_exit` and the destructor go through
 * `running`. Window and process are matched by the `_NET_WM_PID` property, which `wait_for_window`
 * polls for; `close_window` then lets the program end by itself.
 */
#include "tests/install/desktop_window.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "tests/shell/display.h"
#include "tests/support/temp_dir.h"

#include <X11/Xatom.h>

namespace vantrel::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

RunningProgram::RunningProgram(const std::string& exec, const fs::path& home, const fs::path& log,
                               const std::vector<std::string>& extra_env) {
  // Built from nothing, not inherited, so the theme or session bus of whoever runs the tests does
  // not leak in. DISPLAY must be set.
  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      "HOME=" + home.string(),
      "XDG_DATA_HOME=" + (home / ".local/share").string(),
      "XDG_CONFIG_HOME=" + (home / ".config").string(),
      "XDG_CACHE_HOME=" + (home / ".cache").string(),
      "XDG_STATE_HOME=" + (home / ".local/state").string(),
      "APPDATA=" + (home / "appdata").string(),
      "USERPROFILE=" + home.string(),
      std::string("DISPLAY=") + std::getenv("DISPLAY"),
      "GDK_BACKEND=x11",
      "NO_AT_BRIDGE=1",
      "LANG=C.UTF-8",
  };
  if (const char* painting = std::getenv(kCpuPaintingVariable)) {
    env.push_back(std::string(kCpuPaintingVariable) + "=" + painting);
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  // The pointers refer into `env`, which must not change from here until the spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending keeps the output of earlier starts that share the log. Stderr is copied from this
  // descriptor, so the dup2 has to follow.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
  char* argv[] = {const_cast<char*>(exec.c_str()), nullptr};
  // With -1, `running` is false from the start and `wait_for_exit` gives -1 at once.
  if (posix_spawnp(&pid_, exec.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

RunningProgram::~RunningProgram() {
  // Asking first collects a child that has already ended, so the signal cannot hit a process that
  // reuses its id.
  if (running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool RunningProgram::running() {
  if (pid_ <= 0 || ended_) return false;
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child lives. An end by signal is kept as -1.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    ended_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return !ended_;
}

std::optional<int> RunningProgram::wait_for_exit(std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  // Asks once more, so an exit during the last sleep still counts.
  if (running()) return std::nullopt;
  return exit_code_;
}

std::optional<unsigned long> cardinal(Display* d, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::optional<unsigned long> value;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data && count == 1) {
    // Xlib hands out 32-bit properties as an array of long, 8 bytes each on 64-bit Linux, hence
    // the cast to unsigned long.
    value = reinterpret_cast<unsigned long*>(data)[0];
  }
  if (data) XFree(data);
  return value;
}

// The program's mapped top-level window, found by the process id it carries.
Window program_window(Display* d, pid_t pid) {
  Window root_return, parent, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
    // A window without the property gives an empty optional, which equals no process id.
    if (cardinal(d, children[i], "_NET_WM_PID") == static_cast<unsigned long>(pid)) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

Window wait_for_window(Display* d, RunningProgram& program, std::chrono::seconds timeout) {
  Window window = 0;
  for (auto deadline = std::chrono::steady_clock::now() + timeout;
       !window && program.running() && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(200ms)) {
    window = program_window(d, program.pid());
  }
  return window;
}

void close_window(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window.
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
}

std::string read_log(const fs::path& p) {
  std::error_code ec;
  // A log not yet written reads as empty, so failure messages can quote it at any time.
  return fs::exists(p, ec) ? read_file(p) : "";
}

}  // namespace vantrel::testing
