// The program built by the run command, started as its own process on a private X server and a
// private session bus, as the desktop starts it: one instance per user (a second start raises
// the first window and ends), Ctrl+W and Ctrl+Q, the window's size kept across a restart, the
// first theme taken from the system's, and the web view's cache in the user's cache folder.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "tests/install/command.h"
#include "tests/install/desktop_window.h"
#include "tests/shell/display.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_dir.h"

// Last: Xlib's macros (None, Status, True, ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Its place in the stacking order of the root's children (higher is nearer the top); -1 if absent.
int stacking_place(Display* d, Window w) {
  Window root_return, parent, *children = nullptr;
  unsigned int count = 0;
  int place = -1;
  // XQueryTree lists the children from the bottom-most to the top-most, so the index serves as the
  // place.
  if (XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      if (children[i] == w) place = static_cast<int>(i);
    }
  }
  if (children) XFree(children);
  return place;
}

// Sends a press and a release that already carry the Control modifier in their state, so no event
// for the Control key itself is needed. `start` sets the variable that lets the program take such
// events.
void press_with_control(Display* d, Window w, KeySym key) {
  for (int type : {KeyPress, KeyRelease}) {
    XEvent ev{};
    ev.xkey.type = type;
    ev.xkey.display = d;
    ev.xkey.window = w;
    ev.xkey.root = DefaultRootWindow(d);
    ev.xkey.subwindow = 0;
    ev.xkey.time = CurrentTime;
    ev.xkey.same_screen = True;
    ev.xkey.state = ControlMask;
    // Keycodes depend on the server's keyboard mapping, so the code is looked up on this display.
    ev.xkey.keycode = XKeysymToKeycode(d, key);
    XSendEvent(d, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &ev);
  }
  // XSendEvent only queues the request, and the callers go on to wait for the process without
  // another X call, so the queue is flushed here.
  XFlush(d);
}

std::pair<int, int> window_size(Display* d, Window w) {
  XWindowAttributes attrs{};
  // A size of 0 by 0 stands for a failed query; `mean_brightness` turns it into -1.
  if (!XGetWindowAttributes(d, w, &attrs)) return {0, 0};
  return {attrs.width, attrs.height};
}

