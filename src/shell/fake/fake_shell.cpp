/*
 * Imitates the desktop shell in memory: windows and webviews are map entries, most operations
 * append a text line to a call log, and callers can feed in window events, page messages, cookies
 * and failures. The thread that constructs the object counts as the main thread; work that other
 * threads hand to post waits until run_posted is called. mutex_ guards the shared state, and
 * handlers are copied out under it and called after it is released. Events sent to the program's
 * own pages are either heard at once or held until their window counts as seen.
 */
#include "shell/fake/fake_shell.h"

#include <algorithm>
#include <fmt/format.h>

namespace shell {
namespace {

// Writes the first resolve or reject into the Answer that invoke returned; later ones are dropped.
// Shared ownership keeps the Answer alive when a handler responds after the caller has let go of
// it.
class FakeResponder : public Responder {
 public:
  explicit FakeResponder(std::shared_ptr<FakeShell::Answer> a) : answer_(std::move(a)) {}
  void resolve(json value) override { set(true, std::move(value)); }
  void reject(json value) override { set(false, std::move(value)); }

 private:
  void set(bool ok, json value) {
    std::lock_guard lock(mutex_);
    if (answer_->answered) return;
    answer_->ok = ok;
    answer_->value = std::move(value);
    answer_->answered = true;
  }
  std::mutex mutex_;
  std::shared_ptr<FakeShell::Answer> answer_;
};

}  // namespace

FakeShell::FakeShell() : main_thread_(std::this_thread::get_id()) {
  // One monitor exists from the start, so current_monitor finds one unless set_monitors passes an
  // empty list.
  monitors_.push_back(Monitor{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0});
}

void FakeShell::record(std::string line) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(line));
}

// Called first by methods that give their result directly, before they record anything or take
// mutex_, so the hook runs unlocked.
void FakeShell::answered(const char* call) {
  // As the desktop backend, which would wait for the main thread here.
  if (!on_main_thread()) before_answered_wait(call);
}

// Takes the failure planted by fail_next, if there is one. It is erased on use, so after
// fail_next("navigate", "x") the first navigate fails with x and the second goes through. It locks
// mutex_ itself, so callers run it before taking the lock.
Result<> FakeShell::check(const std::string& call_name) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(call_name);
  if (it == failures_.end()) return {};
  std::string error = it->second;
  failures_.erase(it);
  return fail(error);
}

// Does not lock: the caller must hold mutex_ and keep holding it while it uses the pointer, which
// becomes invalid when the window is erased.
Result<FakeShell::Window*> FakeShell::window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(fmt::format("window not found: {}", label));
  return &it->second;
}

Result<FakeShell::WebView*> FakeShell::view(const std::string& label) {
  auto it = webviews_.find(label);
  if (it == webviews_.end()) return fail(fmt::format("webview not found: {}", label));
  return &it->second;
}

// This and the getters below return copies made under the lock, so a caller can inspect them while
// other threads go on changing the shell.
std::vector<std::string> FakeShell::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}
std::vector<FakeShell::Emitted> FakeShell::emitted() {
  std::lock_guard lock(mutex_);
  return emitted_;
}
void FakeShell::clear_records() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  emitted_.clear();
}
std::map<std::string, FakeShell::Window> FakeShell::windows() {
  std::lock_guard lock(mutex_);
  return windows_;
}
std::map<std::string, FakeShell::WebView> FakeShell::webviews() {
  std::lock_guard lock(mutex_);
  return webviews_;
}
std::optional<int> FakeShell::exit_code() {
  std::lock_guard lock(mutex_);
  return exit_code_;
}
std::vector<std::string> FakeShell::restart_args() {
  std::lock_guard lock(mutex_);
  return restart_args_;
}
bool FakeShell::restarted() {
  std::lock_guard lock(mutex_);
  return restarted_;
}

