// A database of the real replay files: a new database with the files' replay key, and the files of
// the given folders imported into it by an import pass (a folder may be added by a later call).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "core/db/database.h"
#include "core/db/settings.h"
#include "core/import/import.h"
#include "core/replay/packet_stream.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {

// `db_path` is created (with the key) when missing; the replay files of `folders` are copied into
// `replays` and every file there not yet imported is imported. Fails the calling test on an error.
inline void import_real_replays(const std::filesystem::path& db_path, const std::filesystem::path& replays,
                                const std::vector<std::filesystem::path>& folders) {
  namespace fs = std::filesystem;
  if (!fs::exists(db_path)) {
    auto opened = db::open_database(db_path.string());
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    ASSERT_TRUE(db::set_setting(**opened, replay::kReplayKeySetting, kRealReplayKey).ok());
  }
  fs::create_directories(replays);
  for (const fs::path& folder : folders) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".wotreplay") {
        fs::copy_file(entry.path(), replays / entry.path().filename(), fs::copy_options::skip_existing);
      }
    }
  }
  auto summary = import::run_import_pass(db_path.string(), replays.string(), import::ImportHooks{});
  ASSERT_TRUE(summary.ok()) << summary.error().to_string();
}

// The same into the database vantrel-invoke opens with HOME at `home` (its data folder created),
// the files copied into `home`/replays.
inline void import_real_replays_at_home(const TempDir& home, const std::vector<std::filesystem::path>& folders) {
  const std::filesystem::path db_path = home.path() / ".local/share/app.vantrel.desktop/vantrel.db";
  std::filesystem::create_directories(db_path.parent_path());
  import_real_replays(db_path, home.path() / "replays", folders);
}

}  // namespace vantrel::testing
