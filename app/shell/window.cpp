#include "app/shell/window.h"

#include <libsoup/soup.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/shell/dialog.h"
#include "app/shell/opener.h"
#include "app/shell/scheme.h"
#include "core/platform/log.h"

namespace vantrel::shell {

// Can be called from any thread and returns before fn runs, even on the main thread. The function
// object is deleted by the destroy notify, which also covers a source removed before its turn. The
// default priority is higher than that of ordinary idle work, so replies do not wait behind
// redraws.
void run_on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

// Main thread only. g_bytes_new copies the body, so the caller's string may go away while WebKit
// is still reading the stream.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const std::string& body) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : status == 400 ? "Bad Request" : "Error";
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers given here replace the response's own, so the media type goes in with them.
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // Keeps the engine from guessing another type from the content, so a file with an unlisted
  // extension stays application/octet-stream.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes ownership of the headers, which is why they are not released with the other
  // objects below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_not_found(WebKitURISchemeRequest* request) {
  finish_request(request, 404, "text/plain; charset=utf-8", "not found");
}

// A page request waiting for its reply. The request is released on the main thread only.
class PendingRequest {
 public:
  // The extra reference keeps the request alive after the scheme callback has returned, until a
  // reply arrives.
  explicit PendingRequest(WebKitURISchemeRequest* request)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  // Finds a pointer only when no reply was given. The last holder may let go on a worker thread,
  // so the release is posted to the main thread.
  ~PendingRequest() {
    if (WebKitURISchemeRequest* left = request_.exchange(nullptr)) {
      run_on_main([left] { g_object_unref(left); });
    }
  }
  // Any thread; the first reply wins.
  void answer(ShellReply reply) {
    // The exchange hands the pointer to exactly one caller: if two threads answer at once, one
    // gets the request and the other gets null and leaves.
    WebKitURISchemeRequest* request = request_.exchange(nullptr);
    if (!request) return;
    HttpReply http = http_reply(reply);
    // The closure carries the request and its reference but not this object, which may be gone
    // before the main loop gets to it.
    run_on_main([request, http = std::move(http)] {
      finish_request(request, http.status, http.content_type, http.body);
      g_object_unref(request);
    });
  }

 private:
  std::atomic<WebKitURISchemeRequest*> request_;
};

// Reads the whole body in pieces of up to 64 KiB, blocking the main thread meanwhile. A request
// without a body gives no bytes, which read_call_body takes as an empty argument object unless the
// type says raw bytes.
Bytes read_body(WebKitURISchemeRequest* request) {
  Bytes body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  std::uint8_t buffer[65536];
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.insert(body.end(), buffer, buffer + n);
  }
  g_object_unref(stream);
  return body;
}

// Copies names and values into strings, so that the handler can keep them after WebKit has
// released the request.
Headers read_headers(WebKitURISchemeRequest* request) {
  Headers headers;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  if (!h) return headers;
  soup_message_headers_foreach(
      h,
      [](const char* name, const char* value, gpointer data) {
        static_cast<Headers*>(data)->emplace_back(name, value);
      },
      &headers);
  return headers;
}

// Header names compare without regard to ASCII case, and the first match wins. A missing header
// gives an empty string, which for Content-Type means the body is read as JSON.
std::string header_value(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i) {
      same = g_ascii_tolower(k[i]) == g_ascii_tolower(name[i]);
    }
    if (same) return v;
  }
  return {};
}

}  // namespace

// The state behind MainWindow. The two WebKit context objects are owned references; window and
// view are borrowed, since GTK keeps the top-level and the top-level keeps the view. Both become
// null when the window is destroyed, so code that can run later has to test them.
struct MainWindow::Impl : std::enable_shared_from_this<MainWindow::Impl> {
  ShellContext context;
  CommandHandler handler;
  WebKitWebsiteDataManager* data_manager = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  std::function<void()> closed;
  // The page's listeners: event name -> listener ids.
  std::map<std::string, std::set<std::int64_t>, std::less<>> listeners;
  // When the page's web process last ended on its own.
  std::optional<std::chrono::steady_clock::time_point> web_process_ended;

