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
#include "app/shell/geometry.h"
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
  job->context =
      build_context(Identity{identity.product_name, identity.version, identity.identifier}, embedded_assets());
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

// Ends the process at once, the database closed first when no write runs.
[[noreturn]] void end_process(app::App& app) {
  std::fflush(stdout);
  std::fflush(stderr);
  (void)app::close_database_for_exit(app);
  std::_Exit(0);
}

}  // namespace

void run_until_closed(MainWindow& window, app::App& app) {
  window.on_closed([] { gtk_main_quit(); });
  if (window.window()) gtk_main();
  end_process(app);
}

namespace {

// The desktop's light or dark preference, from the settings portal (org.freedesktop.appearance
// color-scheme: 1 prefers dark, 2 prefers light), given to GTK, whose preference the page's
// prefers-color-scheme follows. Without a portal GTK's own theme tells.
void follow_desktop_color_scheme(GDBusConnection* bus) {
  if (!bus) return;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  if (!reply) return;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The portal's Read wraps the value once more.
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    const guint32 scheme = g_variant_get_uint32(value);
    if (scheme == 1 || scheme == 2) {
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", scheme == 1 ? TRUE : FALSE,
                   nullptr);
    }
  }
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
}

// The one instance of the program for the user: its window, made on the first activation.
struct Instance {
  ShellContext context;
  app::App* app = nullptr;
  MainWindow* window = nullptr;
};

void on_activate(GtkApplication* program, gpointer data) {
  auto* instance = static_cast<Instance*>(data);
  // A second start of the program activates this one: its window comes to the front.
  if (instance->window) {
    if (GtkWindow* shown = instance->window->window()) gtk_window_present(shown);
    return;
  }
  // Owned by the process until it ends: workers and tasks hold on to it.
  instance->app = new app::App();
  Status started = app::setup_app(*instance->app);
  if (!started.ok()) stop(started.error().to_string(), true);
  // The page's browser storage lives beside the database, so that it survives a restart; its
  // caches go to the user's cache folder.
  auto app_dir = platform::database_dir();
  if (!app_dir.ok()) stop(std::move(app_dir).error().context("app data dir").to_string());
  auto cache = platform::cache_dir();
  if (!cache.ok()) stop(std::move(cache).error().context("cache dir").to_string());
  auto state = platform::state_dir();
  if (!state.ok()) stop(std::move(state).error().context("state dir").to_string());
  const WindowConfig config = instance->context.window;
  instance->window = new MainWindow(std::move(instance->context), *app_dir / "webview",
                                    app_command_handler(*instance->app), *cache / "webview");
  connect_events(*instance->app, *instance->window);
  GtkWindow* window = instance->window->window();
  keep_window_geometry(window, *state / "window.ini", config.min_width, config.min_height);
  gtk_application_add_window(program, window);
  instance->window->on_closed([program] { g_application_quit(G_APPLICATION(program)); });
  instance->window->show();
}

}  // namespace

void run_app() {
  platform::install_log_writer();
  if (!gtk_init_check(nullptr, nullptr)) stop("error while running Vantrel: cannot open the display");
  app::AppContext identity = app::make_context();
  // One instance per user, known on the session bus by the program's identifier. Without a
  // session bus the program runs on its own.
  GtkApplication* program = gtk_application_new(identity.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(program), nullptr, &error)) {
    platform::log_warning(app::kStartUpTopic,
                          std::string("cannot register on the session bus: ") + (error ? error->message : "?"));
    if (error) g_error_free(error);
  }
  if (g_application_get_is_remote(G_APPLICATION(program))) {
    // Another start runs: it shows its window, this one ends.
    g_application_activate(G_APPLICATION(program));
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(program))) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    std::fflush(stdout);
    std::_Exit(0);
  }
  follow_desktop_color_scheme(g_application_get_dbus_connection(G_APPLICATION(program)));
  auto* instance = new Instance();
  instance->context = make_shell_context();
  g_signal_connect(program, "activate", G_CALLBACK(on_activate), instance);
  g_application_run(G_APPLICATION(program), 0, nullptr);
  if (instance->app) end_process(*instance->app);
  std::_Exit(0);
}

}  // namespace vantrel::shell
