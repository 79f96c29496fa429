// The real replay files the replay benchmarks read, and the key they were enciphered with.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/util/file.h"

namespace vantrel::bench {

inline constexpr const char* kRealReplayKeyHex = "DE72BEA0DE04BEB1DEFEBEEFDEADBEEF";

// $VANTREL_SHARED_DIR/replays when that variable is set, else the shared folder beside the checkout
// (../shared/replays), whether or not it exists: a benchmark without it says so and stops.
inline std::filesystem::path real_replays_dir() {
  namespace fs = std::filesystem;
  if (const char* env = std::getenv("VANTREL_SHARED_DIR"); env && *env) return fs::path(env) / "replays";
  return fs::path(VANTREL_SHARED_DIR) / "replays";
}

// A file's bytes, empty when it cannot be read.
inline std::string read_all(const std::filesystem::path& path) {
  return read_whole_file(path).value_or(std::string());
}

}  // namespace vantrel::bench
