#pragma once
// A shell without a desktop, for unit tests: it keeps windows and web views
// as plain records, and records every call as a line of text.
//
// Its "main" thread is the thread that made it, and it keeps the thread
// contract of shell.h as the desktop backend does: on the main thread every
// call runs at once; from another thread the [posted] calls only queue, and
// run (and are recorded) when the test pumps the main loop with
// run_posted(). So a test cannot pass on a worker's call having happened
// before the main thread got to it. [answered] calls from another thread are
// answered at once, as though the main thread were idle; unlike the desktop
// backend they do not wait for that thread's earlier [posted] calls, so a
// test pumps the loop (or waits for a posted marker) before asking. They
// keep its rule on locks, though: in test builds one started while the
// thread holds a Guarded lock stops the process, as the wait could deadlock.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/held_events.h"
#include "shell/shell.h"

namespace shell {

class FakeShell : public Shell {
 public:
  struct Window {
    WindowSpec spec;
    bool visible = false, focused = false, minimized = false, maximized = false, always_on_top = false;
    Point position{100, 100};
    Size size{800, 600};  // physical
    double scale = 1.0;
  };
  struct WebView {
    std::string window;
    WebViewSpec spec;
    std::string url;
    ViewBounds bounds;   // as given
    bool boxed = false;  // has a box of its own; else it fills the window
    bool shown = true, muted = false;
    MemoryLevel memory = MemoryLevel::Normal;
    // Its place among its window's views, as the desktop stacks them: a view
    // without bounds goes below the others, a new or moved one above, a
    // raised one to the top. Read the order with stacking().
    int64_t z = 0;
    bool own = false;  // a page of the program's own scheme, fixed when the view is made
    // The events its page heard, in order, as the desktop backend sends
    // them: those that waited while nobody saw its window (held_events.h)
    // come when it shows again.
    std::vector<HeldEvents::Event> heard;
    HeldEvents held;
  };
  struct Emitted {
    std::string target;  // empty: every page
    std::string event;
    json payload;
  };
  struct Answer {
    bool answered = false, ok = false;
    json value;
  };

  FakeShell();

  // --- what a test reads -------------------------------------------------------
  std::vector<std::string> calls();  // e.g. "create_window main", "emit state"
  std::vector<Emitted> emitted();
  void clear_records();
  std::map<std::string, Window> windows();
  std::map<std::string, WebView> webviews();
  // Where the view sits in its window as the desktop places it (its box
  // inside the window, placed_in); none for an unknown view.
  std::optional<ViewBounds> placed_box(const std::string& label);
  // The window's web views, bottom first.
  std::vector<std::string> stacking(const std::string& window);
  // What the view's page heard (WebView::heard); empty for an unknown view.
  std::vector<HeldEvents::Event> heard(const std::string& label);
  // What the page would send or ask, handed to the view's own handlers as the
  // desktop would: a message with the view's address, a navigation (true:
  // allowed; a view without a handler allows everything).
  bool message(const std::string& label, const std::string& text);
  bool navigation(const std::string& label, const Navigation& asked);
  // The view's page process ends, as a crash would: its handler hears of it
  // on the calling thread, the main one in a test (false: no handler).
  bool end_page_process(const std::string& label);
  std::optional<int> exit_code();
  bool restarted();
  std::vector<std::string> restart_args();  // of the last restart()
  // Runs what other threads posted; returns how many ran.
  size_t run_posted();
  // Answers for eval(): by default every script evaluates to null.
  void set_eval_answer(std::function<Result<json>(const std::string& label, const std::string& script)> fn);
  void set_monitors(std::vector<Monitor> monitors);
  void set_window(const std::string& label, const Window& w);
  void fail_next(const std::string& call_name, std::string error);  // the next such call fails
  // Runs fn once, right after the next web view has been made, on the
  // thread that made it and outside the fake's lock: whatever another task
  // does at that moment (a close that lands between two creations).
  void after_next_webview(std::function<void(const std::string& label)> fn);
  // Sends a call as a page would and gives the answer once there is one.
  std::shared_ptr<Answer> invoke(const std::string& command, json args, const std::string& window = "main",
                                 const std::string& webview = "main-ui");
  // Raises a window event as the desktop would (to the window's own handler,
  // else the shell's); true when the handler kept a close from happening.
  bool raise(const std::string& label, WindowEventKind kind);

