// vantrel-invoke COMMAND [JSON-ARGS]: starts the program without a window, sends one call and
// prints its reply: JSON text (or raw bytes) on stdout, an error's message on stderr with exit
// code 1, and every event as one JSON line {"event":...,"payload":...} on stderr.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "app/app.h"
#include "app/ipc.h"
#include "app/setup.h"
#include "app/state.h"
#include "core/platform/log.h"
#include "core/util/json.h"

namespace {

std::mutex g_stderr_lock;

[[noreturn]] void finish(int code, vantrel::app::App* app = nullptr) {
  std::fflush(stdout);
  std::fflush(stderr);
  // The call is done: the database is made whole in its file when no write runs.
  if (app) (void)vantrel::app::close_database_for_exit(*app);
  // The workers never end on their own; the process ends without waiting for them.
  std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantrel;
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: vantrel-invoke COMMAND [JSON-ARGS]\n");
    return 2;
  }
  Json body = Json::object();
  if (argc == 3) {
    auto parsed = parse_json(argv[2], "the arguments");
    if (!parsed.ok()) {
      std::fprintf(stderr, "vantrel-invoke: %s\n", parsed.error().message().c_str());
      return 2;
    }
    // A repeated key is the command's argument error, answered as the program would.
    if (auto checked = app::parse_call_arguments(argv[1], argv[2], "the arguments"); !checked.ok()) {
      std::fprintf(stderr, "%s\n", checked.error().message().c_str());
      return 1;
    }
    body = std::move(parsed).value();
  }

  platform::install_log_writer();
  // Owned by the process until it ends: workers and tasks hold on to it.
  auto* app = new app::App();
  app->set_event_sink([](std::string_view event, const Json& payload) {
    Json line = {{"event", std::string(event)}, {"payload", payload}};
    std::string text = to_compact(line);
    std::lock_guard lock(g_stderr_lock);
    std::fprintf(stderr, "%s\n", text.c_str());
  });

  Status started = app::setup_app(*app);
  if (!started.ok()) {
    std::lock_guard lock(g_stderr_lock);
    std::fprintf(stderr, "%s\n", started.error().to_string().c_str());
    finish(1);
  }

  std::promise<app::CommandReply> answer;
  auto reply = answer.get_future();
  app->invoke(argv[1], std::move(body), {}, [&answer](app::CommandReply r) { answer.set_value(std::move(r)); });
  app::CommandReply r = reply.get();

  switch (r.kind) {
    case app::CommandReply::Kind::Json:
      std::fwrite(r.json.data(), 1, r.json.size(), stdout);
      std::fputc('\n', stdout);
      finish(0, app);
    case app::CommandReply::Kind::Bytes:
      std::fwrite(r.bytes.data(), 1, r.bytes.size(), stdout);
      finish(0, app);
    case app::CommandReply::Kind::Error: {
      std::lock_guard lock(g_stderr_lock);
      std::fprintf(stderr, "%s\n", r.error.c_str());
    }
      finish(1, app);
  }
  finish(1, app);
}
