// Starting outside programs without a shell: an argument vector through posix_spawn, and the
// game client (a Windows .exe runs through `wine` when that is on PATH).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/util/error.h"

namespace vantrel::platform {

// The first executable file named `name` in the folders of $PATH.
std::optional<std::filesystem::path> find_on_path(const std::string& name);

// Starts the program with these arguments (argv[0] is the program's path) in the working folder
// and does not wait for it; the child is reaped in the background. The error is the system's
// message for the failure.
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& working_dir);

// Starts the game executable with the one argument given: through `wine` when the executable's
// name ends in ".exe" (any case) and `wine` is on PATH, else directly.
Status start_game_client(const std::filesystem::path& exe, const std::string& argument,
                         const std::filesystem::path& working_dir);

}  // namespace vantrel::platform
