/*
 * Runs a virtual X screen in an Xvfb child process, with openbox on it if asked, and inspects its
 * windows through Xlib. start() launches the server, learns its display number from a pipe,
 * connects, and then waits for the window manager to publish a work area. The later queries share
 * that one connection and find windows by title, while add_bottom_panel uses the work area to tell
 * whether the manager has made room for its dock. The destructor takes everything down in reverse
 * order.
 */
#include "support/wm_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

Display* dpy(void* d) { return static_cast<Display*>(d); }

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The bound is inclusive and start moves past each colon, so the last entry is tried as well:
  // for "/a:/b" start is 0, then 3, then 6, which ends the loop.
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string file = all.substr(start, end - start) + "/" + program;
    if (::access(file.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Starts a program with the test's environment plus DISPLAY, its output to
// /dev/null unless `keep_fd` is handed through.
pid_t spawn(const std::vector<std::string>& args, const std::string& display, int keep_fd = -1) {
  // An inherited DISPLAY is dropped, so the child sees only the one given here, or none when
  // display is empty, as for Xvfb itself.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  }
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  // Pointers are taken only once env is complete, because a growing vector moves its strings and
  // would leave earlier pointers dangling.
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  (void)keep_fd;  // inherited: the pipe is made without close-on-exec
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child the leader of a new process group, so a Ctrl-C in the terminal does
  // not reach it; end() has to stop it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  // posix_spawnp returns an error number rather than -1; a failure is turned into pid -1, which
  // start checks for and end() ignores.
  if (posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

void end(pid_t pid) {
  // This guard matters: kill would take 0 as the caller's own process group and -1 as every
  // process it may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // The child has five seconds to leave by itself before SIGKILL. Either way waitpid collects it,
  // so no zombie remains.
  auto deadline = Clock::now() + 5s;
  while (Clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool wait_for(const std::function<bool()>& fn, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // The condition is tested before the deadline, so it is tried at least once, and once more
    // after the last sleep.
    if (fn()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// A property of 32-bit items (longs in Xlib's client form).
std::vector<long> long_property(Display* d, Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  // The length counts 32-bit units, so at most 1024 items are read. Xlib hands format 32 data over
  // as an array of long even where long has 64 bits. A missing property, or one of another type,
  // gives an empty result.
  if (XGetWindowProperty(d, w, atom(d, name), 0, 1024, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data && format == 32) {
    auto* items = reinterpret_cast<long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

std::string title_of(Display* d, Window w) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, atom(d, "_NET_WM_NAME"), 0, 1024, False, atom(d, "UTF8_STRING"), &actual, &format,
                         &count, &after, &data) == Success &&
      data && format == 8) {
    out.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  // Windows without a UTF-8 title fall back to the older WM_NAME; one with neither has an empty
  // title.
  if (out.empty()) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) out = name;
    if (name) XFree(name);
  }
  return out;
}

// Depth-first search below `w` for a window with this title.
Window find_titled(Display* d, Window w, const std::string& title) {
  // The whole title must match, and the window itself is tested before its children. A window that
  // vanishes during the search fails XQueryTree and counts as no match.
  if (title_of(d, w) == title) return w;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i) found = find_titled(d, children[i], title);
  if (children) XFree(children);
  return found;
}

// Xlib's default handler ends the process on an error. With this one, a request on a vanished
// window merely returns a failure status, which the callers check. The handler applies to all
// connections of the process.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

std::string to_string(const Rect& r) { return fmt::format("({}, {}) {}x{}", r.x, r.y, r.width, r.height); }

bool WmDisplay::openbox_available() { return on_path("openbox"); }

Result<std::unique_ptr<WmDisplay>> WmDisplay::start(int width, int height, bool window_manager) {
  if (!on_path("Xvfb")) return fail("Xvfb is not installed");
  // Owned from the start, so each early return below runs the destructor, which ends whatever was
  // already launched.
  std::unique_ptr<WmDisplay> desk(new WmDisplay());
  desk->width_ = width;
  desk->height_ = height;
  // Xvfb picks a free display number itself and writes it to the pipe.
  int fds[2];
  if (::pipe(fds) != 0) return fail("pipe failed");
  desk->xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                       fmt::format("{}x{}x24", width, height), "-nolisten", "tcp"},
                      "", fds[1]);
  ::close(fds[1]);
  // The parent's write end is closed by now, so if Xvfb dies the read meets end of file and number
  // stays empty instead of the loop hanging. An answer of "99" and a newline makes the name ":99".
  std::string number;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (desk->xvfb_ < 0 || number.empty()) return fail("Xvfb did not start");
  desk->name_ = ":" + number;
  Display* d = XOpenDisplay(desk->name_.c_str());
  if (!d) return fail("cannot open " + desk->name_);
  desk->display_ = d;
  XSetErrorHandler(ignore_errors);  // windows of other clients may go while we look
  if (!window_manager) return desk;

  desk->wm_ = spawn({"openbox", "--sm-disable"}, desk->name_);
  if (desk->wm_ < 0) return fail("openbox did not start");
  // The manager has claimed the screen once it publishes its work area.
  bool managed = wait_for([&] { return desk->work_area().has_value(); }, 20s);
  if (!managed) return fail("openbox did not take the screen");
  return desk;
}

WmDisplay::~WmDisplay() {
  // The connection closes before the server ends, because Xlib treats a lost server as fatal and
  // exits the process.
  if (display_) XCloseDisplay(dpy(display_));
  end(wm_);
  end(xvfb_);
}

Result<> WmDisplay::add_bottom_panel(int height) {
  Display* d = dpy(display_);
  Window root = DefaultRootWindow(d);
  XSetWindowAttributes attrs{};
  attrs.background_pixel = BlackPixel(d, DefaultScreen(d));
  // On an 800 x 600 screen with height 40, the panel covers y 560 to 599 over the full width.
  panel_ = XCreateWindow(d, root, 0, height_ - height, unsigned(width_), unsigned(height), 0, CopyFromParent,
                         InputOutput, CopyFromParent, CWBackPixel, &attrs);
  // The type and the reserved strip are set before the window is mapped, since that is when a
  // manager looks at them.
  long type = long(atom(d, "_NET_WM_WINDOW_TYPE_DOCK"));
  XChangeProperty(d, panel_, atom(d, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
  // left, right, top, bottom, then the start and end of each edge's strip.
  long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, width_ - 1};
  XChangeProperty(d, panel_, atom(d, "_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(strut), 12);
  // The older form of the hint holds just the first four numbers, so the same array serves.
  XChangeProperty(d, panel_, atom(d, "_NET_WM_STRUT"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(strut), 4);
  XStoreName(d, panel_, "test panel");
  // Holds once the work area ends where the panel begins: at 560 for a height of 40 on a 600 high
  // screen.
  auto left_out = [&] {
    auto wa = work_area();
    return wa && wa->bottom() == height_ - height;
  };
  // A window manager that is still settling in after it took the screen can
  // miss a dock mapped at that moment; the panel is then mapped once more,
  // as a panel that restarts would be.
  bool reserved = false;
  for (int attempt = 0; attempt < 3 && !reserved; ++attempt) {
    if (attempt > 0) {
      // Syncing after the unmap lets the server process it before the window is mapped again.
      XUnmapWindow(d, panel_);
      XSync(d, False);
    }
    XMapWindow(d, panel_);
    XSync(d, False);
    reserved = wait_for(left_out, 10s);
  }
  if (!reserved) {
    auto wa = work_area();
    return fail("the work area did not leave the panel out: " + (wa ? to_string(*wa) : std::string("none")));
  }
  return {};
}

std::optional<Rect> WmDisplay::work_area() {
  Display* d = dpy(display_);
  // The property lists x, y, width and height for each desktop, and the first four numbers are the
  // first desktop's. With no manager it is absent, so the result is empty; start relies on that to
  // see when openbox is ready.
  auto area = long_property(d, DefaultRootWindow(d), "_NET_WORKAREA", XA_CARDINAL);
  if (area.size() < 4) return std::nullopt;
  return Rect{int(area[0]), int(area[1]), int(area[2]), int(area[3])};
}

std::optional<Rect> WmDisplay::frame_of(const std::string& title) {
  Display* d = dpy(display_);
  Window root = DefaultRootWindow(d);
  Window client = find_titled(d, root, title);
  if (!client) return std::nullopt;
  // The frame: the ancestor of the window that is a child of the root.
  Window frame = client;
  // A manager that decorates windows puts the client inside a frame of its own, so the climb goes
  // up until the parent is the root. An undecorated window is already there and is its own frame.
  for (;;) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, frame, &r, &parent, &children, &n)) return std::nullopt;
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    frame = parent;
  }
  XWindowAttributes a{};
  // A window that is hidden, or gone by now, gives no rectangle.
  if (!XGetWindowAttributes(d, frame, &a) || a.map_state != IsViewable) return std::nullopt;
  int b = a.border_width;
  // X reports the size without the border, while x and y are the border's outer corner; width 300
  // with border 1 therefore becomes 302.
  return Rect{a.x, a.y, a.width + 2 * b, a.height + 2 * b};
}

std::vector<std::string> WmDisplay::window_types(const std::string& title) {
  Display* d = dpy(display_);
  Window client = find_titled(d, DefaultRootWindow(d), title);
  std::vector<std::string> out;
  if (!client) return out;
  // Read from the client, not from the frame, because the program sets this property on its own
  // window. The list keeps the property's order, and it is empty both when no window has the title
  // and when the window states no type.
  for (long a : long_property(d, client, "_NET_WM_WINDOW_TYPE", XA_ATOM)) {
    char* name = XGetAtomName(d, Atom(a));
    if (name) out.emplace_back(name);
    if (name) XFree(name);
  }
  return out;
}

}  // namespace e2e