// Must be called on the main thread. A queued eval or emit calls its own method again, which on
// another thread would only queue itself once more and keep this loop from ending.
size_t FakeShell::run_posted() {
  size_t n = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return n;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    // Runs unlocked because queued work takes mutex_ itself. Whatever other threads queue
    // meanwhile is run and counted too, until the queue is found empty.
    fn();
    ++n;
  }
}

void FakeShell::set_eval_answer(std::function<Result<json>(const std::string&, const std::string&)> fn) {
  std::lock_guard lock(mutex_);
  eval_answer_ = std::move(fn);
}
void FakeShell::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}
void FakeShell::set_window(const std::string& label, const Window& w) {
  std::lock_guard lock(mutex_);
  windows_[label] = w;
  // The new state may make the window seen, for example when minimized goes from true to false, so
  // held events get their chance here.
  release_held(label);
}
void FakeShell::fail_next(const std::string& call_name, std::string error) {
  std::lock_guard lock(mutex_);
  // There is one slot per call name: planting a second failure before the first is used replaces
  // it.
  failures_[call_name] = std::move(error);
}

// Runs the handler on the calling thread and returns the Answer, which may still be unanswered. A
// handler that returned true can keep the shared responder and answer later.
std::shared_ptr<FakeShell::Answer> FakeShell::invoke(const std::string& command, json args, const std::string& win,
                                                     const std::string& webview) {
  auto answer = std::make_shared<Answer>();
  Invocation inv{command, std::move(args), win, webview, std::make_shared<FakeResponder>(answer)};
  InvokeHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = invoke_handler_;
  }
  bool taken = handler && handler(inv);
  // This covers both a missing handler and one that returned false. If the handler answered before
  // returning false, FakeResponder keeps that first answer and drops this rejection.
  if (!taken) inv.responder->reject(json(fmt::format("Command {} not found", command)));
  return answer;
}

bool FakeShell::raise(const std::string& label, WindowEventKind kind) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto own = windows_.find(label);
    // A window's own on_event replaces the general handler instead of running beside it. An
    // unknown label falls back to the general one.
    handler = own != windows_.end() && own->second.spec.on_event ? own->second.spec.on_event : window_handler_;
  }
  bool kept = handler && handler(WindowEvent{label, kind});
  // Only a close request has an effect here: the window goes unless a handler returned true. For
  // the other kinds the return value is just passed on.
  if (kind == WindowEventKind::CloseRequested && !kept) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
  }
  return kept;
}

// On the main thread fn runs now and the caller gets its result. From another thread fn is queued
// and its result is discarded, so the caller sees only Posted::queued(), even if the window turns
// out to be missing or a planted failure strikes later.
Posted FakeShell::apply(std::function<Result<>()> fn) {
  if (on_main_thread()) return fn();
  post([fn = std::move(fn)] { (void)fn(); });
  return Posted::queued();
}

void FakeShell::post(std::function<void()> fn) {
  // On the main thread fn runs before post returns, ahead of anything still waiting in posted_.
  // Callers must not hold mutex_ here, since both the queue and most posted functions lock it.
  if (on_main_thread()) {
    fn();
    return;
  }
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(fn));
}
bool FakeShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
void FakeShell::exit(int code) {
  // The lambda copies the arguments and calls the same method again from run_posted. Nothing is
  // recorded until then, so the log shows the order in which calls ran, not the order in which
  // they were made.
  if (!on_main_thread()) return post([=, this] { exit(code); });
  // record locks mutex_ itself, so it has to come before the guard below.
  record(fmt::format("exit {}", code));
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}
void FakeShell::restart(std::vector<std::string> args) {
  if (!on_main_thread()) return post([=, this] { restart(args); });
  record("restart");
  std::lock_guard lock(mutex_);
  restarted_ = true;
  restart_args_ = std::move(args);
}
void FakeShell::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(mutex_);
  invoke_handler_ = std::move(handler);
}
void FakeShell::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  window_handler_ = std::move(handler);
}

