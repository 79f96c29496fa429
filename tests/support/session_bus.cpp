#include "tests/support/session_bus.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

extern char** environ;

namespace vantrel::testing {

PrivateSessionBus::PrivateSessionBus() {
  const std::filesystem::path socket = dir_ / "bus";
  const std::string listen = "--address=unix:path=" + socket.string();
  const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(), nullptr};
  if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    pid_ = -1;
    why_ = "dbus-daemon cannot be started (Debian package dbus; bash scripts/install-deps.sh installs it)";
    return;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::error_code ec;
  while (!std::filesystem::exists(socket, ec) && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      why_ = "dbus-daemon ended at its start";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!std::filesystem::exists(socket, ec)) {
    why_ = "dbus-daemon opened no socket";
    return;
  }
  address_ = "unix:path=" + socket.string();
}

PrivateSessionBus::~PrivateSessionBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace vantrel::testing
