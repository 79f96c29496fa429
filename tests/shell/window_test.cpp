// The real main window with the packed interface under a private X server: the entry page, the
// command path with JSON and raw bodies, events, packed files and 404s, browser storage and the
// end of the process when the window closes.
// Map of this file:
//   the ShellWindow fixture ....... the private X server, the window, window_artifacts_dir
//   pages and calls ............... entry page, desktop names, errors and bodies, events, packed files
//   storage and dialogs ........... browser storage, message dialog, folder chooser
//   the web process ............... kill_web_processes, a page loaded again after its process ended
//   the end of the process ........ ShellChild, ShellClose
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/setup.h"
#include "app/shell/assets.h"
#include "app/shell/run.h"
#include "tests/shell/display.h"
#include "tests/shell/page.h"
#include "tests/support/desktop_entry.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace vantrel::testing {
namespace {

using namespace std::chrono_literals;

class ShellWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = gtk_display()) GTEST_SKIP() << "no display can be started: " << *why;
    setenv("APPDATA", (home_ / "appdata").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    setenv("USERPROFILE", home_.str().c_str(), 1);  // the saves into Downloads stay in the test's folder
    app_ = std::make_unique<app::App>();
    setup_ = app::setup_app(*app_);
  }
  void TearDown() override {
    page_.reset();
    app_.reset();
    unsetenv("USERPROFILE");
  }

  PageHarness& open_page() {
    page_ = std::make_unique<PageHarness>(*app_, home_ / "webview");
    EXPECT_TRUE(page_->ready()) << "the entry page did not become ready";
    return *page_;
  }

  // Runs `invoke(...)` in the page; gives {"ok": value} or {"error": text}.
  Json page_invoke(const std::string& call) {
    auto r = page_->run("const api = await import('vantrel://localhost/api.js');\n"
                        "try { return {ok: await " + call + "}; } catch (e) { return {error: e}; }");
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
    return r.ok() ? *r : Json();
  }

  Json page_text(const std::string& id) {
    auto r = page_->run("const el = document.getElementById('" + id + "'); return el ? el.textContent : null;");
    return r.ok() ? *r : Json();
  }

  TempDir home_;
  std::unique_ptr<app::App> app_;
  Status setup_ = Status();
  std::unique_ptr<PageHarness> page_;
};

std::filesystem::path window_artifacts_dir() { return std::filesystem::path(VANTREL_BINARY_DIR) / "test-artifacts"; }

