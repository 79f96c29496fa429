#include "tests/shell/display.h"

#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace vantrel::testing {

namespace {

pid_t g_xvfb = 0;

void stop_xvfb() {
  if (g_xvfb > 0) {
    kill(g_xvfb, SIGTERM);
    waitpid(g_xvfb, nullptr, 0);
    g_xvfb = 0;
  }
}

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

// Starts Xvfb on a free display number (it writes the number to the pipe) and points DISPLAY at it.
std::optional<std::string> start_xvfb() {
  std::string xvfb = find_program("Xvfb");
  if (xvfb.empty()) return "Xvfb is not installed";
  int fds[2];
  if (pipe(fds) != 0) return "cannot create a pipe for Xvfb";
  std::string fd_text = std::to_string(fds[1]);
  const char* argv[] = {xvfb.c_str(), "-displayfd", fd_text.c_str(), "-screen", "0", "1600x1000x24",
                        "-nolisten", "tcp", "-noreset", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, xvfb.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return "cannot start Xvfb";
  }
  g_xvfb = pid;
  std::atexit(stop_xvfb);
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty()) {
    stop_xvfb();
    return "Xvfb did not report a display";
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return std::nullopt;
}

std::optional<std::string> open_display() {
  // A display handed down by a parent test process is used as it is; otherwise a private server,
  // so that no window appears on the developer's desktop.
  const char* inherited = std::getenv("VANTREL_TEST_DISPLAY");
  if (inherited && *inherited) {
    setenv("DISPLAY", inherited, 1);
  } else {
    auto failure = start_xvfb();
    if (failure) {
      const char* display = std::getenv("DISPLAY");
      if (!display || !*display) return *failure + ", and no display is set";
    }
  }
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
  // The test display's OpenGL is Mesa's software rasteriser, in which the web engine's GPU
  // painting thread now and then reads freed memory and takes its web process down (a segfault
  // in swrast_dri.so, "SkiaGPUWorker"); the pages are painted on the processor instead.
  setenv(kCpuPaintingVariable, "1", 0);
  setenv("VANTREL_TEST_DISPLAY", std::getenv("DISPLAY"), 1);
  if (!gtk_init_check(nullptr, nullptr)) return std::string("GTK cannot open display ") + std::getenv("DISPLAY");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> gtk_display() {
  static const std::optional<std::string> result = open_display();
  return result;
}

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void spin_for(std::chrono::milliseconds duration) {
  spin_until([] { return false; }, duration);
}

}  // namespace vantrel::testing
