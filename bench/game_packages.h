// The generated game folder of the package benchmarks: 300 packages holding 50,000 stored
// entries in all (vehicles/nation{n}/tank{i}/hull.model), made once per payload scale in the
// temporary folder and kept for later runs.
#pragma once

#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace vantrel::bench {

namespace fs = std::filesystem;

constexpr int kPackages = 300;
constexpr int kEntries = 50000;
constexpr int kPayload = 1024;  // bytes per entry at scale 1, stored (not compressed)

inline std::string entry_name(int i) {
  return "vehicles/nation" + std::to_string(i % 11) + "/tank" + std::to_string(i) + "/hull.model";
}

// A game folder with the packages, made once per payload scale.
inline fs::path game_folder(int scale) {
  const fs::path folder = fs::temp_directory_path() / ("vantrel-bench-game-files-x" + std::to_string(scale));
  const fs::path packages = folder / "res" / "packages";
  if (fs::exists(folder / "complete")) return folder;
  fs::remove_all(folder);
  fs::create_directories(packages);
  std::mt19937 rng(42);
  std::string payload(static_cast<std::size_t>(kPayload * scale), '\0');
  for (auto& c : payload) c = static_cast<char>(rng());
  int next = 0;
  for (int p = 0; p < kPackages; ++p) {
    const fs::path path = packages / ("pkg" + std::to_string(p) + ".pkg");
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    const int end = (p + 1) * kEntries / kPackages;
    for (; next < end; ++next) {
      zip_source_t* src = zip_source_buffer(z, payload.data(), payload.size(), 0);
      const zip_int64_t index = zip_file_add(z, entry_name(next).c_str(), src, ZIP_FL_ENC_RAW);
      zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    zip_close(z);
  }
  std::FILE* done = std::fopen((folder / "complete").c_str(), "w");
  if (done) std::fclose(done);
  return folder;
}

}  // namespace vantrel::bench