  // --- Shell ---------------------------------------------------------------------
  void post(std::function<void()> fn) override;
  bool on_main_thread() const override;
  void exit(int code) override;
  void restart(std::vector<std::string> args) override;
  void set_invoke_handler(InvokeHandler handler) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_second_instance_handler(SecondInstanceHandler handler) override;
  // Hands arguments over as a second start would.
  void second_instance(std::vector<std::string> args);
  void set_terminate_handler(TerminateHandler handler) override;
  void set_cookies_changed_handler(CookiesChangedHandler handler) override;
  // Asks the program to end as a termination signal would.
  void terminate();
  Result<> create_window(const WindowSpec& spec) override;
  bool has_window(const std::string& label) override;
  Posted show_window(const std::string& label, bool activate) override;
  Posted hide_window(const std::string& label) override;
  Posted focus_window(const std::string& label) override;
  Posted close_window(const std::string& label) override;
  Posted set_title(const std::string& label, const std::string& title) override;
  Posted set_always_on_top(const std::string& label, bool on) override;
  Posted set_minimized(const std::string& label, bool minimized) override;
  Posted set_maximized(const std::string& label, bool maximized) override;
  Result<bool> is_minimized(const std::string& label) override;
  Result<bool> is_maximized(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) override;
  Result<bool> is_focused(const std::string& label) override;
  Result<Point> outer_position(const std::string& label) override;
  Result<Size> inner_size(const std::string& label) override;
  Result<double> scale_factor(const std::string& label) override;
  Posted set_outer_position(const std::string& label, Point p) override;
  Posted set_inner_size(const std::string& label, Size s) override;
  Result<std::vector<Monitor>> monitors() override;
  Result<Monitor> current_monitor(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  Result<> create_webview(const std::string& window, const WebViewSpec& spec) override;
  bool has_webview(const std::string& label) override;
  Posted set_webview_bounds(const std::string& label, ViewBounds b) override;
  Posted show_webview(const std::string& label, bool shown) override;
  Posted navigate(const std::string& label, const std::string& url) override;
  Posted set_init_scripts(const std::string& label, const std::vector<std::string>& scripts) override;
  Result<std::string> webview_url(const std::string& label) override;
  void eval(const std::string& label, const std::string& script, std::function<void(Result<json>)> done) override;
  void eval_in_world(const std::string& label, const std::string& world, const std::string& script,
                     std::function<void(Result<json>)> done) override;
  Posted raise_webview(const std::string& label) override;
  Posted set_muted(const std::string& label, bool muted) override;
  Posted set_memory_level(const std::string& label, MemoryLevel level) override;
  Result<> reparent_webview(const std::string& label, const std::string& window) override;
  Posted close_webview(const std::string& label) override;
  std::vector<std::string> webview_labels() override;
  void cookies(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) override;
  void delete_all_cookies(std::function<void()> done) override;
  void set_browser_options(const std::string& language, bool hardware_acceleration) override;
  void emit(const std::string& event, const json& payload) override;
  void emit_to(const std::string& window, const std::string& event, const json& payload) override;

  std::optional<std::string> software_renderer() override {
    answered("software_renderer");
    return software_gl;
  }
  std::optional<std::string> software_gl;  // what software_renderer() answers

  std::vector<Cookie> cookie_jar;  // what cookies() answers; delete_all_cookies empties it
  // A page stored or dropped cookies: the jar becomes `jar` and the
  // cookies-changed handler runs (on the main thread, as the engine's).
  void change_cookies(std::vector<Cookie> jar);

 private:
  void answer_eval(const std::string& label, const std::string& script, std::function<void(Result<json>)> done);
  // A [posted] operation: runs now on the main thread, else is queued.
  Posted apply(std::function<Result<>()> fn);
  void record(std::string line);
  // An [answered] call begins: from another thread it would wait for the
  // main thread, so it keeps the rule of shell.h on locks held.
  void answered(const char* call);
  Result<> check(const std::string& call_name);
  Result<Window*> window(const std::string& label);
  Result<WebView*> view(const std::string& label);
  // The backend's rule on events for windows nobody sees (held_events.h);
  // with the lock held.
  bool unseen(const std::string& window);
  void send_to_pages(const std::string* window, const std::string& event, const json& payload);
  void release_held(const std::string& window);

  std::recursive_mutex mutex_;
  std::thread::id main_thread_;
  std::vector<std::string> calls_;
  std::vector<Emitted> emitted_;
  std::map<std::string, Window> windows_;
  std::map<std::string, WebView> webviews_;
  int64_t stamp_ = 0;  // for WebView::z
  int64_t stack_place(const WebViewSpec& spec);
  std::deque<std::function<void()>> posted_;
  std::vector<Monitor> monitors_;
  std::map<std::string, std::string> failures_;
  std::function<void(const std::string&)> after_webview_;
  std::function<Result<json>(const std::string&, const std::string&)> eval_answer_;
  InvokeHandler invoke_handler_;
  WindowEventHandler window_handler_;
  SecondInstanceHandler second_instance_handler_;
  TerminateHandler terminate_handler_;
  CookiesChangedHandler cookies_changed_handler_;
  std::optional<int> exit_code_;
  bool restarted_ = false;
  std::vector<std::string> restart_args_;
};

}  // namespace shell
