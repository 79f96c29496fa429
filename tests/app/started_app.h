// A started program on a fresh HOME (timers on a manual clock, so no worker cycle runs unless a
// test advances it), and reads and writes of its main database under the database's lock.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/setup.h"
#include "app/state.h"
#include "core/db/settings.h"
#include "tests/support/temp_dir.h"

namespace vantrel::testing {

inline void use_fresh_home(const TempDir& home) {
  setenv("HOME", home.str().c_str(), 1);
  for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "APPDATA", "USERPROFILE", "WINEPREFIX"}) {
    unsetenv(v);
  }
}

class StartedApp : public ::testing::Test {
 protected:
  void SetUp() override {
    use_fresh_home(home);
    prepare();
    clock = std::make_shared<app::ManualClock>();
    app = std::make_unique<app::App>(app_clock(), 2);
    configure(*app);
    auto st = app::setup_app(*app);
    ASSERT_TRUE(st.ok()) << st.error().to_string();
    state = app::lookup_app_state(*app);
    ASSERT_NE(state, nullptr);
  }
  // The App's threads and seams may use the test's members: stop them while those still exist.
  void TearDown() override { app.reset(); }
  // Hooks: before the App exists (files, folders) and before start-up (seams).
  virtual void prepare() {}
  virtual void configure(app::App&) {}
  // The clock the App runs on: `clock`, or a test's own clock around it.
  virtual std::shared_ptr<app::Clock> app_clock() { return clock; }

 public:
  // Also for the cases of a table, which get the fixture as an argument.
  db::Connection& db() { return *state->main_db.conn; }
  void exec(const std::string& sql) {
    std::lock_guard lock(state->main_db.lock);
    auto st = db().exec_batch(sql);
    ASSERT_TRUE(st.ok()) << st.error().to_string();
  }
  void set(std::string_view key, const std::string& value) {
    std::lock_guard lock(state->main_db.lock);
    ASSERT_TRUE(db::set_setting(db(), key, value).ok());
  }
  // The keys the view cache holds now.
  std::set<std::string> cache_keys() {
    std::lock_guard lock(state->view_cache.lock);
    std::set<std::string> out;
    for (const auto& [key, view] : state->view_cache.cache.entries) out.insert(key);
    return out;
  }
  // The first column of every row, integers as decimal texts.
  std::vector<std::string> rows(const std::string& sql) {
    std::lock_guard lock(state->main_db.lock);
    std::vector<std::string> out;
    auto found = db().query(sql);
    EXPECT_TRUE(found.ok()) << sql;
    if (found.ok()) {
      for (const auto& row : *found) out.push_back(row[0].is_int() ? std::to_string(row.i64(0)) : row.text(0));
    }
    return out;
  }

 protected:
  TempDir home;
  std::shared_ptr<app::ManualClock> clock;
  std::unique_ptr<app::App> app;
  app::AppState* state = nullptr;
};

}  // namespace vantrel::testing
