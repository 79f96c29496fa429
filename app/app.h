// The shell as the back end sees it: the typed state store, the event emitter, the asynchronous
// runtime, the command table and the service seams. The headless host uses it as it is; the
// desktop window will create it and deliver events to its web view.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "app/dispatch.h"
#include "app/ipc.h"
#include "app/runtime.h"
#include "app/services.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace vantrel::app {

class App {
 public:
  using EventSink = std::function<void(std::string_view event, const Json& payload)>;

  explicit App(std::shared_ptr<Clock> clock = std::make_shared<SystemClock>(), unsigned workers = 0);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Runtime& runtime() { return *runtime_; }
  Clock& clock() { return *clock_; }
  const std::shared_ptr<Clock>& clock_handle() const { return clock_; }
  CommandTable& commands() { return commands_; }
  AppServices& services() { return services_; }

  // The state store keeps the first object registered for a type; a later one is handed back.
  template <typename T>
  std::unique_ptr<T> manage(std::unique_ptr<T> object) {
    std::lock_guard lock(store_lock_);
    auto [it, inserted] = store_.try_emplace(std::type_index(typeid(T)));
    if (!inserted) return object;
    it->second = std::shared_ptr<void>(object.release(), [](void* p) { delete static_cast<T*>(p); });
    return nullptr;
  }
  template <typename T>
  T* try_state() {
    std::lock_guard lock(store_lock_);
    auto it = store_.find(std::type_index(typeid(T)));
    return it == store_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // Sends an event to every window (the sink); fails when no sink can take it.
  Status emit(std::string_view event, const Json& payload);
  void set_event_sink(EventSink sink);

  // Starts a worker thread that this App joins when it ends (its clock's shutdown wakes it).
  Status start_thread(std::function<void()> body);
  // Runs when this App ends, before it waits for its threads and tasks: for what would hold
  // them (a request in flight).
  void on_close(std::function<void()> hook);

  // The shell's side of a call: "plugin:" calls, the dispatcher, and the answer for a name
  // that the dispatcher does not know. The sink is called exactly once.
  void invoke(std::string name, Body body, std::vector<std::pair<std::string, std::string>> headers,
              ReplyChannel::Sink sink);

 private:
  std::shared_ptr<Clock> clock_;
  std::mutex store_lock_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> store_;
  std::mutex event_lock_;
  EventSink event_sink_;
  CommandTable commands_;
  AppServices services_;
  std::unique_ptr<Runtime> runtime_;
  std::mutex threads_lock_;
  std::vector<std::thread> threads_;
  std::vector<std::function<void()>> close_hooks_;  // under threads_lock_
};

}  // namespace vantrel::app