void FakeShell::set_second_instance_handler(SecondInstanceHandler handler) {
  std::lock_guard lock(mutex_);
  second_instance_handler_ = std::move(handler);
}
void FakeShell::second_instance(std::vector<std::string> args) {
  SecondInstanceHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = second_instance_handler_;
  }
  // Runs directly on the calling thread, whereas the cookie handler below goes through post.
  if (handler) handler(std::move(args));
}

void FakeShell::set_cookies_changed_handler(CookiesChangedHandler handler) {
  std::lock_guard lock(mutex_);
  cookies_changed_handler_ = std::move(handler);
}
void FakeShell::change_cookies(std::vector<Cookie> jar) {
  CookiesChangedHandler handler;
  {
    std::lock_guard lock(mutex_);
    cookie_jar = std::move(jar);
    handler = cookies_changed_handler_;
  }
  // The jar is already replaced when the handler runs. That is at once on the main thread, and at
  // the next run_posted otherwise.
  if (handler) post(handler);
}
void FakeShell::set_terminate_handler(TerminateHandler handler) {
  std::lock_guard lock(mutex_);
  terminate_handler_ = std::move(handler);
}
void FakeShell::terminate() {
  TerminateHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = terminate_handler_;
  }
  // A handler takes over completely: exit is not called here, so exit_code_ stays unset unless the
  // handler calls exit itself.
  if (handler) {
    handler();
  } else {
    exit(0);
  }
}

// Works on the calling thread instead of going through apply, so a caller on another thread also
// gets the real result.
Result<> FakeShell::create_window(const WindowSpec& spec) {
  answered("create_window");
  // Logged before anything can fail, so refused attempts appear in calls() too.
  record("create_window " + spec.label);
  if (auto r = check("create_window"); !r) return r;
  std::lock_guard lock(mutex_);
  if (windows_.count(spec.label)) return fail(fmt::format("a window with label `{}` already exists", spec.label));
  Window w;
  w.spec = spec;
  // An offscreen window is shown at once, never on screen and never focused,
  // as the desktop does it.
  w.visible = spec.visible || spec.offscreen;
  // Focus needs all three: a window created visible with focus set but offscreen starts visible
  // and unfocused.
  w.focused = spec.visible && spec.focus && !spec.offscreen;
  w.always_on_top = spec.always_on_top;
  w.size = spec.inner_size;
  if (spec.position) w.position = *spec.position;
  windows_[spec.label] = w;
  return {};
}
// Neither logged nor affected by fail_next, in contrast to is_visible and the other state queries
// below.
bool FakeShell::has_window(const std::string& label) {
  answered("has_window");
  std::lock_guard lock(mutex_);
  return windows_.count(label) > 0;
}

// Each window operation: record, maybe fail, find the window, change it.
#define FAKE_WINDOW_OP(name, line, body)                \
  record(line);                                         \
  if (auto r = check(name); !r) return fail(r.error()); \
  std::lock_guard lock(mutex_);                         \
  auto w = window(label);                               \
  if (!w) return fail(w.error());                       \
  body