TEST_F(ShellWindow, EntryPageShowsWhatTheBackEndAnswersAndIsSnapshotted) {
  PageHarness& page = open_page();
  ASSERT_TRUE(page.ready());
  // A first start opens the setup; past it, the data-health page shows the setup in use and what
  // the database holds.
  auto first = page.run("return document.getElementById('page').dataset.page;");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, "setup");
  EXPECT_EQ(page.seen("get_settings").size(), 0u);
  ASSERT_TRUE(page.run("localStorage.setItem('setup_done', '1'); return true;").ok());
  ASSERT_TRUE(page.open_route("#/health", "health"));

  auto title = page.run("return document.title;");
  ASSERT_TRUE(title.ok());
  EXPECT_EQ(*title, "Vantrel");
  EXPECT_EQ(page_text("version"), "0.53.0");
  auto styled = page.run("return document.styleSheets.length === 1 && document.styleSheets[0].cssRules.length > 0;");
  ASSERT_TRUE(styled.ok());
  EXPECT_EQ(*styled, true) << "the stylesheet was not applied";
  EXPECT_STREQ(gtk_window_get_title(page.window().window()), "Vantrel");
  EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(page.window().window())), "main");
  int w = 0, h = 0;
  gtk_window_get_size(page.window().window(), &w, &h);
  EXPECT_EQ(w, 1440);
  EXPECT_EQ(h, 900);

  // Both calls went through the window and the page shows what the dispatcher answers.
  EXPECT_EQ(page.seen("get_settings").size(), 1u);
  EXPECT_EQ(page.seen("data_health").size(), 1u);
  ASSERT_TRUE(setup_.ok()) << setup_.error().to_string();
  app::CommandReply settings = invoke_directly(*app_, "get_settings");
  ASSERT_FALSE(settings.is_error()) << settings.error;
  {
    Json answer = *parse_json(settings.json.str());
    std::string dir = answer["settings"].value("replay_dir", "");
    EXPECT_EQ(page_text("replay-dir"), dir.empty() ? "not set" : dir);
  }
  app::CommandReply health = invoke_directly(*app_, "data_health");
  if (health.is_error()) {
    EXPECT_EQ(page_text("health-error"), health.error);
  } else {
    auto rows = page.run("return document.querySelectorAll('#health tr').length;");
    ASSERT_TRUE(rows.ok());
    EXPECT_GT(rows->get<int>(), 5);
    auto bench =
        page.run("return document.querySelector('#health tr[data-key=\"bench_rows\"] td:last-child').textContent;");
    ASSERT_TRUE(bench.ok());
    EXPECT_EQ(*bench, Json::parse(health.json)["bench_rows"].dump());
  }

  // "Scan now" shows the command's answer as it stands, and the scan's progress events.
  auto progress = page.run(
      "const api = await import('vantrel://localhost/api.js');\n"
      "await api.invoke('test_emit', {events: [['scan-progress', {done: 3, total: 10}]]});\n"
      "for (let i = 0; i < 200 && document.getElementById('scan-progress').hidden; ++i)"
      " await new Promise(r => setTimeout(r, 25));\n"
      "return document.getElementById('scan-progress').textContent;");
  ASSERT_TRUE(progress.ok());
  EXPECT_EQ(*progress, "Scanning: 3 of 10");
  ASSERT_TRUE(page.run("document.getElementById('scan-now').click(); return true;").ok());
  ASSERT_TRUE(spin_until(
      [&] {
        auto shown = page.run("return !document.getElementById('scan-result').hidden;", 2000);
        return shown.ok() && *shown == true;
      },
      20s));
  EXPECT_EQ(page.seen("scan_now").size(), 1u);
  // The scan has ended: its bar goes (at once, or once its last count, if that comes after the
  // answer, has said it is done), never left at its last count.
  EXPECT_TRUE(spin_until(
      [&] {
        auto bar = page.run(
            "const e = document.getElementById('scan-progress'); return e.hidden ? true : e.textContent;", 2000);
        if (bar.ok() && bar->is_string()) {
          EXPECT_TRUE(bar->get<std::string>().starts_with("Scan done: ")) << *bar;
        }
        return bar.ok() && *bar == true;
      },
      10s))
      << "the bar of the finished scan stays";
  app::CommandReply scan = invoke_directly(*app_, "scan_now");
  if (scan.is_error()) {
    EXPECT_EQ(page_text("scan-result"), scan.error);
  }
  // A scan the page did not start (the auto-import's): its last count says it is done, then the
  // bar goes by itself.
  auto done = page.run(
      "const api = await import('vantrel://localhost/api.js');\n"
      "await api.invoke('test_emit', {events: [['scan-progress', {done: 4, total: 4}]]});\n"
      "for (let i = 0; i < 200 && document.getElementById('scan-progress').hidden; ++i)"
      " await new Promise(r => setTimeout(r, 25));\n"
      "return document.getElementById('scan-progress').textContent;");
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(*done, "Scan done: 4 of 4");
  EXPECT_TRUE(spin_until(
      [&] {
        auto hidden = page.run("return document.getElementById('scan-progress').hidden;", 2000);
        return hidden.ok() && *hidden == true;
      },
      10s))
      << "the bar of a finished scan stays";

  // The window as the user sees it.
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  webkit_web_view_get_snapshot(
      page.window().view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<Shot*>(data);
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
        s->done = true;
      },
      &shot);
  ASSERT_TRUE(spin_until([&] { return shot.done; }, 30s));
  ASSERT_NE(shot.surface, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(shot.surface), 1440);
  std::filesystem::create_directories(window_artifacts_dir());
  // Written aside and moved into place, so that a reader never sees half a file.
  auto png = window_artifacts_dir() / "main-window.png";
  auto partial = window_artifacts_dir() / ("main-window.png." + std::to_string(getpid()));
  EXPECT_EQ(cairo_surface_write_to_png(shot.surface, partial.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(shot.surface);
  EXPECT_GT(std::filesystem::file_size(partial), 1000u);
  std::filesystem::rename(partial, png);
}

// The desktop finds the window's entry and icon by what the window carries: its X11 class (both
// parts) must be the entry's StartupWMClass and GTK's default icon name the entry's Icon.
TEST_F(ShellWindow, WindowCarriesTheNamesItsDesktopEntryMatches) {
  PageHarness& page = open_page();
  ASSERT_TRUE(page.ready());
  auto entry = read_desktop_entry(std::filesystem::path(VANTREL_SOURCE_DIR) / "data/desktop/app.vantrel.desktop");
  ASSERT_FALSE(entry["StartupWMClass"].empty());
  ASSERT_FALSE(entry["Icon"].empty());

  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(page.window().window()));
  ASSERT_NE(gdk, nullptr);
  GdkAtom type{};
  gint format = 0, length = 0;
  guchar* data = nullptr;
  ASSERT_TRUE(gdk_property_get(gdk, gdk_atom_intern_static_string("WM_CLASS"), GDK_NONE, 0, 1024, FALSE, &type,
                               &format, &length, &data));
  std::string wm_class(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  g_free(data);
  std::string name = wm_class.substr(0, wm_class.find('\0'));
  std::string klass = wm_class.size() > name.size() ? wm_class.substr(name.size() + 1) : "";
  if (!klass.empty() && klass.back() == '\0') klass.pop_back();
  EXPECT_EQ(name, entry["StartupWMClass"]);
  EXPECT_EQ(klass, entry["StartupWMClass"]);

  const char* icon_name = gtk_window_get_default_icon_name();
  ASSERT_NE(icon_name, nullptr);
  EXPECT_EQ(std::string(icon_name), entry["Icon"]);
  // Run from the build folder the theme has no such icon: the one drawn in code stands in.
  if (!gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), icon_name)) {
    EXPECT_NE(gtk_window_get_icon(page.window().window()), nullptr);
  }
}

