// Drives the real main window in a test: the packed interface, the shell's dispatcher behind it
// with a few test-only commands, and scripts run in the page.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/shell/window.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::testing {

// A call as it reached the back end.
struct SeenCall {
  std::string name;
  bool raw = false;
  std::string body;  // the raw bytes, or the compact JSON
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(std::string_view name) const;
};

class PageHarness {
 public:
  // Opens the window on the packed interface with browser storage in `storage` and waits for the
  // entry page to be ready; `ready()` tells whether it was.
  PageHarness(app::App& app, const std::filesystem::path& storage);
  ~PageHarness();

  bool ready() const { return ready_; }
  shell::MainWindow& window() { return *window_; }

  // Runs an async function body in the page (it may `await`, and `return` a JSON value); gives the
  // value, or the exception text as the error.
  Result<Json> run(const std::string& body, int timeout_ms = 20000);

  // The calls seen so far with this name.
  std::vector<SeenCall> seen(const std::string& name);

  // Opens a route ("#/battles?days=30") and waits until the page `page_id` shows and none of its
  // parts is still loading; false on a time-out.
  bool open_route(const std::string& hash, const std::string& page_id, int timeout_ms = 30000);
  // Waits until the shown page has nothing loading.
  bool settle(const std::string& page_id, int timeout_ms = 30000);
  // Runs `body` (a function body that returns true once the page is as wanted, each run allowed
  // 2 s) again and again until it returns true; false on a time-out.
  bool wait_for(const std::string& body, std::chrono::milliseconds timeout);

  // From the next load on, collects the page's console errors, uncaught errors, unhandled
  // rejections and refused loads (reloads the page once to follow it from its start).
  bool watch_problems();
  // Reloads the page and waits until the new document is ready, its problems watched (as every
  // load is after watch_problems); false on a time-out.
  bool reload();
  // What was collected so far (texts), empty when all is well; an ended web process leads them.
  std::vector<std::string> problems();
  // Why the page's web process ended ("crashed", …), empty while it runs.
  const std::string& web_process_ended() const { return ended_; }

  // Presses and releases a key (a GDK keyval, with modifiers) on the page as the keyboard does:
  // the events go to the web view through GTK, so Tab moves the focus as a user's key does.
  void press_key(unsigned keyval, unsigned modifiers = 0);

  // Saves what the window shows as a PNG (written aside, then moved into place).
  bool snapshot(const std::filesystem::path& png);

  // Test-only commands, answered here without the dispatcher:
  //   "test_emit" {events:[[name, payload], ...]}: emits them in order from a worker thread;
  //   "test_echo_raw" <bytes>: answers with the same bytes;
  //   "test_never": never answers.
 private:
  app::App& app_;
  std::unique_ptr<shell::MainWindow> window_;
  bool ready_ = false;
  std::string ended_;
  std::mutex lock_;
  std::vector<SeenCall> seen_;
  std::vector<std::thread> emitters_;
  std::vector<shell::ReplySink> never_answered_;
};

// The answer the dispatcher gives to a call made directly (no window).
app::CommandReply invoke_directly(app::App& app, const std::string& name, Json args = Json::object());

}  // namespace vantrel::testing