// Showing without activation leaves the focus flag as it was. A window that is still minimized can
// go on holding its events, because release_held asks unseen first.
Posted FakeShell::show_window(const std::string& label, bool activate) {
  return apply([=, this]() -> Result<> {
    FAKE_WINDOW_OP("show_window", fmt::format("show_window {} {}", label, activate ? "activate" : "noactivate"), {
      (*w)->visible = true;
      if (activate) (*w)->focused = true;
      release_held(label);
      return {};
    })
  });
}
// Hiding clears focus too, so a later show_window without activate brings the window back
// unfocused.
Posted FakeShell::hide_window(const std::string& label) {
  return apply([=, this]() -> Result<> {
    FAKE_WINDOW_OP("hide_window", "hide_window " + label, {
      (*w)->visible = false;
      (*w)->focused = false;
      return {};
    })
  });
}
Posted FakeShell::focus_window(const std::string& label) {
  return apply([=, this]() -> Result<> {
    FAKE_WINDOW_OP("focus_window", "focus_window " + label, {
      (*w)->focused = true;
      return {};
    })
  });
}
// Closes outright: no CloseRequested is raised, so a window event handler cannot keep the window
// as it can in raise. The window's webviews are removed with it.
Posted FakeShell::close_window(const std::string& label) {
  return apply([=, this]() -> Result<> {
    FAKE_WINDOW_OP("close_window", "close_window " + label, {
      (void)w;
      windows_.erase(label);
      for (auto it = webviews_.begin(); it != webviews_.end();) {
        // erase invalidates the iterator and returns the next one, so only the branch that keeps
        // the view steps forward itself.
        it = it->second.window == label ? webviews_.erase(it) : std::next(it);
      }
      return {};
    })
  });
}
Posted FakeShell::set_title(const std::string& label, const std::string& title) {
  return apply([=, this]() -> Result<> {
    FAKE_WINDOW_OP("set_title", fmt::format("set_title {} {}", label, title), {
      (*w)->spec.title = title;
      return {};
    })
  });
}
Posted FakeShell::set_always_on_top(const std::string& label, bool on) {
  return apply([=, this]() -> Result<> {
    FAKE_WINDOW_OP("set_always_on_top", fmt::format("set_always_on_top {} {}", label, on), {
      (*w)->always_on_top = on;
      return {};
    })
  });
}
// Restoring the window may make it seen, hence release_held. When minimizing leaves it unseen,
// that call does nothing.
Posted FakeShell::set_minimized(const std::string& label, bool minimized) {
  return apply([=, this]() -> Result<> {
    FAKE_WINDOW_OP("set_minimized", fmt::format("set_minimized {} {}", label, minimized), {
      (*w)->minimized = minimized;
      release_held(label);
      return {};
    })
  });
}
Posted FakeShell::set_maximized(const std::string& label, bool maximized) {
  return apply([=, this]() -> Result<> {
    FAKE_WINDOW_OP("set_maximized", fmt::format("set_maximized {} {}", label, maximized), {
      (*w)->maximized = maximized;
      return {};
    })
  });
}
Result<bool> FakeShell::is_minimized(const std::string& label) {
  answered("is_minimized");
  // The macro body returns from this method itself. A query is therefore logged, can be failed by
  // fail_next and fails for an unknown label, just like the operations that change a window.
  FAKE_WINDOW_OP("is_minimized", "is_minimized " + label, { return (*w)->minimized; })
}
Result<bool> FakeShell::is_maximized(const std::string& label) {
  answered("is_maximized");
  FAKE_WINDOW_OP("is_maximized", "is_maximized " + label, { return (*w)->maximized; })
}
Result<bool> FakeShell::is_visible(const std::string& label) {
  answered("is_visible");
  FAKE_WINDOW_OP("is_visible", "is_visible " + label, { return (*w)->visible; })
}
Result<bool> FakeShell::is_focused(const std::string& label) {
  answered("is_focused");
  FAKE_WINDOW_OP("is_focused", "is_focused " + label, { return (*w)->focused; })
}
Result<Point> FakeShell::outer_position(const std::string& label) {
  answered("outer_position");
  FAKE_WINDOW_OP("outer_position", "outer_position " + label, { return (*w)->position; })
}
Result<Size> FakeShell::inner_size(const std::string& label) {
  answered("inner_size");
  FAKE_WINDOW_OP("inner_size", "inner_size " + label, { return (*w)->size; })
}
Result<double> FakeShell::scale_factor(const std::string& label) {
  answered("scale_factor");
  FAKE_WINDOW_OP("scale_factor", "scale_factor " + label, { return (*w)->scale; })
}
Posted FakeShell::set_outer_position(const std::string& label, Point p) {
  return apply([=, this]() -> Result<> {
    FAKE_WINDOW_OP("set_outer_position", fmt::format("set_outer_position {} {} {}", label, p.x, p.y), {
      (*w)->position = p;
      return {};
    })
  });
}
Posted FakeShell::set_inner_size(const std::string& label, Size s) {
  return apply([=, this]() -> Result<> {
    FAKE_WINDOW_OP("set_inner_size", fmt::format("set_inner_size {} {} {}", label, s.width, s.height), {
      (*w)->size = s;
      return {};
    })
  });
}
#undef FAKE_WINDOW_OP