TEST_F(ShellWindow, CallsCarryErrorsAndBodiesUnchanged) {
  ASSERT_TRUE(open_page().ready());

  struct Case {
    const char* call;
    const char* error;
  };
  const Case cases[] = {
      {"api.invoke('no_such_command')", "Command no_such_command not found"},
      {"api.invoke('Get_settings', {})", "Command Get_settings not found"},
      {"api.invoke('plugin:nothing|open', {})", "plugin nothing not found"},
      {"api.invoke('save_download_raw', {name: 'a.png'})", "expected raw bytes"},
      {"api.invoke('diag_sql', new Uint8Array([1, 2, 3]), {headers: {'x-name': 'q.sql'}})",
       "invalid args `query` for command `diag_sql`: command diag_sql expected a value for key query but the IPC "
       "call used a bytes payload"},
      {"api.invoke('plugin:opener|open_url', {url: 'file:///etc/passwd'})",
       "only http and https addresses can be opened: file:///etc/passwd"},
      {"api.invoke('plugin:opener|open_path', {path: '/no/such/folder'})", "not a folder: /no/such/folder"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_invoke(c.call), Json({{"error", c.error}})) << c.call;
  }

  // The raw bytes (every byte value) and the percent-encoded name arrive as the page sent them.
  Json sent = page_invoke(
      "(async () => { const b = new Uint8Array(256); for (let i = 0; i < 256; ++i) b[i] = (i * 7 + 3) & 255;"
      " try { await api.invoke('save_download_raw', b, {headers: {'x-name': encodeURIComponent('Tiger 131 — ü.png')}}); }"
      " catch (e) { return e; } return null; })()");
  auto raw_calls = page_->seen("save_download_raw");
  ASSERT_EQ(raw_calls.size(), 2u);
  EXPECT_FALSE(raw_calls[0].raw);
  const SeenCall& raw = raw_calls[1];
  ASSERT_TRUE(raw.raw);
  ASSERT_EQ(raw.body.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<unsigned char>(raw.body[i]), (i * 7 + 3) & 255) << i;
  EXPECT_EQ(raw.header("x-name"), "Tiger%20131%20%E2%80%94%20%C3%BC.png");
  // Its answer is the dispatcher's, whatever the command does with the bytes by now.
  EXPECT_TRUE(sent.contains("ok")) << sent.dump();

  // Raw bytes come back as bytes.
  EXPECT_EQ(page_invoke("api.invoke('test_echo_raw', new Uint8Array([0, 255, 10, 13])).then(b => [b instanceof "
                        "Uint8Array, Array.from(b)])"),
            Json({{"ok", Json::array({true, Json::array({0, 255, 10, 13})})}}));
  // JSON arguments arrive as an object.
  (void)page_invoke("api.invoke('test_echo_json', {arenaId: '12', n: [1, 2]})");
  auto json_calls = page_->seen("test_echo_json");
  ASSERT_EQ(json_calls.size(), 1u);
  EXPECT_EQ(json_calls[0].body, R"({"arenaId":"12","n":[1,2]})");
}

