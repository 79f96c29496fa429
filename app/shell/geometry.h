// The main window's size and maximized state, kept across starts in a small key file in the
// per-user state folder (state_dir()/window.ini).
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <optional>

#include "core/util/error.h"

namespace vantrel::shell {

struct WindowGeometry {
  int width = 0;
  int height = 0;
  bool maximized = false;
};

// nullopt when the file is missing or unreadable, or holds no sensible size.
std::optional<WindowGeometry> load_window_geometry(const std::filesystem::path& file);
Status save_window_geometry(const std::filesystem::path& file, const WindowGeometry& geometry);

// Gives the window (not yet shown) the stored size and maximized state, follows its changes and
// writes them when the window is closed. A size below `min` is raised to it.
void keep_window_geometry(GtkWindow* window, const std::filesystem::path& file, int min_width, int min_height);

}  // namespace vantrel::shell
