// One call from the interface (`Invocation`), its one-shot reply channel and the reply forms
// (`CommandReply`): compact JSON text, raw bytes, or an error message.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::app {

class App;

using Bytes = std::vector<std::uint8_t>;

// A reply's JSON text, shared rather than copied: a cached page's answer (tens of megabytes for a
// long history) goes to every caller without a copy of its own. Read-only.
class ReplyText {
 public:
  ReplyText() = default;
  explicit ReplyText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  explicit ReplyText(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
  ReplyText& operator=(std::string text) {
    text_ = std::make_shared<const std::string>(std::move(text));
    return *this;
  }

  const std::string& str() const { return text_ ? *text_ : empty_text(); }
  std::size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }
  const char* data() const { return str().data(); }
  const char* c_str() const { return str().c_str(); }
  const char* begin() const { return data(); }
  const char* end() const { return data() + size(); }
  std::size_t find(std::string_view part, std::size_t from = 0) const { return str().find(part, from); }
  bool starts_with(std::string_view part) const { return str().starts_with(part); }
  std::string substr(std::size_t from, std::size_t count = std::string::npos) const {
    return str().substr(from, count);
  }

  friend bool operator==(const ReplyText& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const ReplyText& a, const ReplyText& b) { return a.str() == b.str(); }
  friend std::ostream& operator<<(std::ostream& out, const ReplyText& text) { return out << text.str(); }

 private:
  static const std::string& empty_text();
  std::shared_ptr<const std::string> text_;
};

struct CommandReply {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  ReplyText json;     // Kind::Json: the compact JSON text
  Bytes bytes;        // Kind::Bytes
  std::string error;  // Kind::Error: the message text

  static CommandReply json_text(std::string text) { return {Kind::Json, ReplyText(std::move(text)), {}, {}}; }
  static CommandReply json_text(std::shared_ptr<const std::string> text) {
    return {Kind::Json, ReplyText(std::move(text)), {}, {}};
  }
  static CommandReply raw(Bytes data) { return {Kind::Bytes, {}, std::move(data), {}}; }
  static CommandReply failure(std::string message) { return {Kind::Error, {}, {}, std::move(message)}; }
  bool is_error() const { return kind == Kind::Error; }
  // The error form as the interface receives it: the message as a JSON string.
  std::string error_json() const { return Json(error).dump(); }
};

// One-shot reply handle: sending consumes it, so a call is answered at most once.
class ReplyChannel {
  struct Slot;

 public:
  using Sink = std::function<void(CommandReply)>;
  ReplyChannel() = default;
  explicit ReplyChannel(Sink sink);
  ReplyChannel(ReplyChannel&&) noexcept = default;
  ReplyChannel& operator=(ReplyChannel&&) noexcept = default;
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;

  // Sends the reply; false when this call was already answered or the channel is empty.
  bool send(CommandReply reply) &&;
  bool valid() const { return slot_ != nullptr; }

  // A second handle on the same call that answers only when nothing was sent yet; the task
  // wrapper keeps one so that a task that throws still answers.
  class Guard {
   public:
    bool answered() const;
    bool send_if_unanswered(CommandReply reply);

   private:
    friend class ReplyChannel;
    std::shared_ptr<Slot> slot_;
  };
  Guard guard() const;

 private:
  std::shared_ptr<Slot> slot_;
};

// The body of a call: the JSON arguments, or raw bytes.
using Body = std::variant<Json, Bytes>;

struct Invocation {
  std::string name;
  Body body = Json::object();
  std::vector<std::pair<std::string, std::string>> headers;
  App* app = nullptr;  // the origin: the shell with its registered state and event emitter
  ReplyChannel reply;

  const Json* json_body() const { return std::get_if<Json>(&body); }
  const Bytes* raw_body() const { return std::get_if<Bytes>(&body); }
  // The value of a request header (names compared without regard to ASCII case).
  std::optional<std::string> header(std::string_view name) const;
};

// A value already written as compact JSON text (the cached answers of page commands).
struct JsonText {
  std::shared_ptr<const std::string> text;
};

// What a command's work gives before it becomes a reply.
using CommandValue = std::variant<Json, Bytes, JsonText>;
using CommandResult = Result<CommandValue>;

// A call's JSON arguments read from their text (`what` names them in a syntax error). A key that
// repeats in an object is an argument error of the top-level key it is under:
// "invalid args `KEY` for command `NAME`: duplicate field `REPEATED`".
Result<Json> parse_call_arguments(std::string_view command, std::string_view text, std::string_view what);

// A success value as compact JSON (or raw bytes as they are); an error as its outermost message.
CommandReply make_ipc_response(const CommandResult& result);
CommandReply make_ipc_response(const Result<Json>& result);

}  // namespace vantrel::app