  // The callback is cleared first, because destroying the window runs on_destroy, which would
  // otherwise call it during destruction. The window goes before the context its view uses.
  ~Impl() {
    closed = nullptr;
    if (window) gtk_widget_destroy(window);
    if (web_context) g_object_unref(web_context);
    if (data_manager) g_object_unref(data_manager);
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<Impl*>(data)->serve(request);
  }

  // Answers one request on the main thread. Files are finished at once; a command call is checked
  // first for its origin and method, and may be answered after this has returned.
  void serve(WebKitURISchemeRequest* request) {
    Route route = route_request(webkit_uri_scheme_request_get_uri(request));
    if (route.kind == Route::Kind::Asset) {
      const AssetEntry* entry = context.assets ? context.assets->find(route.target) : nullptr;
      if (!entry) return finish_not_found(request);
      auto bytes = AssetTable::decode(*entry);
      // A listed file that cannot be decompressed gives status 500, apart from the 404 of an
      // unknown path.
      if (!bytes.ok()) return finish_request(request, 500, "text/plain; charset=utf-8", bytes.error().message());
      return finish_request(request, 200, std::string(entry->mime), *bytes);
    }
    // The request must come from this very view, because the check of the shown address below asks
    // this view and says nothing about another one.
    if (route.kind != Route::Kind::Ipc || webkit_uri_scheme_request_get_web_view(request) != view) {
      return finish_not_found(request);
    }
    // Only the program's own page may call commands, never another page shown in the view.
    const char* shown = webkit_web_view_get_uri(view);
    if (!shown || !is_own_page(shown)) return finish_not_found(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!method || std::string_view(method) != "POST") return finish_not_found(request);

    // Shared, so that copies of the reply function all lead to the same request and the
    // first-reply rule holds across them.
    auto pending = std::make_shared<PendingRequest>(request);
    ReplySink reply = [pending](ShellReply r) { pending->answer(std::move(r)); };
    Headers headers = read_headers(request);
    auto body = read_call_body(header_value(headers, "Content-Type"), read_body(request), route.target);
    if (!body.ok()) return reply(ShellReply::error(body.error().to_string()));

    static constexpr std::string_view kPlugin = "plugin:";
    // "plugin:dialog|open" passes "dialog|open" on. Such names never reach the command handler,
    // even when the plug-in is unknown.
    if (route.target.compare(0, kPlugin.size(), kPlugin) == 0) {
      return run_plugin(std::string_view(route.target).substr(kPlugin.size()), *body, std::move(reply));
    }
    if (!context.permissions.commands || !handler) {
      return reply(ShellReply::error("Command " + route.target + " not found"));
    }
    // The route, body and headers are moved out here, so nothing after this line may use them. The
    // handler may keep the reply function and call it later from another thread.
    handler(ShellCall{std::move(route.target), std::move(*body), std::move(headers)}, std::move(reply));
  }

  // Splits "event|listen" into plug-in and command; without a bar the whole text is the plug-in
  // and the command is empty. The permissions decide before any plug-in code runs, so a new
  // plug-in needs both an entry there and a branch here.
  void run_plugin(std::string_view call, const std::variant<Json, Bytes>& body, ReplySink reply) {
    auto bar = call.find('|');
    std::string plugin(call.substr(0, bar));
    std::string command(bar == std::string_view::npos ? std::string_view() : call.substr(bar + 1));
    if (!context.permissions.has_plugin(plugin)) return reply(ShellReply::error("plugin " + plugin + " not found"));
    if (!context.permissions.allows_plugin(plugin, command)) {
      return reply(ShellReply::error(plugin + "." + command + " not allowed"));
    }
    // A raw byte body counts as an empty object, since the plug-ins read JSON arguments only. The
    // object is static so that the reference below stays valid.
    static const Json kNoArgs = Json::object();
    const Json& args = std::holds_alternative<Json>(body) ? std::get<Json>(body) : kNoArgs;
    if (plugin == "event") return run_event_plugin(command, args, std::move(reply));
    if (plugin == "dialog") return run_dialog(window ? GTK_WINDOW(window) : nullptr, command, args, std::move(reply));
    if (plugin == "opener") return run_opener(command, args, std::move(reply));
    // Reached when the permissions list a plug-in that has no branch above.
    reply(ShellReply::error("plugin " + plugin + " not found"));
  }

