// A started program on a fresh HOME (timers on a manual clock, so no worker cycle runs unless a
// test advances it).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/app.h"
#include "app/setup.h"
#include "app/state.h"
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
    app = std::make_unique<app::App>(clock, 2);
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

  db::Connection& db() { return *state->main_db.conn; }

  TempDir home;
  std::shared_ptr<app::ManualClock> clock;
  std::unique_ptr<app::App> app;
  app::AppState* state = nullptr;
};

}  // namespace vantrel::testing