TEST_F(ShellWindow, EventsFromAWorkerThreadReachListenersUntilUnlisten) {
  ASSERT_TRUE(open_page().ready());
  auto setup = page_->run(
      "const api = await import('vantrel://localhost/api.js');\n"
      "window.heard = []; window.sentinels = 0;\n"
      "window.pingId = await api.listen('test-ping', e => window.heard.push([e.event, e.payload]));\n"
      "await api.listen('test-sentinel', () => { window.sentinels += 1; });\n"
      "await api.invoke('test_emit', {events: [['test-ping', {done: 1, total: 3}], ['other-event', 5],"
      " ['test-sentinel', null]]});\n"
      "return true;");
  ASSERT_TRUE(setup.ok()) << setup.error().to_string();
  ASSERT_TRUE(spin_until(
      [&] {
        auto n = page_->run("return window.sentinels;", 2000);
        return n.ok() && *n == 1;
      },
      20s));
  auto heard = page_->run("return window.heard;");
  ASSERT_TRUE(heard.ok());
  EXPECT_EQ(*heard, Json::parse(R"([["test-ping",{"done":1,"total":3}]])"));

  auto left = page_->run(
      "const api = await import('vantrel://localhost/api.js');\n"
      "await api.unlisten(window.pingId);\n"
      "await api.invoke('test_emit', {events: [['test-ping', 2], ['test-sentinel', null]]});\n"
      "return true;");
  ASSERT_TRUE(left.ok()) << left.error().to_string();
  ASSERT_TRUE(spin_until(
      [&] {
        auto n = page_->run("return window.sentinels;", 2000);
        return n.ok() && *n == 2;
      },
      20s));
  heard = page_->run("return window.heard.length;");
  ASSERT_TRUE(heard.ok());
  EXPECT_EQ(*heard, 1);
}

TEST_F(ShellWindow, ServesOnlyPackedFiles) {
  ASSERT_TRUE(open_page().ready());
  // Every packed file comes back decoded, with its media type.
  for (const shell::AssetEntry& e : shell::embedded_assets().entries()) {
    auto r = page_->run("const r = await fetch('" + std::string(e.path) +
                        "'); const b = await r.arrayBuffer();"
                        " return [r.status, r.headers.get('Content-Type'), b.byteLength];");
    ASSERT_TRUE(r.ok()) << e.path;
    EXPECT_EQ(*r, Json::array({200, std::string(e.mime), e.raw_size})) << e.path;
  }
  // Files beside the interface on disk are never served.
  for (const char* path : {"/version.js.in", "/nothing.html", "/%2e%2e/CMakeLists.txt", "/ipc", "/index.html/",
                           "/ui/index.html", "/..%2fCMakeLists.txt"}) {
    auto r = page_->run(std::string("const r = await fetch('") + path + "'); return r.status;");
    ASSERT_TRUE(r.ok()) << path;
    EXPECT_EQ(*r, 404) << path;
  }
  // A command call must be a POST from the page.
  const std::size_t calls_before = page_->seen("get_settings").size();
  auto get = page_->run("const r = await fetch('/ipc/get_settings'); return r.status;");
  ASSERT_TRUE(get.ok());
  EXPECT_EQ(*get, 404);
  EXPECT_EQ(page_->seen("get_settings").size(), calls_before);
  // Another host of the scheme is another origin.
  auto other = page_->run("try { await fetch('vantrel://ipc/get_settings', {method: 'POST'}); return 'reached'; }"
                          " catch (e) { return 'refused'; }");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(*other, "refused");
}

