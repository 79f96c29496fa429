// The main window: a GTK 3 window holding a WebKitGTK web view that shows the packed interface
// from `vantrel://localhost`, carries the page's command calls to the back end, runs the dialog,
// opener and event plug-ins, and delivers back-end events to the page on the main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "app/shell/bridge.h"
#include "app/shell/context.h"
#include "core/util/json.h"

namespace vantrel::shell {

using EventSink = std::function<void(std::string_view event, const Json& payload)>;

class MainWindow {
 public:
  // `storage_dir` keeps the page's browser storage (local storage) across starts, `cache_dir` its
  // caches (when empty, storage_dir/cache). Ctrl+W closes the window and Ctrl+Q every window of
  // the program. Call on the GTK main thread after gtk_init.
  MainWindow(ShellContext context, const std::filesystem::path& storage_dir, CommandHandler handler,
             const std::filesystem::path& cache_dir = {});
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows the window and loads the entry page.
  void show();
  // Called on the main thread once the window is gone.
  void on_closed(std::function<void()> callback);

  GtkWindow* window() const;  // nullptr once closed
  WebKitWebView* view() const;

  // Safe to call from any thread, also after the window closed: the event is handed to the main
  // thread and evaluated in the page for the events the page listens to.
  EventSink event_sink() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Runs a function on the GTK main thread (always later, never in place).
void run_on_main(std::function<void()> fn);

}  // namespace vantrel::shell
