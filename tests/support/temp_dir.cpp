/*
 * Makes and removes per-test folders, reads and writes whole files as bytes, and locates the
 * shared replay folders. Each lookup of a shared folder starts from expected_shared_dir(), which
 * reads the environment again on every call. shared_folder() then checks that the folder exists,
 * and is the one place that records a CI failure; expected_real_replays_dir() and
 * real_replays_skip_reason() only build a path or a text and touch no disk.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vantrel::testing {

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("vantrel-test-" + std::to_string(rd()));
    std::error_code ec;
    // True only when this call made the folder: a name already taken gives false and another
    // random number is tried, so two tests never share a folder.
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken the owner's rights off the folder, which would stop its removal, so they
  // are added back first. The error_code overloads report failures without throwing, as a
  // destructor must.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // A bare name such as "a.bin" has no parent, so there is no folder to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream keeps its failed state, so this one check covers a failed open as well as a failed
  // write.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {

std::filesystem::path expected_shared_dir() {
  // A variable set to nothing counts as unset; the fallback is the macro of the same name, fixed
  // at compile time.
  if (const char* env = std::getenv("VANTREL_SHARED_DIR"); env && *env) return std::filesystem::path(env);
  return std::filesystem::path(VANTREL_SHARED_DIR);
}

}  // namespace

std::filesystem::path expected_real_replays_dir() { return expected_shared_dir() / "replays"; }

std::string real_replays_skip_reason() {
  return "no real replays in " + expected_real_replays_dir().string() +
         ": put the shared replay files (with their facts.jsonl) there, or set VANTREL_SHARED_DIR to the "
         "folder holding replays/; under CI=true this fails the run";
}

namespace {

// The shared folder of that name; under CI=true a missing one fails the calling test.
std::filesystem::path shared_folder(const char* name) {
  const std::filesystem::path dir = expected_shared_dir() / name;
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return dir;
  if (const char* ci = std::getenv("CI"); ci && std::string_view(ci) == "true") {
    // ADD_FAILURE marks the test failed but does not leave the function, so the caller still gets
    // the empty path.
    ADD_FAILURE() << "CI=true: the real replays folder " << dir.string() << " is missing";
  }
  return {};
}

}  // namespace

std::filesystem::path real_replays_dir() { return shared_folder("replays"); }
std::filesystem::path older_replays_dir() { return shared_folder("replays-older"); }
std::filesystem::path wide_replays_dir() { return shared_folder("replays-wide"); }

std::vector<std::filesystem::path> real_replay_files() {
  std::vector<std::filesystem::path> out;
  const std::filesystem::path dir = real_replays_dir();
  std::error_code ec;
  if (dir.empty()) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".wotreplay") out.push_back(e.path());
  }
  // Directory iteration has no set order; sorting gives the same order on each run.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vantrel::testing
