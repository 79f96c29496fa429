// The application context's identity: product name, version and application identifier (the
// identifier also names the per-user folder of the database). The window configuration and the
// embedded interface assets join it with the desktop window.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::app {

// The build tier of this edition, named beside the version by `build_info`.
inline constexpr std::string_view kEdition = "public";

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
};

AppContext make_context();

}  // namespace vantrel::app