// True when a file under the folder holds the text, in UTF-8 or in UTF-16LE (how the browser's
// storage database keeps values).
bool folder_holds(const std::filesystem::path& folder, const std::string& text) {
  std::string wide;
  for (char c : text) {
    wide += c;
    wide += '\0';
  }
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    const std::string bytes = read_file(it->path());
    if (bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos) return true;
  }
  return false;
}

TEST_F(ShellWindow, BrowserStorageSurvivesARestart) {
  ASSERT_TRUE(open_page().ready());
  auto stored = page_->run("localStorage.setItem('theme', 'dark-blue'); return localStorage.getItem('theme');");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, "dark-blue");
  // The browser writes local storage to disk on a timer of its own; closing the window before that
  // lost the value now and then. The restart waits until the value is on disk.
  EXPECT_TRUE(spin_until([&] { return folder_holds(home_ / "webview", "dark-blue"); }, 20s))
      << "local storage never reached the storage folder";
  page_.reset();
  spin_for(500ms);

  // Another storage folder does not see it; the same folder again does.
  page_ = std::make_unique<PageHarness>(*app_, home_ / "elsewhere");
  ASSERT_TRUE(page_->ready());
  auto other = page_->run("return localStorage.getItem('theme');");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(*other, nullptr);
  page_.reset();
  spin_for(500ms);

  ASSERT_TRUE(open_page().ready());
  auto read = page_->run("return localStorage.getItem('theme');");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, "dark-blue");
  EXPECT_TRUE(std::filesystem::exists(home_ / "webview" / "data"));
}

// Ends this process's web processes with SIGKILL, as a crash of the engine ends one; true when
// there was one.
bool kill_web_processes() {
  bool found = false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return std::isdigit(c); })) continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == getpid() && line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) {
      found = kill(std::stoi(pid), SIGKILL) == 0 || found;
    }
  }
  return found;
}

// A web process that ends on its own (here killed, as a crash of the engine ends it) is started
// again with the page where it was; one that ends again within the minute leaves the window
// saying so, rather than loading again in a loop.
TEST_F(ShellWindow, APageWhoseWebProcessEndsIsLoadedAgainOnce) {
  ASSERT_TRUE(open_page().ready());
  ASSERT_TRUE(page_->run("location.hash = '#/tanks'; window.__before = 1; return true;").ok());
  ASSERT_TRUE(kill_web_processes());
  EXPECT_TRUE(spin_until(
      [&] {
        auto r = page_->run(
            "return document.body?.dataset.ready === '1' && location.hash === '#/tanks' &&"
            " window.__before === undefined;",
            2000);
        return r.ok() && *r == true;
      },
      60s))
      << "the page was not loaded again where it was";
  EXPECT_EQ(page_->web_process_ended(), "crashed");

  ASSERT_TRUE(kill_web_processes());
  Json said;
  EXPECT_TRUE(spin_until(
      [&] {
        auto r = page_->run("return document.querySelector('[data-state=error]')?.textContent ?? null;", 2000);
        if (r.ok()) said = *r;
        return r.ok() && r->is_string();
      },
      60s));
  EXPECT_EQ(said,
            "The web engine that draws this window crashed twice within a minute. Your data is not affected. Close "
            "the window and start the program again.");
  EXPECT_TRUE(page_->snapshot(window_artifacts_dir() / "window-page-stopped.png"));
}

TEST_F(ShellWindow, MessageDialogAnswersWhenClosed) {
  ASSERT_TRUE(open_page().ready());
  auto started = page_->run(
      "const api = await import('vantrel://localhost/api.js');\n"
      "window.answer = 'pending';\n"
      "api.invoke('plugin:dialog|confirm', {message: 'Delete it?', title: 'Vantrel'})"
      ".then(v => { window.answer = v; }, e => { window.answer = 'error: ' + e; });\n"
      "return true;");
  ASSERT_TRUE(started.ok());
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(spin_until(
      [&] {
        GList* tops = gtk_window_list_toplevels();
        for (GList* it = tops; it; it = it->next) {
          if (GTK_IS_MESSAGE_DIALOG(it->data)) dialog = GTK_WIDGET(it->data);
        }
        g_list_free(tops);
        return dialog != nullptr;
      },
      10s));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), page_->window().window());
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  ASSERT_TRUE(spin_until(
      [&] {
        auto a = page_->run("return window.answer;", 2000);
        return a.ok() && *a != "pending";
      },
      10s));
  EXPECT_EQ(*page_->run("return window.answer;"), true);
}

