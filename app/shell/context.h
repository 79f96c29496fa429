// The context the window is started with: its configuration, the program's identity, the list of
// what the page may call, the default icon and the packed interface (`build_context`).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/assets.h"

namespace vantrel::shell {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Vantrel";
  int width = 1440;
  int height = 900;
  int min_width = 1100;
  int min_height = 700;
  std::string url = "vantrel://localhost/index.html";
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

// What the page may call: the back end's commands (the dispatcher knows which exist) and the
// listed plug-in commands ("dialog|open", ...).
struct Permissions {
  bool commands = true;
  std::vector<std::string> plugin_commands;
  bool allows_plugin(std::string_view plugin, std::string_view command) const;
  bool has_plugin(std::string_view plugin) const;
};

// An RGBA image, rows top to bottom.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct ShellContext {
  WindowConfig window;
  Identity identity;
  Permissions permissions;
  Icon icon;
  const AssetTable* assets = nullptr;
};

ShellContext build_context(Identity identity, const AssetTable& assets);
// The program's icon, drawn in code.
Icon default_icon();

}  // namespace vantrel::shell
