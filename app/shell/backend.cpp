/*
 * Translates between the window's call and reply types and those of the App, moving bodies and
 * replies through without copying them.
 */
#include "app/shell/backend.h"

namespace vantrel::shell {

ShellReply to_shell_reply(app::CommandReply reply) {
  switch (reply.kind) {
    case app::CommandReply::Kind::Json:
      return ShellReply::json(reply.json.str());
    case app::CommandReply::Kind::Bytes:
      return ShellReply::raw(std::move(reply.bytes));
    case app::CommandReply::Kind::Error:
      break;
  }
  // Stands after the switch so that a kind outside the listed ones also ends in a reply.
  return ShellReply::error(std::move(reply.error));
}

CommandHandler app_command_handler(app::App& app) {
  // The handler keeps only a reference, so the App must outlive it.
  return [&app](ShellCall call, ReplySink reply) {
    app::Body body;
    if (auto* bytes = std::get_if<Bytes>(&call.body)) {
      body = std::move(*bytes);
    } else {
      body = std::move(std::get<Json>(call.body));
    }
    // The sink moves into the callback, which may run after this handler has returned.
    app.invoke(std::move(call.name), std::move(body), std::move(call.headers),
               [reply = std::move(reply)](app::CommandReply r) { reply(to_shell_reply(std::move(r))); });
  };
}

void connect_events(app::App& app, const MainWindow& window) { app.set_event_sink(window.event_sink()); }

}  // namespace vantrel::shell
