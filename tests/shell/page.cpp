/*
 * Drives the application's window in a test: it records the calls the page makes and runs scripts
 * in the page to inspect or steer it. The handler given to the window notes a call in seen_,
 * answers a few test commands itself and passes the rest to the application. Scripts go through
 * run(), which spins the GTK main loop until the engine calls back; waiting, routing, reloading
 * and reading problems build on it. lock_ guards what the handler shares with the test.
 */
#include "tests/shell/page.h"

#include <cairo.h>
#include <unistd.h>

#include <future>

#include "app/shell/assets.h"
#include "app/shell/backend.h"
#include "app/shell/context.h"
#include "tests/shell/display.h"

namespace vantrel::testing {

// Names are compared without regard to ASCII case and the first match wins. A missing header and
// an empty one both give an empty string.
std::string SeenCall::header(std::string_view wanted) const {
  for (const auto& [k, v] : headers) {
    if (g_ascii_strcasecmp(k.c_str(), std::string(wanted).c_str()) == 0) return v;
  }
  return {};
}

// Returns even when the page does not become ready; ready_ is then false. The handler and the
// signal below keep a pointer to this harness, so it must stay at its address while the window
// lives.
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
      // The lock covers just the append: the test branches below take it again themselves, and the
      // application's handler runs without it.
      std::lock_guard lock(lock_);
      seen_.push_back(seen);
    }
    if (call.name == "test_emit" && std::holds_alternative<Json>(call.body)) {
      Json events = std::get<Json>(call.body).value("events", Json::array());
      std::lock_guard lock(lock_);
      // Events are emitted from a thread of their own, so the reply may reach the page before,
      // between or after them. With events [["tick",1],["tick",2]] the thread emits tick with 1,
      // then tick with 2. The destructor joins it.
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
  // The words are chosen to end a sentence that begins with the web process; an empty ended_ means
  // that no such end was reported.
  g_signal_connect(window_->view(), "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                     static_cast<PageHarness*>(self)->ended_ = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                                                               : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                                   ? "exceeded its memory limit"
                                                                   : "was ended by the program";
                   }),
                   this);
  window_->show();
  ready_ = spin_until(
      [this] {
        auto state = run("return document.body && document.body.dataset.ready === '1';", 2000);
        return state.ok() && *state == true;
      },
      std::chrono::seconds(60));
}

// The order matters: the sink is cleared first, then the emitters are joined, and only then does
// the window go. Joining happens outside the lock, so a handler that needs it is not held up.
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

// Turns the engine's answer into a Result: no value becomes an error, undefined becomes null, and
// JSON text that parse_json refuses is kept as a plain string.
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