TEST_F(ShellWindow, FolderChooserAnswersWithTheChosenFolderOrNull) {
  ASSERT_TRUE(open_page().ready());
  std::filesystem::create_directories(home_ / "replays");
  auto find_chooser = [] {
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* it = tops; it; it = it->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
        found = GTK_WIDGET(it->data);
      }
    }
    g_list_free(tops);
    return found;
  };
  for (bool accept : {true, false}) {
    auto started = page_->run(
        "const api = await import('vantrel://localhost/api.js');\n"
        "window.answer = 'pending';\n"
        "api.invoke('plugin:dialog|open', {directory: true, title: 'Replays folder'})"
        ".then(v => { window.answer = v; }, e => { window.answer = 'error: ' + e; });\n"
        "return true;");
    ASSERT_TRUE(started.ok());
    GtkWidget* chooser = nullptr;
    ASSERT_TRUE(spin_until([&] { return (chooser = find_chooser()) != nullptr; }, 10s));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Replays folder");
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    if (accept) {
      std::string wanted = (home_ / "replays").string();
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), wanted.c_str());
      // The chooser loads the folder in the background.
      ASSERT_TRUE(spin_until(
          [&] {
            char* current = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
            bool there = current && wanted == current;
            g_free(current);
            return there;
          },
          20s));
    }
    gtk_dialog_response(GTK_DIALOG(chooser), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(spin_until(
        [&] {
          auto a = page_->run("return window.answer;", 2000);
          return a.ok() && *a != "pending";
        },
        10s));
    Json answer = *page_->run("return window.answer;");
    if (accept) {
      EXPECT_EQ(answer, (home_ / "replays").string());
    } else {
      EXPECT_EQ(answer, nullptr);
    }
    spin_for(200ms);
  }
}

// Run in a child process: opens the window with a worker that never ends, waits for the page,
// closes the window and runs the program's own loop, which must end the process.
TEST(ShellChild, CloseWithBusyWorker) {
  if (!std::getenv("VANTREL_SHELL_CHILD")) GTEST_SKIP() << "runs only inside ShellClose";
  ASSERT_FALSE(gtk_display().has_value());
  // The parent's folder: this process ends inside the loop, before a folder of its own would be
  // removed.
  const char* home_dir = std::getenv("VANTREL_SHELL_CHILD_HOME");
  ASSERT_TRUE(home_dir && *home_dir);
  const std::filesystem::path home(home_dir);
  // Owned here: were the process to end normally, these would wait for the worker for ever.
  auto app = std::make_unique<app::App>();
  (void)app->start_thread([] {
    for (;;) std::this_thread::sleep_for(1h);
  });
  auto page = std::make_unique<PageHarness>(*app, home / "webview");
  ASSERT_TRUE(page->ready());
  // A command task that never finishes either.
  (void)page->run("const api = await import('vantrel://localhost/api.js'); api.invoke('test_never'); return 1;");
  g_timeout_add(
      200,
      [](gpointer w) -> gboolean {
        gtk_window_close(GTK_WINDOW(w));
        return G_SOURCE_REMOVE;
      },
      page->window().window());
  shell::run_until_closed(page->window(), *app);
}

TEST(ShellClose, ClosingTheWindowEndsTheProcessWithoutWaiting) {
  if (auto why = gtk_display()) GTEST_SKIP() << "no display can be started: " << *why;
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  TempDir home;
  setenv("VANTREL_SHELL_CHILD", "1", 1);
  setenv("VANTREL_SHELL_CHILD_HOME", home.str().c_str(), 1);
  const char* argv[] = {self.c_str(), "--gtest_filter=ShellChild.CloseWithBusyWorker", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  unsetenv("VANTREL_SHELL_CHILD");
  unsetenv("VANTREL_SHELL_CHILD_HOME");
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the process did not end after its window closed";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The web view's helper processes may still write their storage for a moment after the child
  // ended: removed until it stays away, so that the folder goes with the test.
  const std::filesystem::path storage = home / "webview";
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
    std::error_code ec;
    std::filesystem::remove_all(storage, ec);
    std::this_thread::sleep_for(500ms);
    if (!std::filesystem::exists(storage, ec)) break;
  }
}

}  // namespace
}  // namespace vantrel::testing
