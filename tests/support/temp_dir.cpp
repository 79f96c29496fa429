#include "tests/support/temp_dir.h"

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
    if (std::filesystem::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {

std::filesystem::path shared_folder(const char* name) {
  std::vector<std::filesystem::path> candidates;
  if (const char* env = std::getenv("VANTREL_SHARED_DIR"); env && *env) candidates.emplace_back(env);
  candidates.emplace_back(VANTREL_SHARED_DIR);
  candidates.emplace_back("/work/shared");
  for (const auto& c : candidates) {
    std::error_code ec;
    if (std::filesystem::is_directory(c / name, ec)) return c / name;
  }
  return {};
}

}  // namespace

std::filesystem::path real_replays_dir() { return shared_folder("replays"); }
std::filesystem::path older_replays_dir() { return shared_folder("replays-older"); }

}  // namespace vantrel::testing