// The mean brightness of what the window shows (0 black … 255 white).
double mean_brightness(Display* d, Window w) {
  auto [width, height] = window_size(d, w);
  if (width <= 0 || height <= 0) return -1;
  XImage* image =
      XGetImage(d, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return -1;
  double sum = 0;
  std::size_t n = 0;
  // Every fifth pixel of every fifth row is enough for a mean: a window of 1440 by 900 takes 288 *
  // 180 = 51840 samples.
  for (int y = 0; y < height; y += 5) {
    for (int x = 0; x < width; x += 5) {
      unsigned long p = XGetPixel(image, x, y);
      // Reads eight bits a channel with red in bits 16 to 23: 0x1e2a36 gives (30 + 42 + 54) / 3 =
      // 42.
      sum += static_cast<double>(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3;
      ++n;
    }
  }
  XDestroyImage(image);
  return n ? sum / static_cast<double>(n) : -1;
}

// The desktop's settings portal on a session bus, answering only the appearance's color-scheme
// (1 prefers dark, 2 prefers light); served from a thread of its own.
class FakeSettingsPortal {
 public:
  FakeSettingsPortal(const std::string& address, guint32 scheme) : scheme_(scheme) {
    // Started in the body, not in the initialiser list: `thread_` is declared before the mutex and
    // the flags, which the new thread uses.
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    // Returns once `serve` has tried to claim the name, so a program started afterwards can find
    // the portal. Readiness is reported after a failed claim too; `owned` tells the two apart.
    ready_cv_.wait_for(lock, 10s, [this] { return ready_; });
  }
  ~FakeSettingsPortal() {
    {
      // The lock keeps `loop_` alive during the quit call, since `serve` clears the pointer under
      // the same lock before it drops the loop. It must be released before the join, because
      // `serve` needs it to finish.
      std::lock_guard lock(mutex_);
      if (loop_) g_main_loop_quit(loop_);
      stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
  }
  bool owned() {
    std::lock_guard lock(mutex_);
    return owned_;
  }

 private:
  // The whole life of the portal on its own thread: connect, export the object, claim the name,
  // answer calls until told to quit, then undo it all in reverse.
  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers an object's method calls to the context that was the thread's default when
    // the object was registered, so this comes before the registration. The loop below runs the
    // same context.
    g_main_context_push_thread_default(context);
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.portal.Settings'><method name='Read'>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          const gchar *group = nullptr, *key = nullptr;
          // The '&' makes both strings point into `parameters`, so they are not freed and hold
          // only as long as it does.
          g_variant_get(parameters, "(&s&s)", &group, &key);
          // Any other setting gets an error reply, so the caller is not left waiting for an
          // answer.
          if (std::string(group) != "org.freedesktop.appearance" || std::string(key) != "color-scheme") {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "none");
            return;
          }
          auto* self = static_cast<FakeSettingsPortal*>(data);
          // The reply holds a variant within a variant: for scheme 1 it is (<<uint32 1>>,). The
          // outer g_variant_new takes over the floating reference of `inner`.
          GVariant* inner = g_variant_new_variant(g_variant_new_uint32(self->scheme_));
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", inner));
        },
        nullptr,
        nullptr,
        {nullptr}};
    guint object = 0;
    if (bus && node) {
      // The object is exported before the name is requested, so whoever sees the name can already
      // call Read.
      object = g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable,
                                                 this, nullptr, nullptr);
      GVariant* owner =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      // A failed or timed-out call gives null and leaves `owned_` false.
      if (owner) {
        guint32 answer = 0;
        g_variant_get(owner, "(u)", &answer);
        std::lock_guard lock(mutex_);
        owned_ = object != 0 && answer == 1;
        g_variant_unref(owner);
      }
    }
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    bool run = false;
    {
      std::lock_guard lock(mutex_);
      loop_ = loop;
      ready_ = true;
      // `stop_` can already be set here when the constructor gave up after 10 seconds and the
      // object is being destroyed. The loop is then not entered, and the join can finish.
      run = !stop_;
    }
    ready_cv_.notify_all();
    if (run) g_main_loop_run(loop);
    {
      std::lock_guard lock(mutex_);
      // Cleared before the unref, so the destructor cannot quit a loop that is gone.
      loop_ = nullptr;
    }
    g_main_loop_unref(loop);
    if (object) g_dbus_connection_unregister_object(bus, object);
    if (node) g_dbus_node_info_unref(node);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Read on the portal's thread without the lock: it is set before that thread starts and does not
  // change.
  guint32 scheme_;
  std::thread thread_;
  // Guards `ready_`, `stop_`, `owned_` and `loop_`, which both threads use.
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  bool stop_ = false;
  bool owned_ = false;
  GMainLoop* loop_ = nullptr;
};

