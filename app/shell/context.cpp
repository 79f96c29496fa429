/*
 * Builds the start-up context of the window: title, identity, the plug-in commands the page may
 * call, a drawn icon and the packed files. The permission checks compare against entries of the
 * form "plugin|command".
 */
#include "app/shell/context.h"

#include <algorithm>
#include <cmath>

namespace vantrel::shell {

// True when some entry starts with the plug-in's name followed directly by the bar: "dialog"
// matches "dialog|open", but "dia" does not. The size test comes first, so the index of the bar is
// in range.
bool Permissions::has_plugin(std::string_view plugin) const {
  return std::any_of(plugin_commands.begin(), plugin_commands.end(), [&](const std::string& p) {
    return p.size() > plugin.size() && p.compare(0, plugin.size(), plugin) == 0 && p[plugin.size()] == '|';
  });
}

// Needs a whole match; the equal length rules out entries that merely begin with the command.
bool Permissions::allows_plugin(std::string_view plugin, std::string_view command) const {
  return std::any_of(plugin_commands.begin(), plugin_commands.end(), [&](const std::string& p) {
    return p.size() == plugin.size() + 1 + command.size() && p.compare(0, plugin.size(), plugin) == 0 &&
           p[plugin.size()] == '|' && p.compare(plugin.size() + 1, std::string::npos, command) == 0;
  });
}

Icon default_icon() {
  // A dark rounded square with a light "V".
  Icon icon;
  icon.width = icon.height = 64;
  icon.rgba.assign(64 * 64 * 4, 0);
  auto put = [&](int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto* p = &icon.rgba[(static_cast<std::size_t>(y) * 64 + x) * 4];
    p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
  };
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Nearest point of the inner square from 10 to 54; pixels more than 10 away from it stay
      // transparent, which rounds the corners. Pixel (0,0) is about 13.4 away and skipped, pixel
      // (0,32) is 9.5 away and filled.
      double cx = std::clamp(x + 0.5, 10.0, 54.0), cy = std::clamp(y + 0.5, 10.0, 54.0);
      if (std::hypot(x + 0.5 - cx, y + 0.5 - cy) > 10.0) continue;
      put(x, y, 0x1f, 0x2a, 0x3a);
      // Two strokes from the top corners to the bottom middle.
      double t = (y - 14.0) / 36.0;
      if (t < 0 || t > 1) continue;
      // The stroke centres run from x 14 and 50 at row 14 to 32 at row 50, where they meet.
      double left = 14.0 + t * 18.0, right = 50.0 - t * 18.0;
      if (std::abs(x + 0.5 - left) < 4.0 || std::abs(x + 0.5 - right) < 4.0) put(x, y, 0xf2, 0xb1, 0x34);
    }
  }
  return icon;
}

ShellContext build_context(Identity identity, const AssetTable& assets) {
  ShellContext ctx;
  // Read before the identity is moved from on the next line.
  ctx.window.title = identity.product_name.empty() ? "Vantrel" : identity.product_name;
  ctx.identity = std::move(identity);
  ctx.permissions.plugin_commands = {
      "dialog|open",      "dialog|save",      "dialog|message", "dialog|confirm",
      "opener|open_url",  "opener|open_path", "event|listen",   "event|unlisten",
  };
  ctx.icon = default_icon();
  // Only the address is kept, so the table must outlive the context.
  ctx.assets = &assets;
  return ctx;
}

}  // namespace vantrel::shell