// The body is that of an async function, so it needs return to give a value. Other window
// callbacks can run inside this call while it waits. A time-out does not stop the script, which
// may still take effect later.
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
  // A script whose web process died meanwhile gets no value: say why beside the engine's words.
  if (!wait->result.ok() && !ended_.empty()) {
    return Error(wait->result.error().to_string() + " (the web process " + ended_ + ")");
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

// The app must have handled the current hash and show the asked page with nothing loading.
// Requiring at least one data-state element keeps a page not yet filled from passing. page_id is
// pasted between single quotes, so it must hold no quote or backslash.
bool PageHarness::settle(const std::string& page_id, int timeout_ms) {
  const std::string probe =
      "const p = document.getElementById('page');"
      " const app = document.querySelector('.app');"
      " return !!p && !!app && app.dataset.hash === location.hash && p.dataset.page === '" +
      page_id +
      "'"
      " && !p.querySelector('[data-state=loading]') && !!p.querySelector('[data-state]');";
  return wait_for(probe, std::chrono::milliseconds(timeout_ms));
}

// A failed script counts as not yet, so a mistake in body shows up as a time-out. The deadline is
// looked at between probes only: with 5 seconds allowed, a probe begun at 4.9 may run until 6.9.
bool PageHarness::wait_for(const std::string& body, std::chrono::milliseconds timeout) {
  return spin_until(
      [&] {
        auto state = run(body, 2000);
        return state.ok() && *state == true;
      },
      timeout);
}

bool PageHarness::open_route(const std::string& hash, const std::string& page_id, int timeout_ms) {
  Json target = hash;
  if (!run("location.hash = " + target.dump() + "; return true;").ok()) return false;
  return settle(page_id, timeout_ms);
}

// The script is injected at document start, so it takes effect with the reload, not in the current
// document. Call this once per harness: a second copy would try to redefine __problems, which is
// not configurable.
bool PageHarness::watch_problems() {
  static const char* kWatch = R"JS(
(() => {
  const seen = [];
  Object.defineProperty(window, "__problems", { value: seen });
  const text = (v) => { try { return typeof v === "string" ? v : (v && v.stack) || JSON.stringify(v) || String(v); } catch (_) { return String(v); } };
  const error = console.error.bind(console);
  console.error = (...args) => { seen.push("console.error: " + args.map(text).join(" ")); error(...args); };
  window.addEventListener("error", (e) => seen.push("error: " + (e.message || text(e.error)) + " at " + (e.filename || "") + ":" + (e.lineno || 0)), true);
  window.addEventListener("unhandledrejection", (e) => seen.push("unhandled rejection: " + text(e.reason)));
  document.addEventListener("securitypolicyviolation", (e) => seen.push("refused by the page's policy: " + e.violatedDirective + " " + e.blockedURI));
})();
)JS";
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(window_->view());
  WebKitUserScript* script = webkit_user_script_new(kWatch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  return reload();
}

bool PageHarness::reload() {
  // Dropping the ready mark first keeps the old document from passing the wait below. That wait
  // also asks for __problems, so without watch_problems() it runs out and gives false.
  if (!run("delete document.body.dataset.ready; location.reload(); return true;").ok()) return false;
  return wait_for("return !!window.__problems && document.body && document.body.dataset.ready === '1';",
                  std::chrono::seconds(60));
}

// An unwatched page or a failed read gives an entry of its own, so an empty list means that the
// watch was in place and recorded nothing.
std::vector<std::string> PageHarness::problems() {
  std::vector<std::string> out;
  if (!ended_.empty()) out.push_back("the page's web process " + ended_);
  auto r = run("return window.__problems ? window.__problems.slice() : ['the page is not watched'];");
  if (!r.ok()) {
    out.push_back("cannot read the page's problems: " + r.error().to_string());
    return out;
  }
  for (const Json& p : *r) out.push_back(p.is_string() ? p.get<std::string>() : p.dump());
  return out;
}

void PageHarness::press_key(unsigned keyval, unsigned modifiers) {
  GtkWidget* view = GTK_WIDGET(window_->view());
  gtk_widget_grab_focus(view);
  GdkWindow* target = gtk_widget_get_window(view);
  GdkDisplay* display = gtk_widget_get_display(view);
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  guint16 code = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0) {
    code = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free() drops a reference to the window, so the event needs one of its own.
    event->key.window = GDK_WINDOW(g_object_ref(target));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = modifiers;
    event->key.keyval = keyval;
    event->key.hardware_keycode = code;
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
    spin_for(std::chrono::milliseconds(50));
  }
}

bool PageHarness::snapshot(const std::filesystem::path& png) {
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  };
  auto shot = std::make_shared<Shot>();
  auto* keep = new std::shared_ptr<Shot>(shot);
  webkit_web_view_get_snapshot(
      window_->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer data) {
        auto* holder = static_cast<std::shared_ptr<Shot>*>(data);
        (*holder)->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
        (*holder)->done = true;
        delete holder;
      },
      keep);
  if (!spin_until([&] { return shot->done; }, std::chrono::seconds(30)) || !shot->surface) return false;
  std::filesystem::create_directories(png.parent_path());
  // The image is written under a name with the process id, such as shot.png.1234, and then
  // renamed, so a half-written image does not appear under the final name.
  auto partial = png;
  partial += "." + std::to_string(getpid());
  bool written = cairo_surface_write_to_png(shot->surface, partial.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(shot->surface);
  shot->surface = nullptr;
  std::error_code ec;
  if (written) std::filesystem::rename(partial, png, ec);
  return written && !ec;
}

// Blocks without running the main loop, so the command must answer at once or from another thread.
// Waiting here also keeps answer alive for the callback, which holds a reference to it.
app::CommandReply invoke_directly(app::App& app, const std::string& name, Json args) {
  std::promise<app::CommandReply> answer;
  auto future = answer.get_future();
  app.invoke(name, std::move(args), {}, [&answer](app::CommandReply r) { answer.set_value(std::move(r)); });
  return future.get();
}

}  // namespace vantrel::testing
