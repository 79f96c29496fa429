// vantrel-invoke [--body FILE] [--header NAME=VALUE]... COMMAND [JSON-ARGS]: starts the program
// without a window, sends one call and prints its reply: JSON text (or raw bytes) on stdout, an
// error's message on stderr with exit code 1, and every event as one JSON line
// {"event":...,"payload":...} on stderr. With --body the call carries the file's bytes as its raw
// body (in place of JSON arguments); each --header adds a request header.
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/ipc.h"
#include "app/setup.h"
#include "app/state.h"
#include "core/platform/log.h"
#include "core/util/file.h"
#include "core/util/json.h"

namespace {

std::mutex g_stderr_lock;

// The largest raw body read from a file.
constexpr std::size_t kBodyLimit = std::size_t{4} << 30;

int usage() {
  std::fprintf(stderr, "usage: vantrel-invoke [--body FILE] [--header NAME=VALUE]... COMMAND [JSON-ARGS]\n");
  return 2;
}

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
  std::vector<std::string_view> positional;
  std::vector<std::pair<std::string, std::string>> headers;
  const char* body_file = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--body" || arg == "--header") && i + 1 >= argc) return usage();
    if (arg == "--body") {
      if (body_file) return usage();
      body_file = argv[++i];
    } else if (arg == "--header") {
      const std::string_view header = argv[++i];
      const std::size_t eq = header.find('=');
      if (eq == std::string_view::npos || eq == 0) return usage();
      headers.emplace_back(header.substr(0, eq), header.substr(eq + 1));
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty() || positional.size() > 2 || (body_file && positional.size() == 2)) return usage();
  const std::string command(positional[0]);
  app::Body body = Json::object();
  if (body_file) {
    auto bytes = read_whole_file_bytes(body_file, kBodyLimit);
    if (!bytes.ok()) {
      std::fprintf(stderr, "vantrel-invoke: %s: %s\n", body_file, bytes.error().message().c_str());
      return 2;
    }
    body = std::move(bytes).value();
  } else if (positional.size() == 2) {
    const std::string text(positional[1]);
    auto parsed = parse_json(text, "the arguments");
    if (!parsed.ok()) {
      std::fprintf(stderr, "vantrel-invoke: %s\n", parsed.error().message().c_str());
      return 2;
    }
    // A repeated key is the command's argument error, answered as the program would.
    if (auto checked = app::parse_call_arguments(command, text, "the arguments"); !checked.ok()) {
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
  app->invoke(command, std::move(body), std::move(headers),
              [&answer](app::CommandReply r) { answer.set_value(std::move(r)); });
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