// Each test gets a home, a session bus and an X connection of its own, so saved settings and
// claimed bus names do not pass from one test to the next. Programs started within one test share
// all three.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Asked first, so that a machine without a display skips the test and does not fail at
    // XOpenDisplay.
    if (auto why = gtk_display()) GTEST_SKIP() << "no display can be started: " << *why;
    ASSERT_FALSE(bus_.address().empty()) << bus_.why();
    x_ = XOpenDisplay(nullptr);
    ASSERT_NE(x_, nullptr);
    // Must exist before a start, because the child changes into it before the program runs.
    fs::create_directories(home());
  }
  void TearDown() override {
    // Also reached after a skipped or failed SetUp, where `x_` is still null.
    if (x_) XCloseDisplay(x_);
  }

  fs::path home() const { return dir_ / "home"; }
  // Shared by every program a test starts; each appends to it.
  fs::path log() const { return dir_ / "vantrel.log"; }
  static std::string exec() { return (build_dir() / "app/vantrel").string(); }
  // A failed start is not reported here; it shows up in `window_of` as a missing window.
  std::unique_ptr<RunningProgram> start(std::vector<std::string> env = {}) {
    env.push_back(bus_.env());
    // Key events sent to the window reach it through the core protocol.
    env.push_back("GDK_CORE_DEVICE_EVENTS=1");
    return std::make_unique<RunningProgram>(exec(), home(), log(), env);
  }
  Window window_of(RunningProgram& program) {
    Window w = wait_for_window(x_, program, 60s);
    // ASSERT cannot be used in a function that returns a value, so the tests check the result for
    // 0 again.
    EXPECT_NE(w, 0u) << "no window appeared; the program printed:\n" << read_log(log());
    return w;
  }

  TempDir dir_;
  PrivateSessionBus bus_;
  Display* x_ = nullptr;
};

TEST_F(Desktop, ASecondStartRaisesTheFirstWindowAndEnds) {
  auto first = start();
  Window window = window_of(*first);
  ASSERT_NE(window, 0u);
  // Another window covers it.
  Window cover = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1600, 1000, 0, 0, 0);
  XMapRaised(x_, cover);
  // Waits until the server has handled the mapping, so the stacking order read next includes the
  // cover.
  XSync(x_, False);
  ASSERT_GT(stacking_place(x_, cover), stacking_place(x_, window));

  // Same home and same bus as the first, which is what lets it find the running instance.
  auto second = start();
  auto code = second->wait_for_exit(30s);
  ASSERT_TRUE(code.has_value()) << "the second start did not end; it printed:\n" << read_log(log());
  EXPECT_EQ(*code, 0) << read_log(log());
  EXPECT_TRUE(first->running());
  bool raised = false;
  // Polled, because the raise may reach the X server only after the second process has ended.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; !raised && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    raised = stacking_place(x_, window) > stacking_place(x_, cover);
  }
  EXPECT_TRUE(raised) << "the first window was not raised";
  EXPECT_EQ(program_window(x_, first->pid()), window) << "the first instance has one window";
  XDestroyWindow(x_, cover);

  close_window(x_, window);
  auto ended = first->wait_for_exit(30s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(*ended, 0);
}

TEST_F(Desktop, CtrlWClosesAndCtrlQQuits) {
  // Each key ends the program, so each gets a new start; the wait at the end of the round keeps
  // the two from overlapping.
  for (KeySym key : {XK_w, XK_q}) {
    SCOPED_TRACE(key == XK_w ? "Ctrl+W" : "Ctrl+Q");
    auto program = start();
    Window window = window_of(*program);
    ASSERT_NE(window, 0u);
    // The page has loaded once the window holds its drawing.
    std::this_thread::sleep_for(2s);
    press_with_control(x_, window, key);
    auto code = program->wait_for_exit(30s);
    ASSERT_TRUE(code.has_value()) << "the key did not end the program; it printed:\n" << read_log(log());
    EXPECT_EQ(*code, 0);
  }
}

