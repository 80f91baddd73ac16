#pragma once
// The desktop shell: windows, web views, the page bridge and the event loop.
//
// Every part of the program that needs the desktop goes through this
// interface; only the backend in shell/gtk/ knows GTK and WebKit. Unit tests
// use shell::FakeShell, which records the calls.
//
// Threads. Each method below is marked with what it does when called from a
// thread other than the main thread (the thread of the event loop):
//   [answered]  waits for the main thread and gives its real answer. Never
//               call one while holding a lock that the main thread may take
//               (the App state lock, the viewer lock).
//   [posted]    is queued to the main thread and returns at once; it happens
//               later, and whether it worked is known on the main thread
//               only. Methods that can fail return Posted, which says so.
//   [any]       works on the calling thread; safe everywhere.
// On the main thread every method runs at once and gives its real result.
// A worker's calls reach the main thread in the order it made them: an
// [answered] call sees the worker's earlier [posted] ones done. Once the
// event loop has ended, [posted] calls never run and [answered] ones give
// "the shell has stopped" (or false, or an empty list).
// Callbacks handed to the shell (handlers, eval and cookie answers) run on
// the main thread.
#include <algorithm>
#include <any>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace shell {

// Physical pixels for windows and monitors, logical (CSS) pixels for web
// views inside a window.
struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  int width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Monitor {
  Point position;       // physical
  Size size;            // physical
  Point work_position;  // the work area: the monitor without panels and docks
  Size work_size;
  double scale = 1.0;
  bool operator==(const Monitor&) const = default;
};
struct ViewBounds {
  double x = 0, y = 0, width = 0, height = 0;  // logical pixels of the window
  bool operator==(const ViewBounds&) const = default;
};
// Where a view asked to sit at `b` is placed in a window whose content area
// is `width` x `height` logical pixels: inside that area, each side at least
// 1, anything not a number read as 0. A box that starts at or past the right
// or bottom edge is out of sight on purpose (a background tab's stream view,
// which must keep running): it waits just past that edge. The one clamp of
// the boxes that come from pages: the engine allocates a surface as large as
// the view, so no view is ever larger than its window.
inline double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }
// Whether a box starts at or past the right or bottom edge of such a window:
// out of sight on purpose.
inline bool beyond_edge(ViewBounds b, double width, double height) {
  return finite_or_zero(b.x) >= std::max(1.0, finite_or_zero(width)) ||
         finite_or_zero(b.y) >= std::max(1.0, finite_or_zero(height));
}
inline ViewBounds placed_in(ViewBounds b, double width, double height) {
  const auto number = finite_or_zero;
  const double w = std::max(1.0, number(width)), h = std::max(1.0, number(height));
  if (beyond_edge(b, width, height)) {
    return {std::clamp(number(b.x), 0.0, w), std::clamp(number(b.y), 0.0, h), std::clamp(number(b.width), 1.0, w),
            std::clamp(number(b.height), 1.0, h)};
  }
  const double x = std::clamp(number(b.x), 0.0, w - 1), y = std::clamp(number(b.y), 0.0, h - 1);
  return {x, y, std::clamp(number(b.width), 1.0, w - x), std::clamp(number(b.height), 1.0, h - y)};
}

enum class WindowEventKind { Resized, Moved, CloseRequested, Destroyed, Focused, Unfocused };

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
};

struct WindowSpec {
  std::string label;
  std::string title;
  Size inner_size{800, 600};           // logical
  std::optional<Size> min_inner_size;  // logical
  std::optional<Point> position;       // physical outer position
  bool centered = false;               // without a position: in the middle of the screen
  bool visible = true;
  bool focus = true;      // take the keyboard focus when shown
  bool focusable = true;  // false: never becomes the active window, not even when clicked
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool notification = false;                     // a notification: the window manager neither places nor focuses it
  bool dark = false;                             // dark window theme
  std::optional<std::array<int, 4>> background;  // RGBA, 0..255
  // Never on screen, yet its web views count as visible for the engine, so
  // their pages are not throttled (a page that must keep working unseen).
  bool offscreen = false;
  // The window's own events, on the main thread; return true from
  // CloseRequested to keep the window open. The code that makes a window
  // handles its events here; a window without one goes to the shell's
  // window event handler.
  std::function<bool(const WindowEvent&)> on_event;
};

