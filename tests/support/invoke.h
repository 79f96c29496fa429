// Runs the vantrel-invoke tool of the build as a child process with a given environment.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vantrel::testing {

struct Outcome {
  int exit_code = -1;
  std::string out, err;
};

// The error text on standard error: its last line that is not an event (events are JSON lines,
// and a background task's event may come after the error).
std::string error_line(const Outcome& r);

// build/app/vantrel-invoke, found from the running test program (build/tests/test_*).
std::filesystem::path invoke_binary();
// Runs vantrel-invoke with only the given environment (plus PATH); stdout and stderr go
// through files in `io`.
Outcome run_invoke(const std::vector<std::string>& args, const std::vector<std::string>& env, const TempDir& io);
// Starts vantrel-invoke as run_invoke does, without waiting: its standard output and error go to
// the two files. Answers the child's process id, or -1.
int start_invoke(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::filesystem::path& out_file, const std::filesystem::path& err_file);
// Waits for a child that start_invoke started and reads its two files.
Outcome finish_invoke(int pid, const std::filesystem::path& out_file, const std::filesystem::path& err_file);
// The proxy settings the test runner gives every test ("name=value"), to hand to a child.
std::vector<std::string> proxy_environment();

}  // namespace vantrel::testing