Result<std::vector<Monitor>> FakeShell::monitors() {
  answered("monitors");
  record("monitors");
  if (auto r = check("monitors"); !r) return fail(r.error());
  std::lock_guard lock(mutex_);
  return monitors_;
}
// The label is only logged: the first monitor is returned whichever window is named, even one that
// does not exist.
Result<Monitor> FakeShell::current_monitor(const std::string& label) {
  answered("current_monitor");
  record("current_monitor " + label);
  if (auto r = check("current_monitor"); !r) return fail(r.error());
  std::lock_guard lock(mutex_);
  if (monitors_.empty()) return fail("no monitor");
  return monitors_.front();
}
std::vector<std::string> FakeShell::window_labels() {
  answered("window_labels");
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // Labels come in the map's key order, not in the order the windows were created.
  for (auto& [k, v] : windows_) out.push_back(k);
  return out;
}

Result<> FakeShell::create_webview(const std::string& win, const WebViewSpec& spec) {
  answered("create_webview");
  record(fmt::format("create_webview {} {} {}", win, spec.label, spec.url));
  if (auto r = check("create_webview"); !r) return r;
  // A unique_lock, because the lock has to be dropped by hand before the hook at the end runs.
  std::unique_lock lock(mutex_);
  if (!windows_.count(win)) return fail(fmt::format("window not found: {}", win));
  if (webviews_.count(spec.label)) return fail(fmt::format("a webview with label `{}` already exists", spec.label));
  // Scripts meant for a world are refused when no world is named, before anything is stored.
  if (spec.world.empty() && !spec.world_scripts.empty()) return fail("world scripts need a world");
  WebView v;
  v.window = win;
  v.spec = spec;
  v.url = spec.url;
  v.muted = spec.muted;
  if (spec.bounds) {
    v.bounds = *spec.bounds;
    v.boxed = true;
  }
  v.z = stack_place(spec);
  // Settled once from the first address. navigate later changes url but not own, which is why
  // send_to_pages and hear_held look at url again on delivery.
  v.own = is_own_url(spec.url);
  webviews_[spec.label] = v;
  // A view that is not own makes even a hidden window count as seen, so adding one can release
  // events held for the window's other pages.
  release_held(win);
  std::function<void(const std::string&)> after = std::move(after_webview_);
  // A moved-from std::function is left in an unspecified state, so it is cleared by hand. The hook
  // thus runs once, even if it creates another webview, and it may set a new hook for the next
  // one.
  after_webview_ = nullptr;
  lock.unlock();
  if (after) after(spec.label);
  return {};
}
// The box a view takes up in its window, or none when the view or its window is unknown.
std::optional<ViewBounds> FakeShell::placed_box(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto v = webviews_.find(label);
  if (v == webviews_.end()) return std::nullopt;
  auto w = windows_.find(v->second.window);
  if (w == windows_.end()) return std::nullopt;
  // A zero or negative scale counts as 1, which keeps the divisions below valid.
  const double scale = w->second.scale > 0 ? w->second.scale : 1.0;
  // Window sizes are divided by the scale to match the units of view bounds: a width of 1200 at
  // scale 1.5 becomes 800.
  const double width = w->second.size.width / scale, height = w->second.size.height / scale;
  // A view that was never given bounds fills the whole window.
  if (!v->second.boxed) return ViewBounds{0, 0, width, height};
  return placed_in(v->second.bounds, width, height);
}
void FakeShell::after_next_webview(std::function<void(const std::string& label)> fn) {
  std::lock_guard lock(mutex_);
  after_webview_ = std::move(fn);
}
bool FakeShell::has_webview(const std::string& label) {
  answered("has_webview");
  std::lock_guard lock(mutex_);
  return webviews_.count(label) > 0;
}

