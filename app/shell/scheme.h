// The `vantrel://` scheme as the page sees it: which request is a packed file and which a command
// call (POST vantrel://localhost/ipc/<name>), how a call's body is read, and how a reply is sent
// back (JSON text, raw bytes, or an error as a JSON string with status 400).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/shell/bridge.h"
#include "core/util/error.h"

namespace vantrel::shell {

inline constexpr std::string_view kScheme = "vantrel";
inline constexpr std::string_view kEntryUrl = "vantrel://localhost/index.html";

struct Route {
  enum class Kind { Asset, Ipc, NotFound };
  Kind kind = Kind::NotFound;
  std::string target;  // Asset: the page path ("/index.html"); Ipc: the command name
};

// True when the URI is a page of the program's own origin ("vantrel://localhost/..."); commands
// are answered only for a web view that shows such a page.
bool is_own_page(std::string_view uri);

// Routes a request of the page. Only host "localhost" is served; "/" is the entry page; the query
// and fragment are ignored.
Route route_request(std::string_view uri);

// Decodes %XX escapes; nullopt for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

// The body of a call: raw bytes when the page sent "application/octet-stream", else JSON (an empty
// body reads as an empty object).
Result<std::variant<Json, Bytes>> read_call_body(std::string_view content_type, Bytes body,
                                                 std::string_view command = {});

struct HttpReply {
  int status = 200;
  std::string content_type;
  std::string body;
};
HttpReply http_reply(const ShellReply& reply);

}  // namespace vantrel::shell
