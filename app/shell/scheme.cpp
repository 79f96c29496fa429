/*
 * Translates between the page's requests and the shell's own terms, with functions that keep no
 * state. route_request sorts an address into a packed file, a command call or nothing; for a call,
 * read_call_body then turns the body into arguments, and http_reply turns the answer into a
 * status, media type and body. Paths and command names both pass through percent_decode, after the
 * address has been cut up.
 */
#include "app/shell/scheme.h"

#include <glib.h>

#include "app/ipc.h"
#include "core/util/text.h"

namespace vantrel::shell {

std::optional<std::string> percent_decode(std::string_view text) {
  // GLib's decoder: a "%" not followed by two hex digits fails; "%00" gives a NUL byte.
  GBytes* bytes = g_uri_unescape_bytes(text.data(), static_cast<gssize>(text.size()), nullptr, nullptr);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The size is given explicitly so that NUL bytes survive; an empty result may come with a null
  // pointer.
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

bool is_own_page(std::string_view uri) {
  static constexpr std::string_view kOwn = "vantrel://localhost/";
  return uri.substr(0, kOwn.size()) == kOwn || uri == "vantrel://localhost";
}

Route route_request(std::string_view uri) {
  static constexpr std::string_view kPrefix = "vantrel://localhost";
  if (uri.substr(0, kPrefix.size()) != kPrefix) return {};
  std::string_view rest = uri.substr(kPrefix.size());
  // The query is cut off before decoding, so an escaped "?" stays in the path: "/a%3Fb?x=1"
  // becomes "/a%3Fb" and then "/a?b".
  auto cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  if (rest.empty() || rest == "/") return {Route::Kind::Asset, "/index.html"};
  if (rest[0] != '/') return {};  // another host that begins with "localhost"
  static constexpr std::string_view kIpc = "/ipc/";
  if (rest.substr(0, kIpc.size()) == kIpc) {
    // "/ipc/plugin%3Adialog%7Copen" gives the name "plugin:dialog|open". An empty name or a
    // malformed escape is routed to nothing.
    auto name = percent_decode(rest.substr(kIpc.size()));
    if (!name || name->empty()) return {};
    return {Route::Kind::Ipc, std::move(*name)};
  }
  auto path = percent_decode(rest);
  if (!path) return {};
  return {Route::Kind::Asset, std::move(*path)};
}

Result<std::variant<Json, Bytes>> read_call_body(std::string_view content_type, Bytes body, std::string_view command) {
  // Parameters and letter case do not count: "Application/Octet-Stream; x=1" still means raw
  // bytes. Without a ';' find gives npos and substr keeps the whole value.
  std::string type = to_lower_ascii(trim(content_type.substr(0, content_type.find(';'))));
  if (type == "application/octet-stream") return std::variant<Json, Bytes>(std::move(body));
  std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  if (trim(text).empty()) return std::variant<Json, Bytes>(Json::object());
  VT_TRY(auto value, app::parse_call_arguments(command, text, "the call's arguments"));
  return std::variant<Json, Bytes>(std::move(value));
}

HttpReply http_reply(const ShellReply& reply) {
  switch (reply.kind) {
    case ShellReply::Kind::Json:
      return {200, "application/json", reply.text};
    case ShellReply::Kind::Bytes:
      return {200, "application/octet-stream", std::string(reply.bytes.begin(), reply.bytes.end())};
    case ShellReply::Kind::Error:
      break;
  }
  // The replace handler puts U+FFFD in place of invalid UTF-8, for instance from a file name in
  // the message, where dump would otherwise throw.
  return {400, "application/json", Json(reply.text).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

}  // namespace vantrel::shell
