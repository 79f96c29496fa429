/*
 * Carries a command's outcome back to its caller at most once. A `ReplyChannel` and its guards
 * share one `Slot`, whose flag lets the first delivery through and refuses the rest. The response
 * functions turn a result into the reply to send, and the argument parser refuses repeated keys.
 */
#include "app/ipc.h"

#include "core/db/filter.h"
#include "core/util/text.h"

namespace vantrel::app {

struct ReplyChannel::Slot {
  explicit Slot(Sink s) : sink(std::move(s)) {}
  std::atomic<bool> sent{false};
  Sink sink;

  bool deliver(CommandReply reply) {
    // The exchange lets one thread through, so the sink needs no lock of its own.
    if (sent.exchange(true)) return false;
    // Moved out before the call, so that what the sink captured is released afterwards even while
    // a guard still holds the slot.
    Sink out = std::move(sink);
    sink = nullptr;
    if (out) out(std::move(reply));
    return true;
  }
};

ReplyChannel::ReplyChannel(Sink sink) : slot_(std::make_shared<Slot>(std::move(sink))) {}

bool ReplyChannel::send(CommandReply reply) && {
  auto slot = std::move(slot_);
  if (!slot) return false;
  return slot->deliver(std::move(reply));
}

ReplyChannel::Guard ReplyChannel::guard() const {
  Guard g;
  g.slot_ = slot_;
  return g;
}

// An empty guard counts as answered, as it has nobody to reply to.
bool ReplyChannel::Guard::answered() const { return !slot_ || slot_->sent.load(); }

bool ReplyChannel::Guard::send_if_unanswered(CommandReply reply) {
  if (!slot_) return false;
  return slot_->deliver(std::move(reply));
}

std::optional<std::string> Invocation::header(std::string_view wanted) const {
  for (const auto& [k, v] : headers) {
    if (iequals_ascii(k, wanted)) return v;
  }
  return std::nullopt;
}

const std::string& ReplyText::empty_text() {
  static const std::string empty;
  return empty;
}

CommandReply make_ipc_response(const CommandResult& result) {
  if (!result.ok()) return CommandReply::failure(result.error().message());
  if (const auto* bytes = std::get_if<Bytes>(&result.value())) return CommandReply::raw(*bytes);
  if (const auto* text = std::get_if<JsonText>(&result.value())) {
    return text->text ? CommandReply::json_text(text->text) : CommandReply::json_text(std::string("null"));
  }
  const Json& value = std::get<Json>(result.value());
  try {
    // Writing the value can throw; caught here, it becomes an error reply with the bare message.
    return CommandReply::json_text(value.dump());
  } catch (const std::exception& e) {
    return CommandReply::failure(e.what());
  }
}

CommandReply make_ipc_response(const Result<Json>& result) {
  if (!result.ok()) return CommandReply::failure(result.error().message());
  try {
    return CommandReply::json_text(result.value().dump());
  } catch (const std::exception& e) {
    return CommandReply::failure(e.what());
  }
}

Result<Json> parse_call_arguments(std::string_view command, std::string_view text, std::string_view what) {
  VT_TRY(Json value, parse_json(text, what));
  // The check reads the text again because the parsed value no longer shows a repeat. For
  // {"filter":{"a":1,"a":2}} the message names `filter` as the argument and `a` as the duplicate.
  if (auto repeated = first_repeated_key(text)) {
    return Error(
        db::invalid_args_message(repeated->front(), command, fmt::format("duplicate field `{}`", repeated->back())));
  }
  return value;
}

}  // namespace vantrel::app
