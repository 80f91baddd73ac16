#pragma once
// The inside of GtkShell, shared by the backend's own files (one per
// concern: gtk_app, gtk_windows, gtk_webviews, gtk_bridge, gtk_dialogs,
// gtk_profile, and the test automation channel). Everything here lives on
// the main thread unless a member says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_pressure.h"
#include "platform/runtime.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/held_events.h"

namespace shell {

struct WindowRec {
  std::string label;
  GtkWindow* window = nullptr;
  GtkOverlay* overlay = nullptr;  // holds the window's web views
  std::string title;
  bool always_on_top = false;
  // Not resizable by the user: its size is held by equal minimum and maximum
  // sizes, which set_inner_size moves along.
  bool fixed_size = false;
  // The geometry last reported, to tell moves from resizes.
  Point position;
  Size size;
  guint geometry_check = 0;                          // pending idle source
  std::function<bool(const WindowEvent&)> on_event;  // the window's own handler, if any
};

// A script of the program waiting for a service page's script runner.
struct ScriptJob {
  uint64_t id = 0;
  std::string script;
  std::function<void(Result<json>)> done;  // empty: nothing is read back
};

struct ViewRec {
  ~ViewRec();  // drops the record's hold on the view and its handlers
  GtkShell::Impl* owner = nullptr;
  std::string label;
  std::string window;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // A page of the program's own scheme: it has the command bridge and can
  // never leave the own scheme. Fixed when the view is made.
  bool own = false;
  std::optional<ViewBounds> bounds;  // none: fills the window
  bool shown = true;
  bool muted = false;
  MemoryLevel memory = MemoryLevel::Normal;
  WebViewSpec spec;  // handlers
  // The page shows an element fullscreen: the view covers its window, above
  // the others; it goes back to its bounds and this place when it leaves.
  bool covering = false;
  int stack_before_cover = -1;
  // The page's script runner (gtk_scripts.cpp): the document it runs in
  // (the runner's token) and the few before it, whose runners are told to
  // stop; its request for the next script, held until there is one; the
  // scripts waiting for it; those that ran and whose answer is awaited.
  std::string runner_doc;
  std::deque<std::string> runner_retired;
  WebKitScriptMessageReply* runner_waiting = nullptr;
  std::deque<ScriptJob> runner_queue;
  std::map<uint64_t, std::function<void(Result<json>)>> runner_running;
  // Events that wait while nobody sees the view's window (own pages only).
  HeldEvents held;
};

// Counters that the test automation channel reports.
struct BridgeStats {
  uint64_t calls = 0;                // calls handed to the invoke handler
  uint64_t refused = 0;              // messages refused before any handler saw them
  uint64_t answered = 0;             // answers delivered to pages
  uint64_t navigations_refused = 0;  // page navigations that were kept from happening
  std::optional<int64_t> first_answer_unix_ms;
  std::vector<std::vector<std::string>> second_instances;
};

struct GtkShell::Impl {
  GtkShell* self = nullptr;
  GtkApplication* app = nullptr;
  std::string app_id;
  std::thread::id main_thread;
  std::vector<std::string> args;          // the process's own arguments
  std::vector<std::string> restart_args;  // what restart() starts with

  bool running = false;
  bool exit_requested = false;
  bool restart_requested = false;
  int exit_code = 0;
  std::atomic<bool> stopped{false};  // the loop has ended: nothing posted runs any more
  bool tearing_down = false;

  InvokeHandler invoke_handler;
  WindowEventHandler window_handler;
  CookiesChangedHandler cookies_changed_handler;
  SecondInstanceHandler second_instance_handler;
  TerminateHandler terminate_handler;

  WebKitWebContext* context = nullptr;
  WebKitWebsiteDataManager* data_manager = nullptr;
  bool hardware_acceleration = true;
  std::string language;  // of the browser options: "fi" or "en"

  std::map<std::string, std::unique_ptr<WindowRec>> windows;
  std::map<std::string, std::unique_ptr<ViewRec>> views;
  BridgeStats stats;

  WindowRec* window(const std::string& label);
  WindowRec* window_of(GtkWidget* widget);
  ViewRec* view(const std::string& label);
  ViewRec* view_of(WebKitWebView* view);
  ViewRec* view_of_content(WebKitUserContentManager* content);