// A navigation a page is about to make. The engine asks twice: for the
// action, in any frame (which frame is not known), and again for the main
// frame's response, once the address the main frame will show is final.
struct Navigation {
  enum class Stage { Action, MainFrameResponse };
  std::string url;
  Stage stage = Stage::Action;
  bool user_gesture = false;  // the action came from the user (Action only)
};

// Where a web view's page comes from decides what it may do: a page of the
// program's own scheme (own_page_url) gets the command bridge and events;
// any other page gets neither, only the web-message channel. No page saves
// a file or opens the print dialog: the shell cancels both.
struct WebViewSpec {
  std::string label;
  std::string url;
  std::optional<ViewBounds> bounds;       // absent: fills the window and follows its size
  std::vector<std::string> init_scripts;  // run at document start, top frame only, in the page's world
  // A private script world of the view, which the page's own scripts
  // cannot reach: `world_scripts` run there at document start, top frame
  // only. When `world` is set, the web-message channel exists in that world
  // only, so only those scripts can send messages.
  std::string world;
  std::vector<std::string> world_scripts;
  bool muted = false;
  bool transparent = false;
  // Messages that page scripts in a remote page send with
  // window.webkit.messageHandlers.webmsg.postMessage(text), with the view's
  // address at the time it arrived. A view without it has no such handler.
  std::function<void(const std::string& text, const std::string& page_url)> on_message;
  // A navigation is about to happen; false cancels it.
  std::function<bool(const Navigation& navigation)> on_navigation;
  // The page asked for a new window. The shell never opens one itself.
  std::function<void(const std::string& url)> on_new_window;
  // The page may show an element fullscreen (a player's button): the view
  // then covers its whole window, above the window's other views, until
  // the page or Escape leaves. Without it the engine refuses the request.
  bool fullscreen = false;
  // The view's page process ended (it crashed, or the engine ended it); the
  // view stays blank until an address is loaded into it again.
  std::function<void()> on_process_ended;
};

// How a call from a page is answered: exactly once, from any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  // Only the first answer counts; later ones are dropped.
  virtual void resolve(json value) = 0;
  virtual void reject(json value) = 0;
};

struct Invocation {
  std::string command;
  json args;            // an object; the bridge refuses anything else before it gets here
  std::string window;   // the calling page's window, identified by the shell
  std::string webview;  // the calling web view's label
  std::shared_ptr<Responder> responder;
};

struct Cookie {
  std::string name, value, domain, path;
};

enum class MemoryLevel { Normal, Low };

// The longest JSON answer a script in a service page may give to
// eval_in_world: the program's scripts answer a word or a short list.
inline constexpr size_t kMaxScriptAnswerBytes = 1024 * 1024;

// What a [posted] operation can tell its caller. On the main thread it ran,
// and this is its result. From another thread it was only queued: it is then
// neither a success nor a failure, and a failure found when it runs on the
// main thread is dropped.
class Posted {
 public:
  Posted(Result<> ran) : ran_(true), result_(std::move(ran)) {}
  Posted(std::unexpected<std::string> failure) : ran_(true), result_(std::move(failure)) {}
  static Posted queued() { return Posted(); }

  bool was_queued() const { return !ran_; }
  bool failed() const { return ran_ && !result_; }
  // It ran, and it worked.
  explicit operator bool() const { return ran_ && result_.has_value(); }
  // Why it failed; only when failed().
  const std::string& error() const { return result_.error(); }

 private:
  Posted() = default;
  bool ran_ = false;
  Result<> result_;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // --- event loop --------------------------------------------------------
  // [any] Runs fn on the main thread: at once when called there, else later.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;  // [any]
  virtual void exit(int code) = 0;          // [posted] leaves the event loop; the process ends with code
  // Leaves the event loop and starts the same program again with `args`
  // (the program path first; empty: the program path alone). [posted]
  virtual void restart(std::vector<std::string> args) = 0;

  // --- handlers --------------------------------------------------------------
  // Setting a handler is [posted]: set them at start-up, on the main thread.
  // Returns false when the command name is unknown.
  using InvokeHandler = std::function<bool(Invocation)>;
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  // Events of windows that have no handler of their own (WindowSpec::on_event).
  // Return true from a CloseRequested event to keep the window open.
  using WindowEventHandler = std::function<bool(const WindowEvent&)>;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  // A second start of the program does not run: its arguments (the program
  // path first) arrive here in the running one.
  using SecondInstanceHandler = std::function<void(std::vector<std::string> args)>;
  virtual void set_second_instance_handler(SecondInstanceHandler handler) = 0;
  // The session asks the program to end (SIGTERM at log-out, SIGINT, SIGHUP):
  // runs on the main thread, and should end with exit(). Without a handler
  // the event loop just ends with 0.
  using TerminateHandler = std::function<void()>;
  virtual void set_terminate_handler(TerminateHandler handler) = 0;
  // The shared cookie store changed (any cookie of any site, so often while
  // pages load): runs on the main thread. Keep it cheap.
  using CookiesChangedHandler = std::function<void()>;
  virtual void set_cookies_changed_handler(CookiesChangedHandler handler) = 0;