#define FAKE_VIEW_OP(name, line, body)                  \
  record(line);                                         \
  if (auto r = check(name); !r) return fail(r.error()); \
  std::lock_guard lock(mutex_);                         \
  auto v = view(label);                                 \
  if (!v) return fail(v.error());                       \
  body

// Once bounds are set, placed_box stops treating the view as filling its window. Its place in the
// stacking order stays the same.
Posted FakeShell::set_webview_bounds(const std::string& label, ViewBounds b) {
  return apply([=, this]() -> Result<> {
    FAKE_VIEW_OP("set_webview_bounds",
                 fmt::format("set_webview_bounds {} {} {} {} {}", label, b.x, b.y, b.width, b.height), {
                   (*v)->bounds = b;
                   (*v)->boxed = true;
                   return {};
                 })
  });
}
Posted FakeShell::show_webview(const std::string& label, bool shown) {
  return apply([=, this]() -> Result<> {
    FAKE_VIEW_OP("show_webview", fmt::format("show_webview {} {}", label, shown), {
      (*v)->shown = shown;
      return {};
    })
  });
}
// Changes the address directly, without asking on_navigation; the navigation method below is what
// puts that question.
Posted FakeShell::navigate(const std::string& label, const std::string& url) {
  return apply([=, this]() -> Result<> {
    FAKE_VIEW_OP("navigate", fmt::format("navigate {} {}", label, url), {
      (*v)->url = url;
      return {};
    })
  });
}
Posted FakeShell::set_init_scripts(const std::string& label, const std::vector<std::string>& scripts) {
  return apply([=, this]() -> Result<> {
    FAKE_VIEW_OP("set_init_scripts", "set_init_scripts " + label, {
      (*v)->spec.init_scripts = scripts;
      return {};
    })
  });
}
// Not logged and not affected by fail_next, but an unknown label still fails.
Result<std::string> FakeShell::webview_url(const std::string& label) {
  answered("webview_url");
  std::lock_guard lock(mutex_);
  auto v = view(label);
  if (!v) return fail(v.error());
  return (*v)->url;
}
Posted FakeShell::set_muted(const std::string& label, bool muted) {
  return apply([=, this]() -> Result<> {
    FAKE_VIEW_OP("set_muted", fmt::format("set_muted {} {}", label, muted), {
      (*v)->muted = muted;
      return {};
    })
  });
}
Posted FakeShell::raise_webview(const std::string& label) {
  return apply([=, this]() -> Result<> {
    // The new stamp is higher than each z handed out before, so the view ends up on top, above
    // views without bounds as well, whose z is negative.
    FAKE_VIEW_OP("raise_webview", "raise_webview " + label, {
      (*v)->z = ++stamp_;
      return {};
    })
  });
}
Posted FakeShell::set_memory_level(const std::string& label, MemoryLevel level) {
  return apply([=, this]() -> Result<> {
    FAKE_VIEW_OP("set_memory_level",
                 fmt::format("set_memory_level {} {}", label, level == MemoryLevel::Low ? "low" : "normal"), {
                   (*v)->memory = level;
                   return {};
                 })
  });
}
// Moving a view to the window it is already in changes nothing, not even its stacking place. A
// real move assigns a new place from the bounds in the spec, not from later set_webview_bounds
// calls, and lets held events out if the new window is seen.
Result<> FakeShell::reparent_webview(const std::string& label, const std::string& win) {
  answered("reparent_webview");
  FAKE_VIEW_OP("reparent_webview", fmt::format("reparent_webview {} {}", label, win), {
    if (!windows_.count(win)) return fail(fmt::format("window not found: {}", win));
    if ((*v)->window == win) return {};
    (*v)->window = win;
    (*v)->z = stack_place((*v)->spec);
    release_held(win);
    return {};
  })
}
Posted FakeShell::close_webview(const std::string& label) {
  return apply([=, this]() -> Result<> {
    FAKE_VIEW_OP("close_webview", "close_webview " + label, {
      (void)v;
      webviews_.erase(label);
      return {};
    })
  });
}
#undef FAKE_VIEW_OP

