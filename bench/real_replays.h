// The real replay files the replay benchmarks read, and the key they were enciphered with.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/util/file.h"

namespace vantrel::bench {

inline constexpr const char* kRealReplayKeyHex = "DE72BEA0DE04BEB1DEFEBEEFDEADBEEF";

// $VANTREL_SHARED_DIR/replays, else the shared folder beside the checkout.
inline std::filesystem::path real_replays_dir() {
  namespace fs = std::filesystem;
  if (const char* env = std::getenv("VANTREL_SHARED_DIR")) return fs::path(env) / "replays";
  const fs::path beside = fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared" / "replays";
  std::error_code ec;
  return fs::is_directory(beside, ec) ? beside : fs::path("/work/shared/replays");
}

// A file's bytes, empty when it cannot be read.
inline std::string read_all(const std::filesystem::path& path) {
  return read_whole_file(path).value_or(std::string());
}

}  // namespace vantrel::bench
