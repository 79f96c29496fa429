// What the window exchanges with the back end: one call from the page (name, JSON or raw body,
// request headers) and its one reply (JSON text, raw bytes or an error message). The handler may
// answer from any thread; the window finishes the page's request on the GTK main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/util/json.h"

namespace vantrel::shell {

using Bytes = std::vector<std::uint8_t>;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct ShellCall {
  std::string name;
  std::variant<Json, Bytes> body = Json::object();
  Headers headers;
};

struct ShellReply {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  std::string text;  // Kind::Json: compact JSON text; Kind::Error: the message
  Bytes bytes;       // Kind::Bytes

  static ShellReply json(std::string text) { return {Kind::Json, std::move(text), {}}; }
  static ShellReply raw(Bytes data) { return {Kind::Bytes, {}, std::move(data)}; }
  static ShellReply error(std::string message) { return {Kind::Error, std::move(message), {}}; }
};

using ReplySink = std::function<void(ShellReply)>;
// Takes every call whose name does not begin "plugin:"; calls the sink exactly once.
using CommandHandler = std::function<void(ShellCall call, ReplySink reply)>;

}  // namespace vantrel::shell