// Views with bounds in their spec go on top, the others to the bottom. If stamp_ stands at 0,
// creating a bounded, an unbounded and a bounded view gives 1, -2 and 3; another unbounded one
// gets -4 and lies beneath them all. Callers hold mutex_.
int64_t FakeShell::stack_place(const WebViewSpec& spec) {
  ++stamp_;
  return spec.bounds ? stamp_ : -stamp_;
}

// Lists the window's views from lowest to highest, so the one raised last comes at the end.
std::vector<std::string> FakeShell::stacking(const std::string& win) {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<int64_t, std::string>> placed;
  for (auto& [label, v] : webviews_) {
    if (v.window == win) placed.emplace_back(v.z, label);
  }
  std::sort(placed.begin(), placed.end());
  std::vector<std::string> out;
  for (auto& [z, label] : placed) out.push_back(label);
  return out;
}

// Delivers text as a message from the page, together with the view's current address. The result
// tells whether a handler was there to take it, not what the handler made of it.
bool FakeShell::message(const std::string& label, const std::string& text) {
  std::function<void(const std::string&, const std::string&)> handler;
  std::string url;
  {
    std::lock_guard lock(mutex_);
    auto v = view(label);
    if (!v) return false;
    handler = (*v)->spec.on_message;
    url = (*v)->url;
  }
  if (handler) handler(text, url);
  return bool(handler);
}

// Only tells the handler: the view stays in webviews_ with its state unchanged.
bool FakeShell::end_page_process(const std::string& label) {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    auto v = view(label);
    if (!v) return false;
    handler = (*v)->spec.on_process_ended;
  }
  if (handler) handler();
  return bool(handler);
}

bool FakeShell::navigation(const std::string& label, const Navigation& asked) {
  std::function<bool(const Navigation&)> handler;
  {
    std::lock_guard lock(mutex_);
    auto v = view(label);
    if (!v) return false;
    handler = (*v)->spec.on_navigation;
  }
  // True lets the navigation go ahead, which is also the answer when the view has no handler; an
  // unknown view gets false. The view's url is not changed either way.
  return !handler || handler(asked);
}

std::vector<std::string> FakeShell::webview_labels() {
  answered("webview_labels");
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (auto& [k, v] : webviews_) out.push_back(k);
  return out;
}

// The world is only logged. The answer comes from the same function as for eval, and that function
// is not told the world.
void FakeShell::eval_in_world(const std::string& label, const std::string& world, const std::string& script,
                              std::function<void(Result<json>)> done) {
  if (!on_main_thread()) return post([=, this] { eval_in_world(label, world, script, done); });
  record(fmt::format("eval_in_world {} {} {}", label, world, script));
  answer_eval(label, script, std::move(done));
}

void FakeShell::eval(const std::string& label, const std::string& script, std::function<void(Result<json>)> done) {
  if (!on_main_thread()) return post([=, this] { eval(label, script, done); });
  record(fmt::format("eval {} {}", label, script));
  answer_eval(label, script, std::move(done));
}

// An unknown view fails before the answer function is asked; without such a function the result is
// JSON null. The function runs even when done is empty, so it still sees the script.
void FakeShell::answer_eval(const std::string& label, const std::string& script,
                            std::function<void(Result<json>)> done) {
  std::function<Result<json>(const std::string&, const std::string&)> answer;
  bool exists;
  {
    std::lock_guard lock(mutex_);
    answer = eval_answer_;
    exists = webviews_.count(label) > 0;
  }
  Result<json> result = !exists  ? Result<json>(fail(fmt::format("webview not found: {}", label)))
                        : answer ? answer(label, script)
                                 : Result<json>(json(nullptr));
  // Both callers have made sure this is the main thread, so post runs done before eval returns.
  if (done) post([done, result] { done(result); });
}