  // --- windows -----------------------------------------------------------
  // [answered] so the caller learns whether the window was made.
  virtual Result<> create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(const std::string& label) = 0;  // [answered]
  // [posted]
  virtual Posted show_window(const std::string& label, bool activate) = 0;
  virtual Posted hide_window(const std::string& label) = 0;
  virtual Posted focus_window(const std::string& label) = 0;
  virtual Posted close_window(const std::string& label) = 0;
  virtual Posted set_title(const std::string& label, const std::string& title) = 0;
  virtual Posted set_always_on_top(const std::string& label, bool on) = 0;
  virtual Posted set_minimized(const std::string& label, bool minimized) = 0;
  virtual Posted set_maximized(const std::string& label, bool maximized) = 0;
  virtual Posted set_outer_position(const std::string& label, Point p) = 0;  // physical
  virtual Posted set_inner_size(const std::string& label, Size s) = 0;       // physical
  // [answered]
  virtual Result<bool> is_minimized(const std::string& label) = 0;
  virtual Result<bool> is_maximized(const std::string& label) = 0;
  virtual Result<bool> is_visible(const std::string& label) = 0;
  virtual Result<bool> is_focused(const std::string& label) = 0;
  virtual Result<Point> outer_position(const std::string& label) = 0;  // physical
  virtual Result<Size> inner_size(const std::string& label) = 0;       // physical
  virtual Result<double> scale_factor(const std::string& label) = 0;
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // The monitor that holds most of the window (or the primary one).
  virtual Result<Monitor> current_monitor(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() = 0;

  // --- web views ---------------------------------------------------------------
  // [answered] so the caller learns whether the view was made or moved.
  virtual Result<> create_webview(const std::string& window, const WebViewSpec& spec) = 0;
  virtual Result<> reparent_webview(const std::string& label, const std::string& window) = 0;
  virtual bool has_webview(const std::string& label) = 0;                 // [answered]
  virtual Result<std::string> webview_url(const std::string& label) = 0;  // [answered]
  virtual std::vector<std::string> webview_labels() = 0;                  // [answered]
  // [posted]
  // The box is kept as given and placed by placed_in, again whenever the
  // window's size changes. A view placed wholly beyond its window's edge
  // stays mapped (its page runs as a shown one's) and gives up the keyboard
  // focus.
  virtual Posted set_webview_bounds(const std::string& label, ViewBounds b) = 0;
  // Puts the view above its siblings in its window.
  virtual Posted raise_webview(const std::string& label) = 0;
  virtual Posted show_webview(const std::string& label, bool shown) = 0;
  virtual Posted navigate(const std::string& label, const std::string& url) = 0;
  // The page-world scripts the view runs at the start of each document
  // (WebViewSpec::init_scripts), from its next document on; its world
  // scripts stay as they are.
  virtual Posted set_init_scripts(const std::string& label, const std::vector<std::string>& scripts) = 0;
  virtual Posted set_muted(const std::string& label, bool muted) = 0;
  virtual Posted set_memory_level(const std::string& label, MemoryLevel level) = 0;
  virtual Posted close_webview(const std::string& label) = 0;
  // [posted] Runs a script in the page's own world; the callback gets, on
  // the main thread, the JSON value of its last expression (a promise is
  // awaited) or the failure text. An empty callback: the value is never
  // read or converted. The engine runs it as if the user had just acted:
  // for the program's own pages, and for nothing a service page could
  // turn into a user gesture.
  virtual void eval(const std::string& label, const std::string& script, std::function<void(Result<json>)> done) = 0;
  // [posted] The same, in a private script world of the page: it shares the
  // page's document but none of its script globals, so the page cannot
  // change what the script sees. In a page that is not the program's own,
  // the script runs as the program and never as the user: nothing it does
  // (a click on the page's button, say) lends the page a user gesture for
  // the clipboard, fullscreen, a new window or a link. There every world
  // name gives the shell's one private world for the program's scripts, and
  // an answer longer than kMaxScriptAnswerBytes fails.
  virtual void eval_in_world(const std::string& label, const std::string& world, const std::string& script,
                             std::function<void(Result<json>)> done) = 0;

  // --- the shared browser profile ------------------------------------------------
  // [posted] The answers come to the callbacks on the main thread.
  virtual void cookies(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) = 0;
  virtual void delete_all_cookies(std::function<void()> done = {}) = 0;
  // [posted] Language and hardware acceleration of every web view made after
  // the call has run.
  virtual void set_browser_options(const std::string& language, bool hardware_acceleration) = 0;
  // [answered] The GL renderer the web engine would draw with, when it is
  // software only (no GPU driver: a virtual machine, a server); none when a
  // hardware renderer is present or the question has no answer.
  virtual std::optional<std::string> software_renderer() { return std::nullopt; }

  // --- events to the program's own pages ---------------------------------------------
  // [posted]
  virtual void emit(const std::string& event, const json& payload) = 0;
  virtual void emit_to(const std::string& window, const std::string& event, const json& payload) = 0;

  // --- native listeners of the program's own events ---------------------------------
  // emit() reaches the pages only. Native code that wants an event too
  // listens here, and the code that raises the event sends it with
  // publish(): to every page, then to each listener of that name in the
  // order they were added, on the publishing thread. Listeners stay for the
  // whole run. Publish with no lock of the program held: listeners take
  // their own. [any]: the pages get it [posted], the listeners at once.
  using EventListener = std::function<void(const json& payload)>;
  void listen(const std::string& event, EventListener listener) {
    std::lock_guard lock(listeners_mutex_);
    listeners_.emplace_back(event, std::move(listener));
  }
  void publish(const std::string& event, const json& payload) {
    emit(event, payload);
    std::vector<EventListener> chosen;
    {
      std::lock_guard lock(listeners_mutex_);
      for (const auto& [name, fn] : listeners_) {
        if (name == event) chosen.push_back(fn);
      }
    }
    for (const auto& fn : chosen) fn(payload);
  }

  // --- the user's own presses in web views ----------------------------------------------
  // When the user last pressed a mouse button or a key in the web view
  // `label`, on the steady clock. The backend notes each press on the main
  // thread as the windowing system delivers it; nothing a page does (its
  // own events, the program's scripts) counts. The fake shell's tests note
  // them by hand. [any]
  void note_user_input(const std::string& label, std::chrono::steady_clock::time_point at) {
    std::lock_guard lock(input_mutex_);
    last_input_[label] = at;
  }
  std::optional<std::chrono::steady_clock::time_point> last_user_input(const std::string& label) {
    std::lock_guard lock(input_mutex_);
    auto it = last_input_.find(label);
    if (it == last_input_.end()) return std::nullopt;
    return it->second;
  }

  // --- objects shared by commands, tasks and handlers, found by type ----------------------
  // [any]
  template <class T>
  void manage(std::shared_ptr<T> object) {
    std::lock_guard lock(objects_mutex_);
    objects_[std::type_index(typeid(T))] = std::move(object);
  }
  // The object registered for T; nullptr when none was.
  template <class T>
  std::shared_ptr<T> try_state() {
    std::lock_guard lock(objects_mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }
  // The object registered for T; a missing one is a programming error.
  template <class T>
  std::shared_ptr<T> state() {
    auto object = try_state<T>();
    if (!object) fatal(std::string("shared object missing: ") + typeid(T).name());
    return object;
  }

  [[noreturn]] static void fatal(const std::string& message);

 private:
  std::mutex objects_mutex_;
  std::map<std::type_index, std::any> objects_;
  std::mutex listeners_mutex_;
  std::vector<std::pair<std::string, EventListener>> listeners_;
  std::mutex input_mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> last_input_;
};

// An [answered] call is about to wait for the main thread; `call` names it.
// In test builds it stops the process, naming the lock, when this thread
// holds a Guarded lock: the main thread may need that lock before it can
// answer, and a fake shell that answers at once would hide the deadlock.
// Each backend calls it before such a wait. [any]
void before_answered_wait(const char* call);

// The program's own pages live under this address.
inline constexpr const char* kOwnScheme = "vimble";
inline constexpr const char* kOwnOrigin = "vimble://app";
inline std::string own_page_url(const std::string& path) { return std::string(kOwnOrigin) + "/" + path; }
bool is_own_url(const std::string& url);

}  // namespace shell
