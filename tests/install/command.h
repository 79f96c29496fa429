// Runs an outside program (the installer, the validators, apt) without a shell and gives its exit
// code with what it printed on stdout and stderr together.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::testing {

struct CommandResult {
  int code = -1;  // the exit code; -1 when it could not be started or ended by a signal
  std::string output;
};

// `argv[0]` is looked up on PATH. `env` replaces the environment when given.
CommandResult run_command(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {},
                          const std::optional<std::vector<std::string>>& env = std::nullopt);

// This process's environment with `var` ("NAME=value") in place of any NAME it has.
std::vector<std::string> env_with(const std::string& var);

// The build folder the tests were built in and the source folder.
std::filesystem::path build_dir();
std::filesystem::path source_dir();

// The files (and links) under `root`, as paths relative to it, sorted.
std::vector<std::string> files_under(const std::filesystem::path& root);

}  // namespace vantrel::testing
