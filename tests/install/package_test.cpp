// The Debian package as a user meets it: built with CPack, installed with
// `apt-get install ./vantrel_*.deb`, its files listed by dpkg, the installed program started from
// the menu's command under a private X server with its window snapshotted and closed, then
// removed. The system is left as it was: a run that would install any other package stops before
// installing, and the package is removed even when a check fails or the test process dies.
// Map of this file:
//   apt and dpkg .................. apt, package_state, package_present, other_packages
//   clean-up ...................... PackageRemover
//   its window under X ............ wm_class, icon_sizes, capture, write_png (the program and
//                                   its window: desktop_window.h)
//   the test ...................... DebianPackage
#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_set>

#include "app/context.h"
#include "tests/install/command.h"
#include "tests/install/desktop_window.h"
#include "tests/install/installed_files.h"
#include "tests/shell/display.h"
#include "tests/support/desktop_entry.h"
#include "tests/support/temp_dir.h"

// Last: Xlib's macros (None, Status, True, ...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPackage = "vantrel";

const std::vector<std::string> kAptEnv = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND=noninteractive",
                                          "LANG=C.UTF-8"};

CommandResult apt(std::vector<std::string> args, const fs::path& cwd = {}) {
  args.insert(args.begin(), {"apt-get", "-o", "DPkg::Lock::Timeout=300"});
  return run_command(args, cwd, kAptEnv);
}

// dpkg's two-letter state of the package ("ii" installed, "rc" configuration left, ...); empty
// when dpkg does not know it.
std::string package_state() {
  auto r = run_command({"dpkg-query", "-W", "-f=${db:Status-Abbrev}", kPackage}, {}, kAptEnv);
  std::string s = r.code == 0 ? r.output : "";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
bool package_present() {
  std::string s = package_state();
  return s.size() >= 2 && s[1] != 'n';
}

// Every other package with its version and state.
std::set<std::string> other_packages() {
  auto r = run_command({"dpkg-query", "-W", "-f=${binary:Package} ${Version} ${db:Status-Abbrev}\n"}, {}, kAptEnv);
  std::set<std::string> lines;
  std::istringstream in(r.output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(std::string(kPackage) + " ", 0) == 0 || line.rfind(std::string(kPackage) + ":", 0) == 0) continue;
    lines.insert(line);
  }
  return lines;
}

// Removes the package when the test is done with it, and stands guard until then: a process of
// its own waits on a pipe that only this process writes, so that if the test dies before it has
// removed the package (a crash, a kill), the guard removes it.
class PackageRemover {
 public:
  explicit PackageRemover(int lock_fd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      close(fds[1]);
      char done = 0;
      ssize_t n;
      while ((n = read(fds[0], &done, 1)) < 0 && errno == EINTR) {
      }
      if (n == 1) _exit(0);
      // The test ended without removing it. The lock stays held through the removal.
      fcntl(lock_fd, F_SETFD, 0);
      const char* argv[] = {"apt-get", "-o", "DPkg::Lock::Timeout=300", "purge", "-y", "-qq", kPackage, nullptr};
      const char* envp[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND=noninteractive", nullptr};
      execve("/usr/bin/apt-get", const_cast<char**>(argv), const_cast<char**>(envp));
      _exit(127);
    }
    close(fds[0]);
    if (pid < 0) {
      close(fds[1]);
      return;
    }
    guard_ = pid;
    pipe_ = fds[1];
  }
  ~PackageRemover() {
    if (package_present()) {
      auto removed = remove();
      EXPECT_EQ(removed.code, 0) << removed.output;
    }
    // Told to stand down only once the package is gone; otherwise it tries again.
    if (pipe_ >= 0) {
      if (!package_present()) {
        char done = 1;
        (void)!write(pipe_, &done, 1);
      }
      close(pipe_);
    }
    if (guard_ > 0) waitpid(guard_, nullptr, 0);
  }
  PackageRemover(const PackageRemover&) = delete;
  PackageRemover& operator=(const PackageRemover&) = delete;

  bool guarding() const { return guard_ > 0; }
  static CommandResult remove() { return apt({"purge", "-y", "-qq", kPackage}); }

 private:
  pid_t guard_ = -1;
  int pipe_ = -1;
};

