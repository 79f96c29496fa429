#include "app/shell/run.h"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/context.h"
#include "app/setup.h"
#include "app/shell/assets.h"
#include "app/shell/backend.h"
#include "app/shell/context.h"
#include "app/state.h"
#include "core/platform/folders.h"
#include "core/platform/log.h"

namespace vantrel::shell {

namespace {

// `logged`: the start-up already wrote the failure to the log.
[[noreturn]] void stop(const std::string& message, bool logged = false) {
  if (!logged) platform::log_warning(app::kStartUpTopic, message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

struct ContextJob {
  ShellContext context;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  app::AppContext identity = app::make_context();
  job->context = build_context(Identity{identity.product_name, identity.version, identity.identifier},
                               embedded_assets());
  return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack, and waited for.
ShellContext make_shell_context() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

}  // namespace

void run_until_closed(MainWindow& window, app::App& app) {
  window.on_closed([] { gtk_main_quit(); });
  if (window.window()) gtk_main();
  std::fflush(stdout);
  std::fflush(stderr);
  (void)app::close_database_for_exit(app);
  std::_Exit(0);
}

void run_app() {
  platform::install_log_writer();
  ShellContext context = make_shell_context();
  if (!gtk_init_check(nullptr, nullptr)) stop("error while running Vantrel: cannot open the display");
  // Owned by the process until it ends: workers and tasks hold on to it.
  auto* app = new app::App();
  Status started = app::setup_app(*app);
  if (!started.ok()) stop(started.error().to_string(), true);
  // The page's browser storage lives beside the database, so that it survives a restart.
  auto app_dir = platform::database_dir();
  if (!app_dir.ok()) stop(std::move(app_dir).error().context("app data dir").to_string());
  std::filesystem::path storage = *app_dir / "webview";
  auto* window = new MainWindow(std::move(context), storage, app_command_handler(*app));
  connect_events(*app, *window);
  window->show();
  run_until_closed(*window, *app);
}

}  // namespace vantrel::shell
