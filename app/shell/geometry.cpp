/*
 * Carries a window's size and maximized flag from one run to the next through a GLib key file.
 * keep_window_geometry applies the stored values, then connects three signal handlers that share
 * one heap-allocated Kept: the configure and state handlers update it in memory, and the delete
 * handler writes it out. The disk is read once at the start and written on a delete request, so a
 * window destroyed without a delete-event leaves the file as it was.
 */
#include "app/shell/geometry.h"

#include <algorithm>
#include <memory>

#include "core/platform/log.h"
#include "core/util/file.h"

namespace vantrel::shell {

namespace {

constexpr const char* kGroup = "window";
// Larger than any screen: a damaged file never asks for a window of a million pixels.
constexpr int kMaxSide = 16384;

// The handlers get this as a raw pointer; the window owns it through its object data and frees it
// when it is finalized.
struct Kept {
  std::filesystem::path file;
  WindowGeometry geometry;
};

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* kept = static_cast<Kept*>(data);
  // The size to come back to is the one the window had before it was maximized.
  if (!kept->geometry.maximized) {
    // gtk_window_get_size gives the size that gtk_window_set_default_size takes back; the event's
    // own width and height can include client-side decorations and would make the window grow at
    // each start.
    gtk_window_get_size(GTK_WINDOW(widget), &kept->geometry.width, &kept->geometry.height);
  }
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<Kept*>(data)->geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* kept = static_cast<Kept*>(data);
  if (Status saved = save_window_geometry(kept->file, kept->geometry); !saved.ok()) {
    platform::log_warning("window", "cannot keep the window's size: " + saved.error().to_string());
  }
  // FALSE lets GTK go on and destroy the window. A failed save is therefore logged and never holds
  // the window open.
  return FALSE;
}

}  // namespace

std::optional<WindowGeometry> load_window_geometry(const std::filesystem::path& file) {
  auto text = read_whole_file(file, 64 * 1024);
  if (!text.ok()) return std::nullopt;
  GKeyFile* keys = g_key_file_new();
  std::optional<WindowGeometry> geometry;
  if (g_key_file_load_from_data(keys, text->data(), text->size(), G_KEY_FILE_NONE, nullptr)) {
    // Two error slots, because GLib wants a null GError on entry: one shared slot would already be
    // set if both keys were missing.
    GError* e1 = nullptr;
    GError* e2 = nullptr;
    WindowGeometry g;
    g.width = g_key_file_get_integer(keys, kGroup, "width", &e1);
    g.height = g_key_file_get_integer(keys, kGroup, "height", &e2);
    // A missing or malformed flag reads as FALSE and does not reject the file, unlike a missing
    // size.
    g.maximized = g_key_file_get_boolean(keys, kGroup, "maximized", nullptr);
    // 1280 by 16384 is accepted; 1280 by 0 or 16385 by 800 gives nullopt.
    if (!e1 && !e2 && g.width > 0 && g.height > 0 && g.width <= kMaxSide && g.height <= kMaxSide) geometry = g;
    if (e1) g_error_free(e1);
    if (e2) g_error_free(e2);
  }
  g_key_file_free(keys);
  return geometry;
}

Status save_window_geometry(const std::filesystem::path& file, const WindowGeometry& geometry) {
  GKeyFile* keys = g_key_file_new();
  g_key_file_set_integer(keys, kGroup, "width", geometry.width);
  g_key_file_set_integer(keys, kGroup, "height", geometry.height);
  g_key_file_set_boolean(keys, kGroup, "maximized", geometry.maximized);
  gsize size = 0;
  gchar* data = g_key_file_to_data(keys, &size, nullptr);
  g_key_file_free(keys);
  std::string text(data ? data : "", size);
  g_free(data);
  std::error_code ec;
  // The result is ignored here: the caller gets the status of the write that follows.
  std::filesystem::create_directories(file.parent_path(), ec);
  return write_file_replacing(file, text);
}

void keep_window_geometry(GtkWindow* window, const std::filesystem::path& file, int min_width, int min_height) {
  auto* kept = new Kept{file, {}};
  // Without a stored file the record starts from the default size, so a close before the first
  // configure event still has values to save.
  gtk_window_get_default_size(window, &kept->geometry.width, &kept->geometry.height);
  if (auto stored = load_window_geometry(file)) {
    kept->geometry = *stored;
    kept->geometry.width = std::max(kept->geometry.width, min_width);
    kept->geometry.height = std::max(kept->geometry.height, min_height);
    // The normal size is set before maximizing, so that the window has it to return to when it is
    // restored.
    gtk_window_set_default_size(window, kept->geometry.width, kept->geometry.height);
    if (kept->geometry.maximized) gtk_window_maximize(window);
  }
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), kept);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), kept);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), kept);
  // The window now owns kept: this callback deletes it together with the window's object data.
  g_object_set_data_full(G_OBJECT(window), "vantrel-geometry", kept, [](gpointer p) { delete static_cast<Kept*>(p); });
}

}  // namespace vantrel::shell
