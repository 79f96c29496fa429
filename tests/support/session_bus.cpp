#include "tests/support/session_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace vantrel::testing {

namespace {

// A session bus's configuration without the folders of services it may start (@SOCKET@: its
// socket's path).
constexpr const char* kNoActivationConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <keep_umask/>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

PrivateSessionBus::PrivateSessionBus(Activation activation) {
  const std::filesystem::path socket = dir_ / "bus";
  const std::string listen = "--address=unix:path=" + socket.string();
  std::string config = "--session";
  if (activation == Activation::kNone) {
    const std::filesystem::path file = dir_ / "bus.conf";
    std::string text = kNoActivationConfig;
    const std::string mark = "@SOCKET@";
    text.replace(text.find(mark), mark.size(), socket.string());
    std::ofstream(file) << text;
    config = "--config-file=" + file.string();
  }
  const char* argv[] = {"dbus-daemon", config.c_str(), "--nofork", "--nopidfile", listen.c_str(), nullptr};
  // The services the bus starts on request (the accessibility registry a window asks for) inherit
  // its output and may outlive it: never the test's own, which the test runner waits on until
  // every writer has closed it.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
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
