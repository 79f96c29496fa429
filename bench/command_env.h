// The program's command path for a benchmark: an App with the command table and an AppState on a
// database (its main connection and two read connections, as start-up opens them), without the
// background workers. A call goes through the shell's entry (dispatch, task on a worker, command
// body, reply) and is waited for.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/app.h"
#include "app/state.h"
#include "core/db/database.h"
#include "core/util/json.h"

namespace vantrel::bench {

class CommandEnv {
 public:
  explicit CommandEnv(const std::filesystem::path& db_path) {
    app_ = std::make_unique<app::App>();
    auto state = std::make_unique<app::AppState>(app_->clock_handle());
    state->db_path = db_path;
    auto main = db::open_database(db_path.string());
    if (!main.ok()) throw std::runtime_error("main connection: " + main.error().to_string());
    state->main_db.conn = std::move(main).value();
    for (int i = 0; i < 2; ++i) {
      auto r = db::open_read_connection(db_path.string());
      if (!r.ok()) throw std::runtime_error("read connection: " + r.error().to_string());
      auto shared = std::make_unique<app::SharedConnection>();
      shared->conn = std::move(r).value();
      state->readers.push_back(std::move(shared));
    }
    state->import_guard = std::make_shared<app::ImportGuard>();
    state->tomato_job = std::make_shared<online::TomatoArchiveJob>();
    state_ = state.get();
    app_->manage(std::move(state));
  }
  CommandEnv(const CommandEnv&) = delete;
  CommandEnv& operator=(const CommandEnv&) = delete;

  app::App& app() { return *app_; }
  app::AppState& state() { return *state_; }

  // One call through the shell's entry, waited for.
  app::CommandReply call(const std::string& name, const Json& args = Json(nullptr)) {
    {
      std::lock_guard lock(mu_);
      done_ = false;
    }
    app_->invoke(name, args, {}, [this](app::CommandReply r) {
      std::lock_guard lock(mu_);
      reply_ = std::move(r);
      done_ = true;
      cv_.notify_one();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return done_; });
    return std::move(reply_);
  }

 private:
  std::unique_ptr<app::App> app_;
  app::AppState* state_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  app::CommandReply reply_;
};

}  // namespace vantrel::bench