std::pair<std::string, std::string> wm_class(Display* d, Window w) {
  XClassHint hint{};
  std::pair<std::string, std::string> names;
  if (XGetClassHint(d, w, &hint)) {
    names = {hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return names;
}

// The sizes of the images in the window's _NET_WM_ICON.
std::set<std::pair<unsigned long, unsigned long>> icon_sizes(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::set<std::pair<unsigned long, unsigned long>> sizes;
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, LONG_MAX / 4, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data) {
    auto* values = reinterpret_cast<unsigned long*>(data);  // 32-bit items come as longs
    for (unsigned long i = 0; i + 2 <= count;) {
      unsigned long width = values[i], height = values[i + 1];
      sizes.insert({width, height});
      i += 2 + width * height;
    }
  }
  if (data) XFree(data);
  return sizes;
}

struct Capture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;  // 0x00RRGGBB, rows top to bottom
  std::size_t colours() const {
    std::unordered_set<std::uint32_t> seen;
    for (std::size_t i = 0; i < rgb.size(); i += 7) seen.insert(rgb[i]);
    return seen.size();
  }
};

Capture capture(Display* d, Window w) {
  Capture c;
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, w, &attrs)) return c;
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                            AllPlanes, ZPixmap);
  if (!image) return c;
  auto shift = [](unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++s;
    return s;
  };
  int rs = shift(image->red_mask), gs = shift(image->green_mask), bs = shift(image->blue_mask);
  c.width = attrs.width;
  c.height = attrs.height;
  c.rgb.resize(static_cast<std::size_t>(c.width) * c.height);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      std::uint32_t r = (p & image->red_mask) >> rs, g = (p & image->green_mask) >> gs,
                    b = (p & image->blue_mask) >> bs;
      c.rgb[static_cast<std::size_t>(y) * c.width + x] = (r << 16) | (g << 8) | b;
    }
  }
  XDestroyImage(image);
  return c;
}

bool write_png(const Capture& c, const fs::path& file) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, c.width, c.height);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < c.height; ++y) {
    std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride, &c.rgb[static_cast<std::size_t>(y) * c.width],
                static_cast<std::size_t>(c.width) * 4);
  }
  cairo_surface_mark_dirty(surface);
  fs::path partial = file;
  partial += "." + std::to_string(getpid());
  bool ok = cairo_surface_write_to_png(surface, partial.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  std::error_code ec;
  if (ok) fs::rename(partial, file, ec);
  return ok && !ec;
}

