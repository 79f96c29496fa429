// Helpers of the shell tests: a call answered synchronously, and a registered AppState on a
// bare database file for tests that need no start-up.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/state.h"
#include "core/db/connection.h"

namespace vantrel::testing {

inline app::CommandReply call(app::App& a, const std::string& name, app::Body body = Json::object(),
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
  auto done = std::make_shared<std::promise<app::CommandReply>>();
  auto fut = done->get_future();
  a.invoke(name, std::move(body), std::move(headers), [done](app::CommandReply r) { done->set_value(std::move(r)); });
  if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return app::CommandReply::failure("test: no reply within 30 s");
  }
  return fut.get();
}

inline app::CommandReply call_json(app::App& a, const std::string& name, const std::string& args) {
  return call(a, name, Json::parse(args));
}

// The answer of a call expected to succeed (a failure fails the calling test and gives null).
inline Json answer_json(app::App& a, const std::string& name, const std::string& args) {
  auto reply = call_json(a, name, args);
  EXPECT_FALSE(reply.is_error()) << name << ": " << reply.error;
  return reply.is_error() ? Json() : Json::parse(reply.json);
}

// An AppState on db_path opened raw (no schema), with `readers` read connections.
inline app::AppState& register_bare_state(app::App& a, const std::filesystem::path& db_path, int readers = 0) {
  auto state = std::make_unique<app::AppState>(a.clock_handle());
  state->db_path = db_path;
  state->main_db.conn = std::move(db::Connection::open_raw(db_path.string()).value());
  for (int i = 0; i < readers; ++i) {
    auto r = std::make_unique<app::SharedConnection>();
    r->conn = std::move(db::Connection::open_raw(db_path.string()).value());
    state->readers.push_back(std::move(r));
  }
  state->import_guard = std::make_shared<app::ImportGuard>();
  state->tomato_job = std::make_shared<online::TomatoArchiveJob>();
  app::AppState* raw = state.get();
  a.manage(std::move(state));
  return *raw;
}

}  // namespace vantrel::testing
