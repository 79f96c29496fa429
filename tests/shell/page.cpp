#include "tests/shell/page.h"

#include <future>

#include "app/shell/assets.h"
#include "app/shell/backend.h"
#include "app/shell/context.h"
#include "tests/shell/display.h"

namespace vantrel::testing {

std::string SeenCall::header(std::string_view wanted) const {
  for (const auto& [k, v] : headers) {
    if (g_ascii_strcasecmp(k.c_str(), std::string(wanted).c_str()) == 0) return v;
  }
  return {};
}

PageHarness::PageHarness(app::App& app, const std::filesystem::path& storage) : app_(app) {
  shell::CommandHandler dispatch = shell::app_command_handler(app);
  shell::CommandHandler handler = [this, dispatch](shell::ShellCall call, shell::ReplySink reply) {
    SeenCall seen{call.name, false, {}, call.headers};
    if (auto* bytes = std::get_if<shell::Bytes>(&call.body)) {
      seen.raw = true;
      seen.body.assign(bytes->begin(), bytes->end());
    } else {
      seen.body = to_compact(std::get<Json>(call.body));
    }
    {
      std::lock_guard lock(lock_);
      seen_.push_back(seen);
    }
    if (call.name == "test_emit" && std::holds_alternative<Json>(call.body)) {
      Json events = std::get<Json>(call.body).value("events", Json::array());
      std::lock_guard lock(lock_);
      emitters_.emplace_back([this, events] {
        for (const Json& e : events) (void)app_.emit(e.at(0).get<std::string>(), e.at(1));
      });
      reply(shell::ShellReply::json("null"));
      return;
    }
    if (call.name == "test_never") {
      std::lock_guard lock(lock_);
      never_answered_.push_back(std::move(reply));
      return;
    }
    if (call.name == "test_echo_raw" && seen.raw) {
      reply(shell::ShellReply::raw(std::get<shell::Bytes>(std::move(call.body))));
      return;
    }
    dispatch(std::move(call), std::move(reply));
  };
  shell::ShellContext context =
      shell::build_context(shell::Identity{"Vantrel", "0.53.0", "app.vantrel.desktop"}, shell::embedded_assets());
  window_ = std::make_unique<shell::MainWindow>(std::move(context), storage, std::move(handler));
  shell::connect_events(app, *window_);
  window_->show();
  ready_ = spin_until(
      [this] {
        auto state = run("return document.body && document.body.dataset.ready === '1';", 2000);
        return state.ok() && *state == true;
      },
      std::chrono::seconds(60));
}

PageHarness::~PageHarness() {
  app_.set_event_sink(nullptr);
  std::vector<std::thread> emitters;
  {
    std::lock_guard lock(lock_);
    emitters.swap(emitters_);
  }
  for (auto& t : emitters) t.join();
  window_.reset();
  spin_for(std::chrono::milliseconds(50));
}

namespace {

struct JsWait {
  bool done = false;
  Result<Json> result = Json();
};

void js_finished(GObject* source, GAsyncResult* res, gpointer data) {
  auto* wait = static_cast<JsWait*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
  if (!value) {
    wait->result = Error(error ? error->message : "script failed");
    g_clear_error(&error);
  } else {
    Json out = nullptr;
    if (!jsc_value_is_undefined(value)) {
      char* text = jsc_value_to_json(value, 0);
      if (text) {
        auto parsed = parse_json(text, "the script's value");
        out = parsed.ok() ? *parsed : Json(text);
        g_free(text);
      }
    }
    wait->result = out;
    g_object_unref(value);
  }
  wait->done = true;
}

}  // namespace

Result<Json> PageHarness::run(const std::string& body, int timeout_ms) {
  WebKitWebView* view = window_ ? window_->view() : nullptr;
  if (!view) return Error("the window is closed");
  auto wait = std::make_shared<JsWait>();
  // The callback may come after a time-out; it then writes into the kept-alive holder.
  auto* keep = new std::shared_ptr<JsWait>(wait);
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* s, GAsyncResult* r, gpointer d) {
        auto* holder = static_cast<std::shared_ptr<JsWait>*>(d);
        js_finished(s, r, holder->get());
        delete holder;
      },
      keep);
  if (!spin_until([&] { return wait->done; }, std::chrono::milliseconds(timeout_ms))) {
    return Error("the script did not finish in time");
  }
  return wait->result;
}

std::vector<SeenCall> PageHarness::seen(const std::string& name) {
  std::lock_guard lock(lock_);
  std::vector<SeenCall> out;
  for (const auto& c : seen_) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}

app::CommandReply invoke_directly(app::App& app, const std::string& name, Json args) {
  std::promise<app::CommandReply> answer;
  auto future = answer.get_future();
  app.invoke(name, std::move(args), {}, [&answer](app::CommandReply r) { answer.set_value(std::move(r)); });
  return future.get();
}

}  // namespace vantrel::testing
