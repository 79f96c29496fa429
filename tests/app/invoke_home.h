// A fresh HOME reached through vantrel-invoke: calls answered as JSON (a failure fails the test)
// and the real replays of a folder imported into it with scan_now.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/util/json.h"
#include "tests/support/invoke.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {

class InvokeHome : public ::testing::Test {
 protected:
  Outcome run(std::vector<std::string> args) { return run_invoke(args, {"HOME=" + home.str()}, io); }
  Json call(std::vector<std::string> args) {
    Outcome r = run(std::move(args));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? Json::parse(r.out) : Json();
  }
  // Copies the folder's replays into HOME/`name`, makes it the replays folder (with the real
  // replays' key) and imports it.
  void import_from(const std::filesystem::path& from, const std::string& name) {
    const std::filesystem::path replays = home / name;
    std::filesystem::create_directories(replays);
    for (const auto& e : std::filesystem::directory_iterator(from)) {
      if (e.path().extension() == ".wotreplay") std::filesystem::copy_file(e.path(), replays / e.path().filename());
    }
    call(
        {"save_settings", Json{{"values", {{"replay_dir", replays.string()}, {"replay_key", kRealReplayKey}}}}.dump()});
    call({"scan_now"});
  }
  TempDir home, io;
};

}  // namespace vantrel::testing
