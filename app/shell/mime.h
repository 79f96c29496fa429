// The media type the window serves a packed interface file with, chosen by its extension.
#pragma once

#include <string_view>

namespace vantrel::shell {

// Only the letters taken from the path are folded to lower case, so new extensions in the table
// must be written in lower case, with their dot. An unlisted or absent extension falls through to
// application/octet-stream.
inline std::string_view mime_for_path(std::string_view path) {
  struct Entry {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html; charset=utf-8"},     {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},       {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".svg", "image/svg+xml"},                 {".png", "image/png"},
      {".jpg", "image/jpeg"},                    {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                     {".webp", "image/webp"},
      {".ico", "image/x-icon"},                  {".woff", "font/woff"},
      {".woff2", "font/woff2"},                  {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},     {".wasm", "application/wasm"},
  };
  // Only a dot after the last slash starts an extension: in "/a.b/readme" the dot is at 2 and the
  // slash at 4, so there is none, while "/app.min.JS" gives ".JS" and matches ".js".
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view ext = path.substr(dot);
    for (const auto& e : kTypes) {
      // Equal lengths also keep e.ext[i] in range below.
      if (ext.size() != e.ext.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < ext.size(); ++i) {
        char c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != e.ext[i]) {
          same = false;
          break;
        }
      }
      if (same) return e.mime;
    }
  }
  return "application/octet-stream";
}

}  // namespace vantrel::shell