void FakeShell::cookies(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) {
  if (!on_main_thread()) return post([=, this] { cookies(url, done); });
  // The address is only logged: the whole jar is returned, not filtered by it.
  record("cookies " + url);
  std::vector<Cookie> jar;
  {
    std::lock_guard lock(mutex_);
    jar = cookie_jar;
  }
  if (done) post([done, jar] { done(jar); });
}
void FakeShell::delete_all_cookies(std::function<void()> done) {
  if (!on_main_thread()) return post([=, this] { delete_all_cookies(done); });
  record("delete_all_cookies");
  {
    std::lock_guard lock(mutex_);
    // Clearing the jar does not call the cookies-changed handler; change_cookies does that.
    cookie_jar.clear();
  }
  if (done) post(done);
}
void FakeShell::set_browser_options(const std::string& language, bool hardware_acceleration) {
  if (!on_main_thread()) return post([=, this] { set_browser_options(language, hardware_acceleration); });
  // Nothing is stored; the log line is the only effect.
  record(fmt::format("set_browser_options {} {}", language, hardware_acceleration));
}
void FakeShell::emit(const std::string& event, const json& payload) {
  if (!on_main_thread()) return post([=, this] { emit(event, payload); });
  record("emit " + event);
  std::lock_guard lock(mutex_);
  // Kept whether or not a page hears the event. The empty window name marks one sent to all
  // windows.
  emitted_.push_back({"", event, payload});
  send_to_pages(nullptr, event, payload);
}
void FakeShell::emit_to(const std::string& win, const std::string& event, const json& payload) {
  if (!on_main_thread()) return post([=, this] { emit_to(win, event, payload); });
  record(fmt::format("emit_to {} {}", win, event));
  std::lock_guard lock(mutex_);
  emitted_.push_back({win, event, payload});
  send_to_pages(&win, event, payload);
}

// Lists what the page has actually received; events still held for it are not included. An unknown
// label gives an empty list.
std::vector<HeldEvents::Event> FakeShell::heard(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto v = view(label);
  return v ? (*v)->heard : std::vector<HeldEvents::Event>{};
}

// True for a known window that is hidden or minimized and has no view other than own pages. A
// single view that is not own makes the window count as seen, and so does an unknown label.
// Callers hold mutex_.
bool FakeShell::unseen(const std::string& win) {
  auto w = window(win);
  if (!w || ((*w)->visible && !(*w)->minimized)) return false;
  for (const auto& [label, v] : webviews_) {
    if (v.window == win && !v.own) return false;
  }
  return true;
}

namespace {

// What waited for the page goes first, so the page hears events in order.
void hear_held(FakeShell::WebView& v) {
  for (auto& e : v.held.take()) {
    // If the view has moved to an address that is not own, the event is not recorded as heard.
    if (is_own_url(v.url)) v.heard.push_back(std::move(e));
  }
}

}  // namespace

// Callers hold mutex_. A null win means the pages of all windows.
void FakeShell::send_to_pages(const std::string* win, const std::string& event, const json& payload) {
  const bool may_wait = HeldEvents::may_wait(event);
  for (auto& [label, v] : webviews_) {
    if (!v.own || (win && v.window != *win)) continue;
    if (may_wait && unseen(v.window)) {
      v.held.hold(event, payload);
      continue;
    }
    // An event that may not wait reaches even an unseen page, and what was held goes ahead of it:
    // with X held and Y not able to wait, the page hears X, then Y.
    hear_held(v);
    if (is_own_url(v.url)) v.heard.emplace_back(event, payload);
  }
}

// To be called, with mutex_ held, wherever a change may have made a window seen. Views that are
// not own have nothing waiting, since send_to_pages skips them.
void FakeShell::release_held(const std::string& win) {
  if (unseen(win)) return;
  for (auto& [label, v] : webviews_) {
    if (v.window == win) hear_held(v);
  }
}

}  // namespace shell