  // Keeps the table that deliver consults. "listen" with {event: "saved", handler: 7} adds 7 under
  // "saved"; any other permitted command is taken as a removal and reads its id from "eventId".
  // Removing an unknown event or id is not an error and also answers null.
  void run_event_plugin(std::string_view command, const Json& args, ReplySink reply) {
    auto event = args.is_object() ? json_str_at(args, {"event"}) : std::nullopt;
    // A plain number, not an optional: GCC 12 cannot see that the check below guards the read.
    std::int64_t id = 0;
    bool has_id = false;
    if (args.is_object()) {
      if (auto found = json_i64_at(args, {command == "listen" ? "handler" : "eventId"})) {
        id = *found;
        has_id = true;
      }
    }
    if (!event || event->empty() || !has_id) return reply(ShellReply::error("missing event name or listener id"));
    if (command == "listen") {
      listeners[*event].insert(id);
    } else if (auto it = listeners.find(*event); it != listeners.end()) {
      it->second.erase(id);
      // The empty set has to go too, because deliver takes the mere presence of the name as a sign
      // that somebody listens.
      if (it->second.empty()) listeners.erase(it);
    }
    reply(ShellReply::json("null"));
  }

  // Skips the script when the page has no listener for the event or the window is gone. No
  // callback is passed, so a failure inside the script is not reported here.
  void deliver(const std::string& event, const std::string& script) {
    if (!view || listeners.find(event) == listeners.end()) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // The commit is the moment the new document replaces the old one. Clearing at the end of the
  // load instead would lose the listeners the page registers while it loads.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document starts without listeners.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(data)->listeners.clear();
  }

  // The page's web process ended on its own (the engine crashed, or went over its memory limit):
  // the page is loaded again where it was. A second end within a minute is not answered with
  // another load, which could only repeat it: the window says what happened instead.
  static void on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ended by the program itself
    auto& d = *static_cast<Impl*>(data);
    const auto now = std::chrono::steady_clock::now();
    // Measured from the previous end, whether or not that one led to a reload. Ends at 0 s, 40 s
    // and 80 s give a reload and then the notice twice, as each gap is 40 s; an end at 150 s, 70 s
    // after the last, reloads again. The steady clock keeps a changed system time out of this.
    const bool again = d.web_process_ended && now - *d.web_process_ended < std::chrono::minutes(1);
    d.web_process_ended = now;
    const std::string why =
        reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit" : "crashed";
    platform::log_warning(
        "window", "the page's web process " + why +
                      (again ? " again within a minute; the page is not loaded again" : "; the page is loaded again"));
    if (!again) {
      webkit_web_view_reload(view);
      return;
    }
    const std::string page =
        "<!doctype html><meta charset=utf-8><body style=\"font: 15px sans-serif; margin: 2em\">"
        "<h1 style=\"font-size: 20px\">The window's page stopped</h1>"
        "<p data-state=error>The web engine that draws this window " +
        why +
        " twice within a minute. Your data is not affected. Close the window and start the program again."
        "</p></body>";
    // The notice is loaded under the address of the page that stopped, so the view goes on
    // reporting that address; about:blank stands in when there was none.
    const gchar* uri = webkit_web_view_get_uri(view);
    webkit_web_view_load_alternate_html(view, page.c_str(), uri ? uri : "about:blank", nullptr);
  }

  // Decides where the view may go. An own address is allowed for a plain navigation; a request for
  // a new window is always ignored, and an own address there opens nothing, because
  // opener_url_target accepts only http and https.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // Other decisions, such as those about a response, are left to WebKit's default.
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    std::string uri = req ? webkit_uri_request_get_uri(req) : "";
    bool own = is_own_page(uri);
    if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // The page never leaves its own origin; a followed web link opens in the user's browser.
    webkit_policy_decision_ignore(decision);
    // Without the gesture test a script in the page could open the browser by itself. The address
    // check keeps schemes the opener refuses from being passed on.
    if (webkit_navigation_action_is_user_gesture(action) && opener_url_target(uri).ok()) {
      run_opener("open_url", Json{{"url", uri}}, [](ShellReply) {});
    }
    // TRUE says the decision has been made; with FALSE WebKit would apply its default on top.
    return TRUE;
  }

  // The pointers are cleared before the callback runs, so that code called from it sees window()
  // and view() as null and a late event is dropped in deliver.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->window = nullptr;
    self->view = nullptr;
    if (self->closed) self->closed();
  }
};