TEST_F(Desktop, TheWindowsSizeIsKeptAcrossARestart) {
  {
    auto program = start();
    Window window = window_of(*program);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(window_size(x_, window), std::make_pair(1440, 900)) << "the first start's size";
    // Differs from the starting size in both directions, so a restart that falls back to 1440 by
    // 900 cannot pass.
    XResizeWindow(x_, window, 1280, 760);
    XSync(x_, False);
    std::this_thread::sleep_for(1s);
    // Checked before closing: if the resize did not take, the restart below would prove nothing.
    ASSERT_EQ(window_size(x_, window), std::make_pair(1280, 760));
    close_window(x_, window);
    auto code = program->wait_for_exit(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
  }
  // Lies in the XDG_STATE_HOME that RunningProgram sets under the home.
  const fs::path kept = home() / ".local/state/vantrel/window.ini";
  ASSERT_TRUE(fs::exists(kept)) << read_log(log());
  const std::string text = read_file(kept);
  EXPECT_NE(text.find("width=1280"), std::string::npos) << text;
  EXPECT_NE(text.find("height=760"), std::string::npos) << text;
  EXPECT_NE(text.find("maximized=false"), std::string::npos) << text;

  // Started with the same home, so it finds the window.ini just checked.
  auto again = start();
  Window window = window_of(*again);
  ASSERT_NE(window, 0u);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(window_size(x_, window), std::make_pair(1280, 760)) << "the size was not restored";
  // The web view keeps its caches in the user's cache folder, not beside the database.
  EXPECT_TRUE(fs::is_directory(home() / ".cache/app.vantrel.desktop/webview")) << read_log(log());
  EXPECT_FALSE(fs::exists(home() / ".local/share/app.vantrel.desktop/webview/cache"));
  close_window(x_, window);
  EXPECT_TRUE(again->wait_for_exit(30s).has_value());
}

// With nothing chosen on the page's switch, the first theme is the system's: a dark GTK theme
// gives the dark page, a light one the light page.
TEST_F(Desktop, TheFirstThemeFollowsTheSystems) {
  // Indexed by `dark`: [1] is the dark run and [0] the light one; -1 means not measured.
  double brightness[2] = {-1, -1};
  for (int dark : {1, 0}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    TempDir own;  // each start with a fresh home: no theme chosen yet
    // Built directly because `start` would use the fixture's shared home, where the first run
    // could leave a choice for the second.
    auto program = std::make_unique<RunningProgram>(
        exec(), own.path(), log(),
        std::vector<std::string>{bus_.env(), dark ? "GTK_THEME=Adwaita:dark" : "GTK_THEME=Adwaita"});
    Window window = window_of(*program);
    ASSERT_NE(window, 0u);
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(500ms)) {
      brightness[dark] = mean_brightness(x_, window);
      // Stops as soon as the page has its expected look. The limits leave a gap, so a mean of 120
      // counts as neither dark nor light, and the -1 of a failed reading ends neither wait.
      if (dark ? (brightness[dark] >= 0 && brightness[dark] < 90) : brightness[dark] > 160) break;
    }
    close_window(x_, window);
    // Both runs use one bus, so the first must be gone before the next starts, or that start would
    // only raise the old window.
    EXPECT_TRUE(program->wait_for_exit(30s).has_value());
  }
  EXPECT_LT(brightness[1], 90) << "the page is not dark under a dark system theme";
  EXPECT_GT(brightness[0], 160) << "the page is not light under a light system theme";
}

// On a desktop whose settings portal prefers dark (GNOME's and KDE's dark style), the first
// theme is the dark one without any GTK theme asking for it.
TEST_F(Desktop, TheFirstThemeFollowsTheDesktopsDarkStyle) {
  // Declared before the program, so it answers from the first request on and is still there when
  // the program is destroyed.
  FakeSettingsPortal portal(bus_.address(), 1);
  ASSERT_TRUE(portal.owned()) << "the fake portal did not get its name";
  // RunningProgram passes no GTK_THEME of its own and `start` adds none, which leaves the portal
  // as the one source of the dark preference set up here.
  auto program = start();
  Window window = window_of(*program);
  ASSERT_NE(window, 0u);
  double brightness = -1;
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(500ms)) {
    brightness = mean_brightness(x_, window);
    // The page may take a while to draw, so a light or failed reading is tried again until the
    // deadline.
    if (brightness >= 0 && brightness < 90) break;
  }
  EXPECT_LT(brightness, 90) << "the page is not dark under a desktop that prefers dark";
  close_window(x_, window);
  EXPECT_TRUE(program->wait_for_exit(30s).has_value());
}

}  // namespace
}  // namespace vantrel::testing