TEST(DebianPackage, InstallsWithAptStartsItsWindowAndUninstallsCleanly) {
  if (geteuid() != 0) GTEST_SKIP() << "installing a package on the system needs root";
  if (run_command({"dpkg-query", "--version"}).code != 0 || run_command({"apt-get", "--version"}).code != 0) {
    GTEST_SKIP() << "dpkg and apt-get are needed";
  }
  // One run at a time on a machine: another build's run of this test waits here.
  int lock = open("/tmp/vantrel-package-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  struct Unlock {
    int fd;
    ~Unlock() { close(fd); }
  } unlock{lock};
  if (package_present()) {
    GTEST_SKIP() << "a vantrel package is installed on this machine (" << package_state()
                 << "); this test installs and removes only its own";
  }

  TempDir dir;
  fs::create_directories(dir / "package");
  auto built = run_command({"cpack", "-G", "DEB", "--config", (build_dir() / "CPackConfig.cmake").string(), "-B",
                            (dir / "package").string()},
                           dir.path());
  ASSERT_EQ(built.code, 0) << built.output;
  const app::AppContext identity = app::make_context();
  std::string arch = run_command({"dpkg", "--print-architecture"}).output;
  while (!arch.empty() && arch.back() == '\n') arch.pop_back();
  const std::string deb_name = std::string(kPackage) + "_" + identity.version + "_" + arch + ".deb";
  const fs::path deb = dir / "package" / deb_name;
  ASSERT_TRUE(fs::exists(deb)) << built.output;

  // The runtime dependencies are the libraries the program is linked against.
  auto depends = run_command({"dpkg-deb", "--field", deb.string(), "Depends"});
  ASSERT_EQ(depends.code, 0) << depends.output;
  for (const char* lib : {"libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsqlite3-0", "libcurl4"}) {
    EXPECT_NE(depends.output.find(lib), std::string::npos) << lib << " missing in Depends: " << depends.output;
  }

  // Nothing else may come with it.
  auto plan = apt({"install", "-s", "./" + deb_name}, dir / "package");
  ASSERT_EQ(plan.code, 0) << plan.output;
  std::vector<std::string> would_install;
  {
    std::istringstream in(plan.output);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Inst ", 0) == 0 || line.rfind("Remv ", 0) == 0) would_install.push_back(line);
    }
  }
  ASSERT_EQ(would_install.size(), 1u) << "apt would change more than the package:\n" << plan.output;
  ASSERT_EQ(would_install[0].rfind("Inst vantrel ", 0), 0u) << would_install[0];

  const std::set<std::string> before = other_packages();
  {
    PackageRemover remover(lock);
    ASSERT_TRUE(remover.guarding());
    auto installed = apt({"install", "-y", "-qq", "./" + deb_name}, dir / "package");
    ASSERT_EQ(installed.code, 0) << installed.output;
    EXPECT_EQ(package_state(), "ii");

    // dpkg lists the installed files.
    auto listed = run_command({"dpkg", "-L", kPackage}, {}, kAptEnv);
    ASSERT_EQ(listed.code, 0) << listed.output;
    std::vector<std::string> files;
    {
      std::istringstream in(listed.output);
      std::string line;
      while (std::getline(in, line)) {
        std::error_code ec;
        if (fs::is_regular_file(line, ec)) files.push_back(line);
      }
      std::sort(files.begin(), files.end());
    }
    std::vector<std::string> expected;
    for (const auto& f : kInstalledFiles) expected.push_back("/usr/" + f);
    EXPECT_EQ(files, expected);

    // Started as the menu starts it, the program shows its window with the page in it.
    auto entry = read_desktop_entry("/usr/share/applications/app.vantrel.desktop");
    ASSERT_FALSE(entry["Exec"].empty());
    if (auto why = gtk_display()) GTEST_SKIP() << "no display can be started: " << *why;
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    struct CloseDisplay {
      Display* d;
      ~CloseDisplay() { XCloseDisplay(d); }
    } close_display{x};

    fs::create_directories(dir / "home");
    const fs::path log = dir / "vantrel.log";
    RunningProgram program(entry["Exec"], dir / "home", log);
    ASSERT_GT(program.pid(), 0);
    Window window = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         !window && program.running() && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(200ms)) {
      window = program_window(x, program.pid());
    }
    ASSERT_NE(window, 0u) << "no window appeared; the program printed:\n" << read_log(log);

    char* title = nullptr;
    ASSERT_TRUE(XFetchName(x, window, &title));
    EXPECT_STREQ(title, "Vantrel");
    XFree(title);
    EXPECT_EQ(wm_class(x, window), std::make_pair(entry["StartupWMClass"], entry["StartupWMClass"]));
    // The icon comes from the installed theme (its largest image is the 256 px one), not the one
    // drawn in code.
    auto sizes = icon_sizes(x, window);
    EXPECT_TRUE(sizes.count({256, 256})) << "the window's icon is not the installed one";

    // The page has drawn once the window holds more than a few colours.
    Capture shot;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         program.running() && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(500ms)) {
      shot = capture(x, window);
      if (shot.colours() >= 16) break;
    }
    std::this_thread::sleep_for(1s);
    shot = capture(x, window);
    EXPECT_EQ(shot.width, 1440);
    EXPECT_EQ(shot.height, 900);
    EXPECT_GE(shot.colours(), 16u) << "the window shows no page; the program printed:\n" << read_log(log);
    fs::create_directories(build_dir() / "test-artifacts");
    EXPECT_TRUE(write_png(shot, build_dir() / "test-artifacts" / "installed-window.png"));

    // Closing the window ends the program.
    close_window(x, window);
    auto code = program.wait_for_exit(30s);
    ASSERT_TRUE(code.has_value()) << "the program did not end when its window closed";
    EXPECT_EQ(*code, 0) << read_log(log);

    auto removed = PackageRemover::remove();
    EXPECT_EQ(removed.code, 0) << removed.output;
    EXPECT_FALSE(package_present()) << package_state();
    for (const auto& f : expected) EXPECT_FALSE(fs::exists(f)) << f << " is left after removal";
  }
  EXPECT_FALSE(package_present()) << package_state();
  EXPECT_EQ(other_packages(), before) << "installing and removing the package changed other packages";
}

}  // namespace
}  // namespace vantrel::testing