  bool on_main() const { return std::this_thread::get_id() == main_thread; }
  void post(std::function<void()> fn);
  // The window's own handler, or the shell's for a window without one.
  WindowEventHandler handler_for(const std::string& label);
  void raise(const std::string& label, WindowEventKind kind);
  bool raise_close_requested(const std::string& label);
  // In `world` (empty: the page's own world).
  void eval(const std::string& label, const std::string& world, const std::string& script,
            std::function<void(Result<json>)> done);
  Result<> create_webview(const std::string& window, const WebViewSpec& spec);
  void emit(const std::string* window, const std::string& event, const json& payload);
  // Whether nobody sees the window's pages (held_events.h): it is hidden or
  // minimised and holds the program's own pages only.
  bool unseen(const std::string& window);
  // Hands the pages of a window that is seen again what waited for them.
  void release_held(const std::string& window);

  // Last: its thread stops before anything it reaches goes away.
  std::unique_ptr<platform::MemoryPressureWatch> memory_watch;
  gint64 memory_released_at = 0;  // g_get_monotonic_time() of the last release
};

// --- shared by the backend's files -------------------------------------------------

inline std::string not_window(const std::string& label) { return "window not found: " + label; }
inline std::string not_view(const std::string& label) { return "webview not found: " + label; }

inline bool has_own_scheme(const std::string& url) {
  // Schemes are case-insensitive; "vimble:" in any letter case names ours.
  std::string prefix = std::string(kOwnScheme) + ":";
  return url.size() >= prefix.size() && g_ascii_strncasecmp(url.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// Runs fn on the main thread and waits for its answer; gives `stopped` when
// the event loop has ended and nothing posted will run any more. `where`
// names the asking method when a test build finds a lock held.
template <class R>
R ask(GtkShell::Impl& impl, R stopped, std::function<R()> fn,
      std::source_location where = std::source_location::current()) {
  if (impl.on_main()) return fn();
  before_answered_wait(where.function_name());
  if (impl.stopped) return stopped;
  rt::OneShot<R> answer;
  impl.post([fn = std::move(fn), answer] { answer.send(fn()); });
  for (;;) {
    if (auto value = answer.recv_for(std::chrono::milliseconds(100))) return std::move(*value);
    if (impl.stopped) return stopped;
  }
}

// Runs fn on the main thread; from another thread it is queued, the call
// returns at once, and a failure found when it runs is dropped.
inline Posted act(GtkShell::Impl& impl, std::function<Result<>()> fn) {
  if (impl.on_main()) return fn();
  impl.post([fn = std::move(fn)] { (void)fn(); });
  return Posted::queued();
}

inline Result<> stopped_error() { return fail("the shell has stopped"); }

// gtk_windows.cpp
void place(GtkOverlay* overlay, ViewRec& v);
// The view covers its whole window above the other views (on), or goes back
// to its bounds and its place among them.
void cover_window(GtkShell::Impl* impl, ViewRec& v, bool on);
// A view that covers its window is going (closed, or moved to another
// window) while its page is still fullscreen: the window is given back.
void end_fullscreen(GtkShell::Impl* impl, ViewRec& v);
// gtk_bridge.cpp
void serve_own_scheme(WebKitURISchemeRequest* request, gpointer data);
gboolean on_bridge_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data);
void on_web_message(WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer data);
// gtk_scripts.cpp: the program's scripts in service pages, through a runner
// in a private world that asks for them, so none carries a user gesture.
// The runner's channel, once per content manager; its script, each time the
// view's scripts are set.
void listen_to_script_runner(WebKitUserContentManager* content, GtkShell::Impl* impl);
void add_script_runner(WebKitUserContentManager* content);
void run_in_page(ViewRec& v, const std::string& script, std::function<void(Result<json>)> done);
void end_script_runner(ViewRec& v);  // the view goes: what waits fails
// gtk_dialogs.cpp
gboolean on_script_dialog(WebKitWebView* web, WebKitScriptDialog* dialog, gpointer data);
// gtk_profile.cpp
void make_web_context(GtkShell::Impl& impl);

// The test automation channel: listens on the Unix socket named by
// VIMBLE_AUTOMATION_SOCKET, when the build has it and the variable is set.
void start_automation(GtkShell::Impl& impl);

}  // namespace shell