// Builds from the inside out: storage, web context, scheme handler, view, then the window around
// it. The scheme is registered before the view exists, and nothing is loaded until show(), so the
// first request already finds its handler.
MainWindow::MainWindow(ShellContext context, const std::filesystem::path& storage_dir, CommandHandler handler,
                       const std::filesystem::path& cache_dir_given)
    : impl_(std::make_shared<Impl>()) {
  Impl& d = *impl_;
  d.context = std::move(context);
  d.handler = std::move(handler);

  std::string data_dir = (storage_dir / "data").string();
  // Without a separate cache folder the cache goes beside the data, under storage_dir.
  std::string cache_dir = (cache_dir_given.empty() ? storage_dir / "cache" : cache_dir_given).string();
  d.data_manager =
      WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                               data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  d.web_context = webkit_web_context_new_with_website_data_manager(d.data_manager);
  // This model switches WebKit's caching off, which fits pages that come out of the program's own
  // memory.
  webkit_web_context_set_cache_model(d.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(d.web_context, std::string(kScheme).c_str(), &Impl::on_scheme_request,
                                         impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(d.web_context);
  // Marked secure, the page counts as a secure context like an https one; marked as CORS enabled,
  // the scheme can be the target of the page's fetch calls.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());

  // The web context can only be given at construction, hence the property in g_object_new.
  d.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", d.web_context, nullptr));
  g_signal_connect(d.view, "load-changed", G_CALLBACK(&Impl::on_load_changed), impl_.get());
  g_signal_connect(d.view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), impl_.get());
  g_signal_connect(d.view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_ended), impl_.get());

  // The desktop matches the window to its entry by the identifier: the X11 window class (both
  // parts), the Wayland application id and the default icon name all carry it.
  if (const std::string& id = d.context.identity.identifier; !id.empty()) {
    // Set before the window is created, so that it carries these names from the moment it first
    // appears.
    g_set_prgname(id.c_str());
    gdk_set_program_class(id.c_str());
    gtk_window_set_default_icon_name(id.c_str());
  }
  const WindowConfig& cfg = d.context.window;
  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(d.window, cfg.label.c_str());
  gtk_window_set_role(GTK_WINDOW(d.window), cfg.label.c_str());
  gtk_window_set_title(GTK_WINDOW(d.window), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(d.window), cfg.width, cfg.height);
  GdkGeometry hints{};
  hints.min_width = cfg.min_width;
  hints.min_height = cfg.min_height;
  // GDK_HINT_MIN_SIZE makes GTK read the two minimum fields only; the zeros elsewhere in hints
  // have no effect.
  gtk_window_set_geometry_hints(GTK_WINDOW(d.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // The installed icon theme holds the program's icon under its identifier; the icon drawn in code
  // stands in only where it is missing (a run from the build folder).
  const Icon& icon = d.context.icon;
  const std::string& id = d.context.identity.identifier;
  bool themed = !id.empty() && gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), id.c_str());
  // The pixbuf reads height rows of width * 4 bytes, so the buffer must match exactly: a 32 by 32
  // icon needs 4096 bytes. The cast comes first so that the product is computed in size_t and not
  // in int.
  if (!themed && icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    gtk_window_set_icon(GTK_WINDOW(d.window), pixbuf);
    // The window keeps its own reference to the pixbuf, and the pixbuf one to the bytes, so both
    // local ones can go.
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
  }
  // The container takes over the view's floating reference; from here on the view lives and dies
  // with the window.
  gtk_container_add(GTK_CONTAINER(d.window), GTK_WIDGET(d.view));
  g_signal_connect(d.window, "destroy", G_CALLBACK(&Impl::on_destroy), impl_.get());

  // The desktop's keys, taken by the window before the page sees them: Ctrl+W closes the
  // window, Ctrl+Q quits (closes every window of the program).
  GtkAccelGroup* keys = gtk_accel_group_new();
  gtk_accel_group_connect(keys, GDK_KEY_w, GDK_CONTROL_MASK, GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject* window, guint, GdkModifierType) {
                                           // Works like the title bar's close button: it sends a
                                           // delete-event, so handlers such as the one that saves
                                           // the geometry run. gtk_widget_destroy would pass them
                                           // by.
                                           gtk_window_close(GTK_WINDOW(window));
                                           return TRUE;
                                         }),
                                         nullptr, nullptr));
  gtk_accel_group_connect(keys, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject* window, guint, GdkModifierType) {
                                           GApplication* program = g_application_get_default();
                                           if (program && GTK_IS_APPLICATION(program)) {
                                             // Walks a copy, because a closed window leaves the
                                             // program's own list and could break the walk.
                                             GList* all =
                                                 g_list_copy(gtk_application_get_windows(GTK_APPLICATION(program)));
                                             for (GList* w = all; w; w = w->next) gtk_window_close(GTK_WINDOW(w->data));
                                             g_list_free(all);
                                           }
                                           // Covers a window that no GtkApplication lists, for
                                           // instance when the main loop runs without one.
                                           gtk_window_close(GTK_WINDOW(window));
                                           return TRUE;
                                         }),
                                         nullptr, nullptr));
  gtk_window_add_accel_group(GTK_WINDOW(d.window), keys);
  // The window holds its own reference to the key group.
  g_object_unref(keys);
}

