/*
 * Starts child processes without a shell, collects what they print, and lists folder trees so that
 * tests can compare them. A command's stdout and stderr share one pipe, which the parent reads to
 * its end before it waits for the child, so a child with much output cannot block on a full pipe.
 * `env_with` builds a whole environment that can be handed to `run_command`.
 */
#include "tests/install/command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

extern char** environ;

namespace vantrel::testing {

std::vector<std::string> env_with(const std::string& var) {
  // `var` must hold an '='. It stays in the prefix, so "PATH=/x" replaces "PATH=/usr/bin" but
  // leaves "PATHEXT=..." alone.
  const std::string name = var.substr(0, var.find('=') + 1);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).rfind(name, 0) != 0) env.emplace_back(*e);
  }
  env.push_back(var);
  return env;
}

CommandResult run_command(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                          const std::optional<std::vector<std::string>>& env) {
  CommandResult result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  // These pointers borrow from `argv`, which must not be empty: args[0] is the program to start.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go before the read loop, or read would never report
  // the end of the output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    result.output = "cannot start " + argv[0];
    return result;
  }
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::filesystem::path build_dir() { return VANTREL_BINARY_DIR; }
std::filesystem::path source_dir() { return VANTREL_SOURCE_DIR; }

std::vector<std::string> files_under(const std::filesystem::path& root) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator does not enter linked folders by default, so a link to a folder is listed as
    // one entry.
    if (it->is_directory() && !it->is_symlink()) continue;
    files.push_back(std::filesystem::relative(it->path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace vantrel::testing
