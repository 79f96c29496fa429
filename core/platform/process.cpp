/*
 * Finds programs on PATH and starts them without waiting. start_game_client chooses between wine
 * and the executable itself, and both ways end in spawn_detached, which builds the argument
 * vector, spawns the child and leaves its exit status to a background thread.
 */
#include "core/platform/process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "core/util/text.h"

extern char** environ;

namespace vantrel::platform {

std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  // A name with a slash is already a path, so it is not searched for.
  if (!path || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Empty entries, as in "/a::/b", are skipped and do not stand for the current folder.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / name;
      struct stat st {};
      // Folders can pass the X_OK test too, hence the check for a regular file.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& working_dir) {
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of owned, so owned must not change from here until the spawn.
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return Error(std::strerror(rc));
  int rc = 0;
  if (!working_dir.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  pid_t pid = 0;
  // posix_spawn returns the error number itself and does not set errno.
  if (rc == 0) rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Error(std::strerror(rc));
  // Nothing waits for the game; a detached reaper keeps it from lingering as a zombie.
  try {
    // The thread outlives this call, so it takes pid by value. If it cannot start, the child is
    // running all the same and the call still succeeds.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
  }
  return {};
}

Status start_game_client(const std::filesystem::path& exe, const std::string& argument,
                         const std::filesystem::path& working_dir) {
  const std::string name = exe.filename().string();
  // The size test keeps substr in range and leaves a file named just ".exe" to be started
  // directly.
  if (name.size() > 4 && iequals_ascii(std::string_view(name).substr(name.size() - 4), ".exe")) {
    if (auto wine = find_on_path("wine")) return spawn_detached(*wine, {exe.string(), argument}, working_dir);
  }
  return spawn_detached(exe, {argument}, working_dir);
}

}  // namespace vantrel::platform
