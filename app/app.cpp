/*
 * Carries calls in and events out, and owns what both need. A call enters through invoke, which
 * wraps the sink in a reply channel and passes the invocation to the dispatcher; events leave
 * through emit. The destructor's order matters: clock, hooks, threads, runtime, then stored state.
 */
#include "app/app.h"

#include <fmt/format.h>

#include <system_error>

namespace vantrel::app {

App::App(std::shared_ptr<Clock> clock, unsigned workers) : clock_(std::move(clock)) {
  install_commands(commands_);
  install_services(services_);
  runtime_ = std::make_unique<Runtime>(clock_, workers);
}

App::~App() {
  clock_->shutdown();
  std::vector<std::thread> threads;
  std::vector<std::function<void()>> hooks;
  {
    // Swapped out under the lock but run and joined without it, so a hook or thread that takes
    // threads_lock_ doesn't deadlock here.
    std::lock_guard lock(threads_lock_);
    threads.swap(threads_);
    hooks.swap(close_hooks_);
  }
  for (auto& hook : hooks) hook();
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  // Stopped before it is released: a task still running reaches the runtime through this App.
  if (runtime_) runtime_->stop();
  runtime_.reset();
  // Last, because try_state hands out raw pointers that threads and tasks may use until they end.
  std::lock_guard lock(store_lock_);
  store_.clear();
}

void App::on_close(std::function<void()> hook) {
  std::lock_guard lock(threads_lock_);
  close_hooks_.push_back(std::move(hook));
}

Status App::emit(std::string_view event, const Json& payload) {
  // The sink runs with event_lock_ held, so it must not call emit or set_event_sink itself.
  std::lock_guard lock(event_lock_);
  if (!event_sink_) return make_error("no window to send `{}` to", event);
  event_sink_(event, payload);
  return {};
}

void App::set_event_sink(EventSink sink) {
  std::lock_guard lock(event_lock_);
  event_sink_ = std::move(sink);
}

Status App::start_thread(std::function<void()> body) {
  try {
    std::thread t(std::move(body));
    std::lock_guard lock(threads_lock_);
    threads_.push_back(std::move(t));
    return {};
  } catch (const std::system_error& e) {
    return Error(e.what());
  }
}

void App::invoke(std::string name, Body body, std::vector<std::pair<std::string, std::string>> headers,
                 ReplyChannel::Sink sink) {
  // Shared because inv, with the reply channel in it, is moved away before a failed dispatch still
  // has to answer.
  auto shared_sink = std::make_shared<ReplyChannel::Sink>(std::move(sink));
  if (name.rfind("plugin:", 0) == 0) {
    std::string rest = name.substr(7);
    // "plugin:fs|read" reports "fs"; without a "|", find gives npos and the whole rest is taken.
    std::string plugin = rest.substr(0, rest.find('|'));
    (*shared_sink)(CommandReply::failure(fmt::format("plugin {} not found", plugin)));
    return;
  }
  Invocation inv;
  inv.name = name;
  inv.body = std::move(body);
  inv.headers = std::move(headers);
  inv.app = this;
  inv.reply = ReplyChannel([shared_sink](CommandReply reply) { (*shared_sink)(std::move(reply)); });
  if (!dispatch_command(std::move(inv))) {
    (*shared_sink)(CommandReply::failure(fmt::format("Command {} not found", name)));
  }
}

}  // namespace vantrel::app
