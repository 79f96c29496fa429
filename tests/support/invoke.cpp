/*
 * Starts vantrel-invoke with its output going to two files, then waits for it and gathers the exit
 * code and both texts in an Outcome. run_invoke does both steps; a test that must act while the
 * child runs calls start_invoke and finish_invoke itself, with the same two files for each.
 */
#include "tests/support/invoke.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace vantrel::testing {

namespace fs = std::filesystem;

fs::path invoke_binary() {
  fs::path self = fs::read_symlink("/proc/self/exe");
  return self.parent_path().parent_path() / "app" / "vantrel-invoke";
}

int start_invoke(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& out_file,
                 const fs::path& err_file) {
  std::vector<std::string> argv_s = {invoke_binary().string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These pointers lead into the strings of argv_s, which must not change until the spawn is done;
  // the null entry ends the list.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s = env;
  env_s.push_back("PATH=/usr/bin:/bin");
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out_path = out_file.string(), err_path = err_file.string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // With files instead of pipes the child cannot block on a full pipe while nobody reads.
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

Outcome finish_invoke(int pid, const fs::path& out_file, const fs::path& err_file) {
  Outcome r;
  if (pid <= 0) return r;
  int status = 0;
  // A signal can interrupt the wait before the child has ended, so EINTR repeats it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and gives -1.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(out_file);
  r.err = read_file(err_file);
  return r;
}

Outcome run_invoke(const std::vector<std::string>& args, const std::vector<std::string>& env, const TempDir& io) {
  const fs::path out = io / "stdout", err = io / "stderr";
  return finish_invoke(start_invoke(args, env, out, err), out, err);
}

std::vector<std::string> proxy_environment() {
  std::vector<std::string> env;
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy"}) {
    // Unset variables are left out, not passed on as empty.
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  }
  return env;
}

std::string error_line(const Outcome& r) {
  std::string last;
  std::size_t start = 0;
  while (start < r.err.size()) {
    std::size_t end = r.err.find('\n', start);
    if (end == std::string::npos) end = r.err.size();
    std::string line = r.err.substr(start, end - start);
    if (!line.empty() && !line.starts_with("{\"event\":")) last = line;
    start = end + 1;
  }
  return last;
}

}  // namespace vantrel::testing