MainWindow::~MainWindow() = default;

// Does nothing once the window has been destroyed. Testing the window is enough for the view too,
// since on_destroy clears both together.
void MainWindow::show() {
  if (!impl_->window) return;
  gtk_widget_show_all(impl_->window);
  webkit_web_view_load_uri(impl_->view, impl_->context.window.url.c_str());
}

// Holds a single callback: a later call replaces the earlier one.
void MainWindow::on_closed(std::function<void()> callback) { impl_->closed = std::move(callback); }

GtkWindow* MainWindow::window() const { return impl_->window ? GTK_WINDOW(impl_->window) : nullptr; }
WebKitWebView* MainWindow::view() const { return impl_->view; }

// The returned sink may outlive the window and be called from any thread: it holds Impl weakly,
// and the pointer is locked on the main thread only. The script is built before the hop, so the
// payload need not live until then. Event "saved" with {"id":3} gives
// window.__vantrelEvent&&window.__vantrelEvent("saved",{"id":3}), which does nothing while the
// page has not defined that function.
EventSink MainWindow::event_sink() const {
  std::weak_ptr<Impl> weak = impl_;
  return [weak](std::string_view event, const Json& payload) {
    std::string name(event);
    std::string script = "window.__vantrelEvent&&window.__vantrelEvent(" +
                         Json(name).dump(-1, ' ', false, Json::error_handler_t::replace) + "," +
                         payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
    run_on_main([weak, name = std::move(name), script = std::move(script)] {
      if (auto self = weak.lock()) self->deliver(name, script);
    });
  };
}

}  // namespace vantrel::shell
