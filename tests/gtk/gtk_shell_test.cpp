// GtkShell in-process: windows, their events and focus, web views in their
// windows, script evaluation and the shared cookie store. The main thread
// runs the shell's loop; each test drives the shell from a worker thread, as
// the program's tasks do, so every call here also crosses threads (and a
// posted call only reports that it was queued).
#include "shell/gtk/gtk_shell.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "config/app_config.h"
#include "gtk/with_shell.h"
#include "platform/memory_pressure.h"
#include "platform/runtime.h"
#include "support/automation_client.h"
#include "support/http_server.h"
#include "support/page_server.h"

using namespace std::chrono_literals;
using shell::WindowEventKind;

namespace {

// The web views' profile goes to a folder of the test run, not the user's.
struct TestData {
  std::string root;
  TestData() {
    char pattern[] = "/tmp/vimble-gtk-shell-XXXXXX";
    root = mkdtemp(pattern) ? pattern : "/tmp";
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    // Each shell opens its automation channel here, for its counters.
    setenv("VIMBLE_AUTOMATION_SOCKET", socket().c_str(), 1);
  }
  std::string socket() const { return root + "/automation.sock"; }
  ~TestData() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
} test_data;

bool wait_until(const std::function<bool()>& fn) { return e2e::Program::wait_until(fn, 15s); }

// An answer of the running shell's automation channel: one request, one
// line back.
json automation(const std::string& op) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = test_data.socket();
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  std::string line;
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string request = json{{"id", 1}, {"op", op}}.dump() + "\n";
    if (::write(fd, request.data(), request.size()) == ssize_t(request.size())) {
      char c = 0;
      while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    }
  }
  if (fd >= 0) ::close(fd);
  json answer = json::parse(line, nullptr, false);
  return answer.is_object() && answer.value("ok", false) ? answer["value"] : json(nullptr);
}

// The shell's counters.
json shell_stats() { return automation("stats"); }

uint64_t navigations_refused() {
  json stats = shell_stats();
  EXPECT_TRUE(stats.is_object()) << "no automation channel";
  return stats.is_object() ? stats.value("navigations_refused", uint64_t{0}) : 0;
}

// Runs `fn` on the main thread and waits for it: afterwards, everything the
// main loop had already been handed (a close request, say) has been dealt with.
void on_main(
    shell::GtkShell& shell, std::function<void()> fn = [] {}) {
  rt::OneShot<bool> done;
  shell.post([fn, done] {
    fn();
    done.send(true);
  });
  EXPECT_TRUE(done.recv_for(10s));
}

using gtktest::with_shell;

// Window events as the handler saw them.
class Recorder {
 public:
  explicit Recorder(std::set<std::string> keep_open) : keep_open_(std::move(keep_open)) {}
  bool operator()(const shell::WindowEvent& e) {
    std::lock_guard lock(mutex_);
    seen_.emplace_back(e.label, e.kind);
    return e.kind == WindowEventKind::CloseRequested && keep_open_.count(e.label);
  }
  bool saw(const std::string& label, WindowEventKind kind) {
    std::lock_guard lock(mutex_);
    return std::find(seen_.begin(), seen_.end(), std::make_pair(label, kind)) != seen_.end();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    seen_.clear();
  }

 private:
  std::mutex mutex_;
  std::set<std::string> keep_open_;
  std::vector<std::pair<std::string, WindowEventKind>> seen_;
};

// What a user's click on the close button does: a delete request.
void request_close(shell::GtkShell& shell, const std::string& title) {
  shell.post([title] {
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next) {
      const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
      if (t && title == t) gtk_window_close(GTK_WINDOW(w->data));
    }
    g_list_free(all);
  });
}

Result<json> eval(shell::GtkShell& shell, const std::string& label, const std::string& script) {
  rt::OneShot<Result<json>> answer;
  shell.eval(label, script, [answer](Result<json> r) { answer.send(std::move(r)); });
  auto r = answer.recv_for(20s);
  return r ? std::move(*r) : Result<json>(fail("no answer"));
}

json eval_value(shell::GtkShell& shell, const std::string& label, const std::string& script) {
  auto r = eval(shell, label, script);
  EXPECT_TRUE(r) << script << ": " << r.error();
  return r ? *r : json("failed");
}

shell::WebViewSpec view(const std::string& label, const std::string& url,
                        std::optional<shell::ViewBounds> bounds = std::nullopt) {
  shell::WebViewSpec spec;
  spec.label = label;
  spec.url = url;
  spec.bounds = bounds;
  return spec;
}

shell::WindowSpec window(const std::string& label, bool focus = true) {
  shell::WindowSpec spec;
  spec.label = label;
  spec.title = "title-" + label;
  spec.inner_size = {400, 300};
  spec.min_inner_size = shell::Size{200, 150};
  spec.focus = focus;
  return spec;
}

}  // namespace

TEST(GtkShellWindows, FollowRequestsAndReportEvents) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  with_shell("windows", [](shell::GtkShell& shell) {
    auto events = std::make_shared<Recorder>(std::set<std::string>{"keep"});
    shell.set_window_event_handler([events](const shell::WindowEvent& e) { return (*events)(e); });

    ASSERT_TRUE(shell.create_window(window("a")));
    EXPECT_FALSE(shell.create_window(window("a")));  // labels are unique
    // Other tests may share the display and take the focus at any moment,
    // so focus is read from the events this window got.
    EXPECT_TRUE(wait_until([&] { return events->saw("a", WindowEventKind::Focused); }));
    EXPECT_EQ(shell.inner_size("a"), (shell::Size{400, 300}));
    EXPECT_EQ(shell.is_visible("nope").error(), "window not found: nope");

    // Shown without activation, a window leaves the focus where it was. A
    // focus wrongly given at its showing would come before the focus of a
    // window that asks for it afterwards: that one's arrival is the marker.
    int markers = 0;
    auto focus_moves_on = [&] {
      std::string label = "marker" + std::to_string(++markers);
      ASSERT_TRUE(shell.create_window(window(label)));
      ASSERT_TRUE(wait_until([&] { return events->saw(label, WindowEventKind::Focused); }));
      ASSERT_TRUE(shell.close_window(label).was_queued());
      ASSERT_TRUE(wait_until([&] { return events->saw(label, WindowEventKind::Destroyed); }));
    };
    ASSERT_TRUE(shell.create_window(window("b", false)));
    ASSERT_TRUE(wait_until([&] { return shell.is_visible("b").value_or(false); }));
    focus_moves_on();
    EXPECT_EQ(shell.is_focused("b"), false);
    ASSERT_TRUE(shell.hide_window("b").was_queued());
    ASSERT_TRUE(wait_until([&] { return shell.is_visible("b") == false; }));
    ASSERT_TRUE(shell.show_window("b", false).was_queued());
    ASSERT_TRUE(wait_until([&] { return shell.is_visible("b").value_or(false); }));
    focus_moves_on();
    EXPECT_EQ(shell.is_focused("b"), false);
    EXPECT_FALSE(events->saw("b", WindowEventKind::Focused));
    // With activation it takes the focus.
    ASSERT_TRUE(shell.show_window("b", true).was_queued());
    EXPECT_TRUE(wait_until([&] { return events->saw("b", WindowEventKind::Focused); }));

    // Sizes and places, in physical pixels; the minimum holds.
    ASSERT_TRUE(shell.set_inner_size("a", {500, 350}).was_queued());
    EXPECT_TRUE(wait_until([&] { return shell.inner_size("a") == shell::Size{500, 350}; }));
    EXPECT_TRUE(wait_until([&] { return events->saw("a", WindowEventKind::Resized); }));
    ASSERT_TRUE(shell.set_outer_position("a", {120, 80}).was_queued());
    EXPECT_TRUE(wait_until([&] { return shell.outer_position("a") == shell::Point{120, 80}; }));
    EXPECT_TRUE(wait_until([&] { return events->saw("a", WindowEventKind::Moved); }));
    ASSERT_TRUE(shell.set_inner_size("a", {100, 100}).was_queued());
    // The smallest size the window takes is its minimum, never the request.
    EXPECT_TRUE(wait_until([&] { return shell.inner_size("a") != shell::Size{500, 350}; }));
    auto clamped = shell.inner_size("a");
    ASSERT_TRUE(clamped);
    EXPECT_GE(clamped->width, 200);
    EXPECT_GE(clamped->height, 150);

    auto monitors = shell.monitors();
    ASSERT_TRUE(monitors);
    ASSERT_FALSE(monitors->empty());
    EXPECT_GT((*monitors)[0].size.width, 0);
    EXPECT_GT((*monitors)[0].work_size.height, 0);
    auto current = shell.current_monitor("a");
    ASSERT_TRUE(current);
    EXPECT_NE(std::find(monitors->begin(), monitors->end(), *current), monitors->end());

    // A close request: the handler's true keeps the window, false lets it go.
    ASSERT_TRUE(shell.create_window(window("keep")));
    ASSERT_TRUE(wait_until([&] { return shell.is_visible("keep").value_or(false); }));
    request_close(shell, "title-keep");
    ASSERT_TRUE(wait_until([&] { return events->saw("keep", WindowEventKind::CloseRequested); }));
    on_main(shell);  // a window let go would be gone by now
    EXPECT_TRUE(shell.has_window("keep"));
    EXPECT_FALSE(events->saw("keep", WindowEventKind::Destroyed));
    request_close(shell, "title-b");
    EXPECT_TRUE(wait_until([&] { return events->saw("b", WindowEventKind::Destroyed); }));
    EXPECT_TRUE(events->saw("b", WindowEventKind::CloseRequested));
    EXPECT_FALSE(shell.has_window("b"));

    // A window with a handler of its own gets its events there, the shell's
    // handler none of them; its end reaches it too.
    auto own = std::make_shared<Recorder>(std::set<std::string>{"own"});
    shell::WindowSpec own_spec = window("own");
    own_spec.on_event = [own](const shell::WindowEvent& e) { return (*own)(e); };
    ASSERT_TRUE(shell.create_window(own_spec));
    ASSERT_TRUE(wait_until([&] { return shell.is_visible("own").value_or(false); }));
    request_close(shell, "title-own");
    ASSERT_TRUE(wait_until([&] { return own->saw("own", WindowEventKind::CloseRequested); }));
    on_main(shell);
    EXPECT_TRUE(shell.has_window("own"));  // kept by its own handler
    ASSERT_TRUE(shell.close_window("own").was_queued());
    EXPECT_TRUE(wait_until([&] { return own->saw("own", WindowEventKind::Destroyed); }));
    EXPECT_FALSE(events->saw("own", WindowEventKind::CloseRequested));
    EXPECT_FALSE(events->saw("own", WindowEventKind::Destroyed));

    // A close by the program is no request: the window just goes.
    events->clear();
    ASSERT_TRUE(shell.close_window("a").was_queued());
    EXPECT_TRUE(wait_until([&] { return events->saw("a", WindowEventKind::Destroyed); }));
    EXPECT_FALSE(events->saw("a", WindowEventKind::CloseRequested));
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"keep"});
  });
}

TEST(GtkShellWebViews, SitInTheirWindowsAndAnswerScripts) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  with_shell("webviews", [](shell::GtkShell& shell) {
    ASSERT_TRUE(shell.create_window(window("w")));
    ASSERT_TRUE(shell.create_window(window("w2", false)));
    ASSERT_TRUE(shell.create_webview("w", view("fill", "about:blank")));
    auto placed = view("placed", "about:blank", shell::ViewBounds{10, 20, 120, 60});
    ASSERT_TRUE(shell.create_webview("w", placed));
    EXPECT_FALSE(shell.create_webview("w", placed));  // labels are unique
    EXPECT_FALSE(shell.create_webview("nowhere", view("x", "about:blank")));

    auto viewport = [&](const std::string& label) {
      return eval_value(shell, label, "[window.innerWidth, window.innerHeight]");
    };
    // A view without bounds fills its window and follows its size; a placed
    // view keeps its own size.
    EXPECT_TRUE(wait_until([&] { return viewport("fill") == json::array({400, 300}); })) << viewport("fill");
    EXPECT_TRUE(wait_until([&] { return viewport("placed") == json::array({120, 60}); })) << viewport("placed");
    ASSERT_TRUE(shell.set_inner_size("w", {640, 480}).was_queued());
    EXPECT_TRUE(wait_until([&] { return viewport("fill") == json::array({640, 480}); })) << viewport("fill");
    EXPECT_EQ(viewport("placed"), json::array({120, 60}));
    ASSERT_TRUE(shell.set_webview_bounds("placed", {0, 0, 200, 100}).was_queued());
    EXPECT_TRUE(wait_until([&] { return viewport("placed") == json::array({200, 100}); })) << viewport("placed");

    // Scripts: one expression (a promise is awaited), several statements,
    // failures.
    EXPECT_EQ(eval_value(shell, "fill", "1 + 1"), 2);
    EXPECT_EQ(eval_value(shell, "fill", "new Promise((ok) => setTimeout(() => ok({a: [1, 'x']}), 10))"),
              (json{{"a", {1, "x"}}}));
    EXPECT_EQ(eval_value(shell, "fill", "const k = 3; k * 2"), 6);
    EXPECT_EQ(eval_value(shell, "fill", "undefined"), nullptr);
    EXPECT_FALSE(eval(shell, "fill", "(() => { throw new Error('boom'); })()"));
    EXPECT_FALSE(eval(shell, "fill", "Promise.reject(new Error('boom'))"));
    EXPECT_EQ(eval(shell, "nope", "1").error(), "webview not found: nope");

    // Hiding, moving to another window and closing keep or end the page.
    ASSERT_TRUE(eval(shell, "placed", "window.kept = 'yes'; true"));
    ASSERT_TRUE(shell.show_webview("placed", false).was_queued());
    EXPECT_TRUE(wait_until([&] { return eval_value(shell, "placed", "document.visibilityState") == "hidden"; }));
    ASSERT_TRUE(shell.show_webview("placed", true).was_queued());
    ASSERT_TRUE(shell.reparent_webview("placed", "w2"));
    EXPECT_EQ(eval_value(shell, "placed", "window.kept"), "yes");
    EXPECT_TRUE(wait_until([&] { return viewport("placed") == json::array({200, 100}); })) << viewport("placed");
    EXPECT_TRUE(shell.set_muted("placed", true).was_queued());
    EXPECT_TRUE(shell.set_memory_level("placed", shell::MemoryLevel::Low).was_queued());
    ASSERT_TRUE(shell.close_webview("placed").was_queued());
    EXPECT_TRUE(wait_until([&] { return !shell.has_webview("placed"); }));
    EXPECT_EQ(shell.webview_labels(), std::vector<std::string>{"fill"});
    // Closing a window takes its web views with it.
    ASSERT_TRUE(shell.close_window("w").was_queued());
    EXPECT_TRUE(wait_until([&] { return shell.webview_labels().empty(); }));
  });
}

// The dialogs open now: title, text and button labels; `answer` (a button
// label) is pressed in each.
struct SeenDialog {
  std::string title, text;
  std::vector<std::string> buttons;
};
std::vector<SeenDialog> answer_dialogs(shell::GtkShell& shell, const std::string& answer) {
  rt::OneShot<std::vector<SeenDialog>> result;
  shell.post([result, answer] {
    std::vector<SeenDialog> seen;
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next) {
      if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
      SeenDialog d;
      const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
      d.title = title ? title : "";
      gchar* text = nullptr;
      g_object_get(w->data, "text", &text, nullptr);
      d.text = text ? text : "";
      g_free(text);
      GtkWidget* pressed = nullptr;
      for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
        GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(w->data), response);
        const char* label = b ? gtk_button_get_label(GTK_BUTTON(b)) : nullptr;
        if (!label) continue;
        d.buttons.push_back(label);
        if (answer == label) pressed = b;
      }
      if (pressed) gtk_button_clicked(GTK_BUTTON(pressed));
      seen.push_back(std::move(d));
    }
    g_list_free(all);
    result.send(std::move(seen));
  });
  auto r = result.recv_for(10s);
  return r ? *r : std::vector<SeenDialog>{};
}

TEST(GtkShellWebViews, OwnPagesAskInTheProgramsOwnDialog) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  with_shell("dialogs", [](shell::GtkShell& shell) {
    auto spec = window("w");
    spec.title = "Vimble";
    ASSERT_TRUE(shell.create_window(spec));
    ASSERT_TRUE(shell.create_webview("w", view("own", shell::own_page_url("popup.html"))));
    ASSERT_TRUE(wait_until([&] { return eval_value(shell, "own", "document.readyState") == "complete"; }));

    struct Case {
      std::string language, press;
      json answer;
      std::vector<std::string> buttons;
    };
    const Case cases[] = {
        {"fi", "OK", true, {"Peruuta", "OK"}},
        {"fi", "Peruuta", false, {"Peruuta", "OK"}},
        {"en", "Cancel", false, {"Cancel", "OK"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.language + " " + c.press);
      shell.set_browser_options(c.language, true);
      // confirm() holds the page until the dialog answers: ask from a timer.
      ASSERT_TRUE(
          eval(shell, "own", "window.answer = null; setTimeout(() => { window.answer = confirm('Quit?'); }); true"));
      std::vector<SeenDialog> seen;
      ASSERT_TRUE(wait_until([&] { return !(seen = answer_dialogs(shell, c.press)).empty(); }));
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].title, "Vimble");
      EXPECT_EQ(seen[0].text, "Quit?");
      EXPECT_EQ(seen[0].buttons, c.buttons);
      EXPECT_TRUE(wait_until([&] { return eval_value(shell, "own", "window.answer") == c.answer; }));
    }
    // An alert has the one button.
    ASSERT_TRUE(
        eval(shell, "own", "window.done = false; setTimeout(() => { alert('Saved'); window.done = true; }); true"));
    std::vector<SeenDialog> seen;
    ASSERT_TRUE(wait_until([&] { return !(seen = answer_dialogs(shell, "OK")).empty(); }));
    EXPECT_EQ(seen[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(wait_until([&] { return eval_value(shell, "own", "window.done") == true; }));
    // Closing the window with a question open answers it and leaves nothing behind.
    ASSERT_TRUE(eval(shell, "own", "setTimeout(() => confirm('Still there?')); true"));
    ASSERT_TRUE(wait_until([&] {
      rt::OneShot<bool> open;
      shell.post([open] {
        bool any = false;
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w; w = w->next) any = any || GTK_IS_MESSAGE_DIALOG(w->data);
        g_list_free(all);
        open.send(any);
      });
      auto r = open.recv_for(5s);
      return r && *r;
    }));
    ASSERT_TRUE(shell.close_window("w").was_queued());
    EXPECT_TRUE(wait_until([&] { return answer_dialogs(shell, "").empty(); }));
  });
}

TEST(GtkShellProfile, CookiesAreSharedReadAndCleared) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  e2e::PageServer server("<!doctype html><title>cookies</title>", {"probe=42; Path=/"});
  with_shell("cookies", [&](shell::GtkShell& shell) {
    ASSERT_TRUE(shell.create_window(window("w")));
    ASSERT_TRUE(shell.create_webview("w", view("page", server.url())));
    ASSERT_TRUE(wait_until([&] { return eval(shell, "page", "document.title") == json("cookies"); }));
    auto read = [&] {
      rt::OneShot<Result<std::vector<shell::Cookie>>> answer;
      shell.cookies(server.url(), [answer](auto r) { answer.send(std::move(r)); });
      auto r = answer.recv_for(10s);
      return r ? std::move(*r) : Result<std::vector<shell::Cookie>>(fail("no answer"));
    };
    auto cookies = read();
    ASSERT_TRUE(cookies) << cookies.error();
    ASSERT_EQ(cookies->size(), 1u);
    EXPECT_EQ((*cookies)[0].name, "probe");
    EXPECT_EQ((*cookies)[0].value, "42");
    EXPECT_EQ((*cookies)[0].path, "/");
    // A second view shares the profile.
    ASSERT_TRUE(shell.create_webview("w", view("other", server.url("/x"))));
    EXPECT_TRUE(wait_until([&] { return eval(shell, "other", "document.cookie") == json("probe=42"); }));

    rt::OneShot<bool> cleared;
    shell.delete_all_cookies([cleared] { cleared.send(true); });
    ASSERT_TRUE(cleared.recv_for(10s));
    cookies = read();
    ASSERT_TRUE(cookies) << cookies.error();
    EXPECT_TRUE(cookies->empty());
  });
}

// The threads of this process by name.
std::set<std::string> thread_names() {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    out.insert(name);
  }
  return out;
}

// Where the kernel reports memory pressure, the engine's memory monitor, a
// thread that reads the system's memory figures every few seconds, never
// starts, and the pages still load.
TEST(GtkShellProfile, NoMemoryPollingWhereTheKernelReportsPressure) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  if (!platform::MemoryPressureWatch::start([] {})) GTEST_SKIP() << "the kernel reports no memory pressure here";
  e2e::PageServer server("<!doctype html><title>quiet</title>");
  with_shell("memory", [&](shell::GtkShell& shell) {
    ASSERT_TRUE(shell.create_window(window("w")));
    ASSERT_TRUE(shell.create_webview("w", view("page", server.url())));
    ASSERT_TRUE(wait_until([&] { return eval(shell, "page", "document.title") == json("quiet"); }));
    auto names = thread_names();
    EXPECT_FALSE(names.count("PressureMonitor") || names.count("MemoryPressureM")) << "the engine polls memory";
  });
}

// Thousands of calls from an own page, each answered with a few kilobytes,
// half of them from worker threads, and thousands of events back: every
// answer and every event reaches the page and the process lives on. Reply
// values made in a script engine instance of their own used to corrupt the
// heap within a few hundred kilobytes of answers.
TEST(GtkShellBridge, ThousandsOfAnswersAndEventsReachThePage) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  with_shell("bridge", [](shell::GtkShell& shell) {
    const std::string text(5000, 'v');
    shell.set_invoke_handler([&text](shell::Invocation call) {
      if (call.command != "echo") return false;
      json answer = {{"n", call.args.value("n", -1)}, {"text", text}};
      if (call.args.value("n", 0) % 2 == 0) {
        call.responder->resolve(std::move(answer));
      } else {
        std::thread([responder = call.responder, answer = std::move(answer)] { responder->resolve(answer); }).detach();
      }
      return true;
    });
    ASSERT_TRUE(shell.create_window(window("w")));
    ASSERT_TRUE(shell.create_webview("w", view("own", shell::own_page_url("popup.html"))));
    ASSERT_TRUE(wait_until([&] { return eval_value(shell, "own", "typeof window.vimble") == "object"; }));

    constexpr int kCalls = 4000;
    ASSERT_TRUE(eval(shell, "own",
                     "window.load = {done: 0, bytes: 0, failed: null};"
                     "(async () => {"
                     "  try {"
                     "    for (let n = 0; n < " +
                         std::to_string(kCalls) +
                         "; n++) {"
                         "      const a = await vimble.invoke('echo', {n});"
                         "      if (a.n !== n) throw new Error('answer ' + a.n + ' to call ' + n);"
                         "      load.bytes += a.text.length; load.done++;"
                         "    }"
                         "  } catch (e) { load.failed = String(e); }"
                         "})();"
                         "true"));
    auto ended = [&] {
      return eval_value(shell, "own", "load.done === " + std::to_string(kCalls) + " || load.failed !== null");
    };
    ASSERT_TRUE(e2e::Program::wait_until([&] { return ended() == true; }, 300s));
    json load = eval_value(shell, "own", "load");
    EXPECT_EQ(load["failed"], nullptr);
    EXPECT_EQ(load["bytes"], int64_t(kCalls) * int64_t(text.size()));

    constexpr int kEvents = 4000;
    ASSERT_TRUE(
        eval(shell, "own",
             "window.heard = {count: 0, sum: 0};"
             "vimble.listen('load', (e) => { heard.count++; heard.sum += e.payload.n + e.payload.text.length; });"
             "true"));
    int64_t sum = 0;
    for (int n = 0; n < kEvents; n++) {
      shell.emit("load", {{"n", n}, {"text", text}});
      sum += n + int64_t(text.size());
    }
    auto all_heard = [&] { return eval_value(shell, "own", "heard.count === " + std::to_string(kEvents)); };
    ASSERT_TRUE(e2e::Program::wait_until([&] { return all_heard() == true; }, 300s));
    EXPECT_EQ(eval_value(shell, "own", "heard.sum"), sum);
  });
}

// An answer that comes long after its call, when the page has been quiet for
// longer than the engine keeps its own script context alive (10 s): a large
// answer still arrives whole, round after round, and the process lives on.
TEST(GtkShellBridge, LateAnswersAfterAQuietSpellReachThePage) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  constexpr auto kQuiet = 12s;  // past the engine's idle release of its context
  with_shell("late", [&](shell::GtkShell& shell) {
    const std::string text(900 * 1024, 'v');
    std::mutex mutex;
    std::shared_ptr<shell::Responder> held;
    shell.set_invoke_handler([&](shell::Invocation call) {
      if (call.command != "slow") return false;
      std::lock_guard lock(mutex);
      held = call.responder;
      return true;
    });
    auto take = [&] {
      std::lock_guard lock(mutex);
      return std::exchange(held, nullptr);
    };
    ASSERT_TRUE(shell.create_window(window("w")));
    ASSERT_TRUE(shell.create_webview("w", view("own", shell::own_page_url("popup.html"))));
    ASSERT_TRUE(wait_until([&] { return eval_value(shell, "own", "typeof window.vimble") == "object"; }));
    for (int round = 0; round < 2; round++) {
      ASSERT_TRUE(eval(shell, "own",
                       "window.late = null;"
                       "vimble.invoke('slow', {}).then((a) => { late = a.text.length; }, (e) => { late = String(e); });"
                       "true"));
      std::shared_ptr<shell::Responder> responder;
      ASSERT_TRUE(wait_until([&] { return (responder = take()) != nullptr; }));
      std::this_thread::sleep_for(kQuiet);
      responder->resolve({{"text", text}});
      ASSERT_TRUE(wait_until([&] { return eval_value(shell, "own", "late") == json(text.size()); }))
          << eval_value(shell, "own", "late");
    }
  });
}

namespace {

// The web views inside the window titled `title` (main thread).
void collect_views(GtkWidget* widget, std::vector<WebKitWebView*>& out) {
  if (WEBKIT_IS_WEB_VIEW(widget)) out.push_back(WEBKIT_WEB_VIEW(widget));
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) collect_views(GTK_WIDGET(c->data), out);
    g_list_free(children);
  }
}

// Runs `fn` on the main thread for each web view of the window titled `title`.
void for_views(shell::GtkShell& shell, const std::string& title, std::function<void(WebKitWebView*)> fn) {
  on_main(shell, [title, fn] {
    GList* all = gtk_window_list_toplevels();
    std::vector<WebKitWebView*> views;
    for (GList* w = all; w; w = w->next) {
      const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
      if (t && title == t) collect_views(GTK_WIDGET(w->data), views);
    }
    g_list_free(all);
    for (WebKitWebView* v : views) fn(v);
  });
}

// Takes the shell's navigation rules off (or puts them back on) every web
// view of the window: how a test puts an own view on a foreign address,
// which the rules never let a page do.
void set_navigation_rules(shell::GtkShell& shell, const std::string& title, bool on) {
  for_views(shell, title, [on](WebKitWebView* v) {
    guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    gulong handler = g_signal_handler_find(v, G_SIGNAL_MATCH_ID, signal, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(handler, 0u);
    if (on) {
      g_signal_handler_unblock(v, handler);
    } else {
      g_signal_handler_block(v, handler);
    }
  });
}

// Has the engine load `to` in the views of the window now showing `from`,
// past the shell's own checks of navigate(): only the navigation rules stand
// in the way, as for a redirect.
void load_past_the_shell(shell::GtkShell& shell, const std::string& title, const std::string& from,
                         const std::string& to) {
  for_views(shell, title, [from, to](WebKitWebView* v) {
    const char* uri = webkit_web_view_get_uri(v);
    if (uri && from == uri) webkit_web_view_load_uri(v, to.c_str());
  });
}

// A raw bridge message from a view's page; gives the parsed reply.
json bridge_call(shell::GtkShell& shell, const std::string& label, const std::string& command) {
  return eval_value(shell, label,
                    "window.webkit.messageHandlers.vimble.postMessage(JSON.stringify({cmd: '" + command +
                        "', args: {}})).then((reply) => JSON.parse(reply))");
}

}  // namespace

TEST(GtkShellBridge, OnlyOwnPagesOnTheOwnAddressCallAndNoPageLeavesItsSide) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
#ifndef VIMBLE_AUTOMATION
  GTEST_SKIP() << "built without the automation channel";
#endif
  e2e::PageServer server("<!doctype html><title>elsewhere</title>");
  with_shell("bridge", [&](shell::GtkShell& shell) {
    std::mutex mutex;
    std::vector<std::string> calls;
    shell.set_invoke_handler([&](shell::Invocation call) {
      {
        std::lock_guard lock(mutex);
        calls.push_back(call.command);
      }
      call.responder->resolve(json("done"));
      return true;
    });
    // The page's own calls at its start do not count here.
    auto probes = [&] {
      std::lock_guard lock(mutex);
      return std::count(calls.begin(), calls.end(), "probe");
    };
    ASSERT_TRUE(shell.create_window(window("w")));
    ASSERT_TRUE(shell.create_webview("w", view("own", shell::own_page_url("popup.html"))));
    ASSERT_TRUE(shell.create_webview("w", view("web", server.url(), shell::ViewBounds{0, 0, 100, 100})));
    ASSERT_TRUE(wait_until([&] { return eval_value(shell, "own", "document.readyState") == "complete"; }));
    ASSERT_TRUE(wait_until([&] { return eval_value(shell, "web", "document.title") == "elsewhere"; }));
    EXPECT_EQ(bridge_call(shell, "own", "probe"), (json{{"ok", true}, {"value", "done"}}));
    EXPECT_EQ(probes(), 1);

    // The own view may not go to a foreign address, nor the foreign view to
    // the own scheme (the engine already stops a page's own attempt, so the
    // engine is asked directly); each refusal is counted, and the pages stay.
    uint64_t refused = navigations_refused();
    ASSERT_TRUE(eval(shell, "own", "location.href = '" + server.url() + "'; true"));
    EXPECT_TRUE(wait_until([&] { return navigations_refused() == refused + 1; }));
    load_past_the_shell(shell, "title-w", server.url(), shell::own_page_url("index.html"));
    EXPECT_TRUE(wait_until([&] { return navigations_refused() == refused + 2; }));
    EXPECT_EQ(shell.webview_url("own"), shell::own_page_url("popup.html"));
    EXPECT_EQ(shell.webview_url("web"), server.url());
    EXPECT_EQ(eval_value(shell, "own", "document.readyState"), "complete");
    EXPECT_EQ(eval_value(shell, "web", "document.title"), "elsewhere");

    // An own view on a foreign address (the rules taken off to get it there)
    // still has the bridge's handler, but its calls are refused unseen.
    set_navigation_rules(shell, "title-w", false);
    ASSERT_TRUE(eval(shell, "own", "location.href = '" + server.url() + "'; true"));
    ASSERT_TRUE(wait_until([&] { return eval(shell, "own", "document.title") == json("elsewhere"); }));
    set_navigation_rules(shell, "title-w", true);
    EXPECT_EQ(bridge_call(shell, "own", "probe"), (json{{"ok", false}, {"error", "Not allowed"}}));
    EXPECT_EQ(probes(), 1);
  });
}

namespace {

testsupport::Reply html(std::string body) { return testsupport::Reply::text(200, std::move(body), "text/html"); }

// Messages a view's handler got, with the address it was given.
class Inbox {
 public:
  void add(const std::string& text, const std::string& url) {
    std::lock_guard lock(mutex_);
    got_.emplace_back(text, url);
  }
  bool has(const std::string& text) {
    std::lock_guard lock(mutex_);
    return std::any_of(got_.begin(), got_.end(), [&](const auto& m) { return m.first == text; });
  }
  std::vector<std::pair<std::string, std::string>> all() {
    std::lock_guard lock(mutex_);
    return got_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> got_;
};

// The view's own script, in its private world: it greets, passes on what the
// page and its frame say they tried (those reports are the markers that any
// forged message, sent earlier, would have arrived by now), and tries a
// message over the size limit.
constexpr const char* kWorldScript = R"JS(
(() => {
  const post = (text) => window.webkit.messageHandlers.webmsg.postMessage(text);
  post('hello ' + location.href);
  document.addEventListener('page-tried', () => {
    post('x'.repeat(1048577));
    post('page tried: ' + document.documentElement.dataset.forged);
  });
  window.addEventListener('message', (e) => {
    if (typeof e.data === 'string' && e.data.startsWith('frame tried')) post(e.data);
  });
})();
)JS";

// What a page or frame of the service could try: post over the channel.
constexpr const char* kForge = R"JS(
  let forged = 'refused';
  try { window.webkit.messageHandlers.webmsg.postMessage('forged from ' + location.href); forged = 'sent'; } catch (e) {}
)JS";

}  // namespace

TEST(GtkShellWebViews, OnlyTheViewsPrivateWorldSendsMessages) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  testsupport::HttpServer frames;  // another origin
  frames.route("GET", "/frame", [](const auto&) {
    return html(std::string("<!doctype html><script>") + kForge +
                "parent.postMessage('frame tried: ' + forged + ', init ran ' + (window.initRuns || 0), '*');"
                "</script>");
  });
  ASSERT_TRUE(frames.start());
  testsupport::HttpServer site;
  std::string frame_url = frames.base_url() + "/frame";
  site.route("GET", "/page", [frame_url](const auto&) {
    return html(std::string("<!doctype html><title>page</title><script>") + kForge +
                "document.documentElement.dataset.forged = forged;"
                "document.dispatchEvent(new Event('page-tried'));</script>"
                "<iframe src='" +
                frame_url + "'></iframe>");
  });
  ASSERT_TRUE(site.start());
  std::string page = site.base_url() + "/page";

  with_shell("world", [&](shell::GtkShell& shell) {
    auto inbox = std::make_shared<Inbox>();
    auto spec = view("web", page, shell::ViewBounds{0, 0, 300, 200});
    spec.world = "private";
    spec.world_scripts = {kWorldScript};
    spec.init_scripts = {"window.initRuns = (window.initRuns || 0) + 1;"};
    spec.on_message = [inbox](const std::string& text, const std::string& url) { inbox->add(text, url); };
    ASSERT_TRUE(shell.create_window(window("w")));
    ASSERT_TRUE(shell.create_webview("w", spec));

    ASSERT_TRUE(wait_until([&] { return inbox->has("page tried: refused"); })) << inbox->all().size();
    ASSERT_TRUE(wait_until([&] { return inbox->has("frame tried: refused, init ran 0"); })) << inbox->all().size();
    std::vector<std::pair<std::string, std::string>> expected = {
        {"hello " + page, page}, {"page tried: refused", page}, {"frame tried: refused, init ran 0", page}};
    auto got = inbox->all();
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);  // nothing forged, nothing over the limit, the world script once
    EXPECT_EQ(eval_value(shell, "web", "window.initRuns"), 1);

    // A new document runs both scripts again, once.
    ASSERT_TRUE(shell.navigate("web", page + "?again").was_queued());
    ASSERT_TRUE(wait_until([&] { return inbox->has("hello " + page + "?again"); }));
    ASSERT_TRUE(wait_until([&] { return inbox->all().size() == 6; })) << inbox->all().size();
    EXPECT_EQ(eval_value(shell, "web", "window.initRuns"), 1);
  });
}

// A C string ends at a NUL: a message holding one would reach the program
// shortened, with another meaning. The bridge refuses it with a text, a
// view's own channel drops it, and both go on with the next message.
TEST(GtkShellWebViews, AMessageWithANulInsideIsRefusedWhole) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
#ifndef VIMBLE_AUTOMATION
  GTEST_SKIP() << "built without the automation channel";
#endif
  testsupport::HttpServer site;
  site.route("GET", "/page", [](const auto&) { return html("<!doctype html><title>page</title>"); });
  ASSERT_TRUE(site.start());
  with_shell("nul", [&](shell::GtkShell& shell) {
    std::mutex mutex;
    std::vector<std::string> calls;
    shell.set_invoke_handler([&](shell::Invocation call) {
      {
        std::lock_guard lock(mutex);
        calls.push_back(call.command);
      }
      call.responder->resolve(json("done"));
      return true;
    });
    auto inbox = std::make_shared<Inbox>();
    auto web = view("web", site.base_url() + "/page", shell::ViewBounds{0, 0, 300, 200});
    web.world = "private";
    web.world_scripts = {R"JS(
      window.webkit.messageHandlers.webmsg.postMessage('vimble:open:https://www.twitch.tv/x\u0000.evil.example/');
      window.webkit.messageHandlers.webmsg.postMessage('after');
    )JS"};
    web.on_message = [inbox](const std::string& text, const std::string& url) { inbox->add(text, url); };
    ASSERT_TRUE(shell.create_window(window("w")));
    ASSERT_TRUE(shell.create_webview("w", view("own", shell::own_page_url("popup.html"))));
    ASSERT_TRUE(shell.create_webview("w", web));

    ASSERT_TRUE(wait_until([&] { return inbox->has("after"); }));
    EXPECT_EQ(inbox->all().size(), 1u) << inbox->all().front().first;

    ASSERT_TRUE(wait_until([&] { return eval_value(shell, "own", "document.readyState") == "complete"; }));
    auto raw_call = [&](const std::string& text_js) {
      return eval_value(
          shell, "own",
          "window.webkit.messageHandlers.vimble.postMessage(" + text_js + ").then((reply) => JSON.parse(reply))");
    };
    EXPECT_EQ(raw_call(R"('{"cmd": "probe", "args": {}}\u0000{"cmd": "other"}')"),
              (json{{"ok", false}, {"error", "Malformed command message: a NUL character"}}));
    EXPECT_EQ(raw_call(R"('{"cmd": "probe", "args": {}}')"), (json{{"ok", true}, {"value", "done"}}));
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "probe"), 1);
  });
}

TEST(GtkShellWebViews, TheMainFramesResponseIsAskedAndCanStopARedirect) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  testsupport::HttpServer other;
  other.route("GET", "/elsewhere", [](const auto&) { return html("<!doctype html><title>elsewhere</title>"); });
  other.route("GET", "/framed", [](const auto&) { return html("<!doctype html><title>framed</title>"); });
  ASSERT_TRUE(other.start());
  testsupport::HttpServer site;
  std::string elsewhere = other.base_url() + "/elsewhere", framed = other.base_url() + "/framed";
  site.route("GET", "/start", [framed](const auto&) {
    return html(
        "<!doctype html><title>start</title><iframe src='" + framed + "' onload='window.framed = true'></iframe>");
  });
  site.route("GET", "/hop", [elsewhere](const auto&) {
    auto reply = testsupport::Reply::empty(302);
    reply.headers.emplace_back("Location", elsewhere);
    return reply;
  });
  ASSERT_TRUE(site.start());

  with_shell("response", [&](shell::GtkShell& shell) {
    std::mutex mutex;
    std::vector<std::pair<shell::Navigation::Stage, std::string>> asked;
    auto saw = [&](shell::Navigation::Stage stage, const std::string& url) {
      std::lock_guard lock(mutex);
      return std::find(asked.begin(), asked.end(), std::make_pair(stage, url)) != asked.end();
    };
    auto spec = view("web", site.base_url() + "/start", shell::ViewBounds{0, 0, 300, 200});
    // The other host is refused only where the main frame would show it.
    spec.on_navigation = [&](const shell::Navigation& n) {
      std::lock_guard lock(mutex);
      asked.emplace_back(n.stage, n.url);
      return !(n.stage == shell::Navigation::Stage::MainFrameResponse && n.url.starts_with(other.base_url()));
    };
    ASSERT_TRUE(shell.create_window(window("w")));
    ASSERT_TRUE(shell.create_webview("w", spec));
    ASSERT_TRUE(wait_until([&] { return eval_value(shell, "web", "window.framed === true") == true; }));
    EXPECT_TRUE(saw(shell::Navigation::Stage::MainFrameResponse, site.base_url() + "/start"));
    // A frame's response is not the main frame's.
    EXPECT_TRUE(saw(shell::Navigation::Stage::Action, framed));
    EXPECT_FALSE(saw(shell::Navigation::Stage::MainFrameResponse, framed));

    ASSERT_TRUE(eval(shell, "web", "location.href = '" + site.base_url() + "/hop'; true"));
    ASSERT_TRUE(wait_until([&] { return saw(shell::Navigation::Stage::MainFrameResponse, elsewhere); }));
    EXPECT_TRUE(wait_until([&] { return shell.webview_url("web") == site.base_url() + "/start"; }))
        << shell.webview_url("web").value_or("?");
    EXPECT_EQ(eval_value(shell, "web", "[document.title, location.href]"),
              json::array({"start", site.base_url() + "/start"}));
  });
}

TEST(GtkShellWindows, AnOffscreenWindowsViewsRunAsThoughSeen) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  with_shell("offscreen", [](shell::GtkShell& shell) {
    auto spec = window("off", false);
    spec.offscreen = true;
    spec.visible = false;
    spec.inner_size = {1, 1};
    spec.min_inner_size.reset();
    ASSERT_TRUE(shell.create_window(spec));
    auto hidden = view("hidden", "about:blank");
    hidden.muted = true;
    ASSERT_TRUE(shell.create_webview("off", hidden));
    EXPECT_TRUE(wait_until([&] { return eval_value(shell, "hidden", "document.visibilityState") == "visible"; }))
        << eval_value(shell, "hidden", "document.visibilityState");
    // Animation frames keep coming, as for a page on screen.
    EXPECT_EQ(eval_value(shell, "hidden",
                         "new Promise((ok) => { let n = 0;"
                         "  const tick = () => (++n === 5 ? ok(n) : requestAnimationFrame(tick));"
                         "  requestAnimationFrame(tick); })"),
              5);
    // Yet the window never reaches the screen.
    on_main(shell, [] {
      GList* all = gtk_window_list_toplevels();
      int found = 0;
      for (GList* w = all; w; w = w->next) {
        const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
        if (!t || std::string(t) != "title-off") continue;
        ++found;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->data));
        ASSERT_TRUE(gdk);
        EXPECT_EQ(gdk_window_get_window_type(gdk), GDK_WINDOW_OFFSCREEN);
      }
      g_list_free(all);
      EXPECT_EQ(found, 1);
    });
  });
}

// The first web view inside the shown window titled `title`; main thread.
static WebKitWebView* find_view(const std::string& title) {
  struct Walk {
    static void into(GtkWidget* w, gpointer out) {
      auto* found = static_cast<WebKitWebView**>(out);
      if (*found) return;
      if (WEBKIT_IS_WEB_VIEW(w)) {
        *found = WEBKIT_WEB_VIEW(w);
      } else if (GTK_IS_CONTAINER(w)) {
        gtk_container_forall(GTK_CONTAINER(w), into, out);
      }
    }
  };
  WebKitWebView* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w; w = w->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
    if (t && title == t) Walk::into(GTK_WIDGET(w->data), &found);
  }
  g_list_free(all);
  return found;
}

// A view placed beyond its window's edge (a background tab's stream) stays
// mapped, so the engine runs its page as a shown one's, unlike a hidden
// view's, and it gives up the keyboard focus, so keys never reach a page out
// of sight.
TEST(GtkShellWebViews, AViewBeyondItsWindowsEdgeRunsOnWithoutTheFocus) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  with_shell("parked", [](shell::GtkShell& shell) {
    ASSERT_TRUE(shell.create_window(window("park")));
    ASSERT_TRUE(shell.create_webview("park", view("v", "about:blank", shell::ViewBounds{0, 0, 300, 200})));
    ASSERT_TRUE(wait_until([&] { return eval_value(shell, "v", "document.readyState") == "complete"; }));
    auto focused = [&] {
      bool has = false;
      on_main(shell, [&] {
        WebKitWebView* v = find_view("title-park");
        has = v && gtk_widget_is_focus(GTK_WIDGET(v));
      });
      return has;
    };
    on_main(shell, [] {
      if (WebKitWebView* v = find_view("title-park")) gtk_widget_grab_focus(GTK_WIDGET(v));
    });
    ASSERT_TRUE(wait_until(focused));

    ASSERT_TRUE(shell.set_webview_bounds("v", {100000, 100000, 320, 180}).was_queued());
    EXPECT_TRUE(wait_until([&] { return !focused(); }));
    bool mapped = false;
    on_main(shell, [&] {
      WebKitWebView* v = find_view("title-park");
      mapped = v && gtk_widget_get_mapped(GTK_WIDGET(v));
    });
    EXPECT_TRUE(mapped);
    // The engine itself still counts the page as seen (a hidden view's
    // would say "hidden" and have its timers throttled).
    EXPECT_EQ(eval_value(shell, "v", "document.visibilityState"), "visible");
    ASSERT_TRUE(shell.show_webview("v", false).was_queued());
    EXPECT_TRUE(wait_until([&] { return eval_value(shell, "v", "document.visibilityState") == "hidden"; }));
  });
}

TEST(GtkShellWebViews, APoppedOutViewKeepsItsPageAndComesBackWhenItsWindowCloses) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  testsupport::HttpServer site;
  site.route("GET", "/player", [](const auto&) { return html("<!doctype html><title>player</title>"); });
  ASSERT_TRUE(site.start());
  with_shell("popout", [&](shell::GtkShell& shell) {
    ASSERT_TRUE(shell.create_window(window("main")));
    ASSERT_TRUE(
        shell.create_webview("main", view("s1", site.base_url() + "/player", shell::ViewBounds{0, 0, 200, 150})));
    ASSERT_TRUE(wait_until([&] { return eval_value(shell, "s1", "document.title") == "player"; }));
    json origin = eval_value(shell, "s1", "window.kept = 'yes'; performance.timeOrigin");
    auto same_page = [&] {
      EXPECT_EQ(eval_value(shell, "s1", "[performance.timeOrigin, window.kept]"), json::array({origin, "yes"}));
      EXPECT_EQ(site.requests_to("/player").size(), 1u);  // never loaded again
    };

    // The pop-out window: dark, the program's background; closing it brings
    // the view home first.
    std::atomic<bool> brought_back{false};
    auto pop = window("pop", false);
    pop.dark = true;
    pop.background = std::array<int, 4>{12, 200, 34, 255};
    pop.on_event = [&shell, &brought_back](const shell::WindowEvent& e) {
      if (e.kind == WindowEventKind::CloseRequested) brought_back = bool(shell.reparent_webview("s1", "main"));
      return false;
    };
    ASSERT_TRUE(shell.create_window(pop));
    ASSERT_TRUE(shell.reparent_webview("s1", "pop"));
    EXPECT_TRUE(shell.reparent_webview("s1", "pop"));  // already there: nothing to do
    EXPECT_FALSE(shell.reparent_webview("s1", "nowhere"));
    EXPECT_FALSE(shell.reparent_webview("nope", "pop"));
    same_page();

    // Where no view covers it, the window shows its background colour.
    auto pixel = [&shell] {
      rt::OneShot<json> answer;
      shell.post([answer] {
        json out = nullptr;
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w; w = w->next) {
          const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
          GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->data));
          if (!t || std::string(t) != "title-pop" || !gdk || !gtk_widget_get_mapped(GTK_WIDGET(w->data))) continue;
          if (GdkPixbuf* p = gdk_pixbuf_get_from_window(gdk, 350, 250, 1, 1)) {
            const guchar* px = gdk_pixbuf_get_pixels(p);
            out = json::array({px[0], px[1], px[2]});
            g_object_unref(p);
          }
        }
        g_list_free(all);
        answer.send(out);
      });
      auto got = answer.recv_for(10s);
      return got ? *got : json(nullptr);
    };
    EXPECT_TRUE(wait_until([&] { return pixel() == json::array({12, 200, 34}); })) << pixel();
    gboolean dark = FALSE;
    on_main(shell,
            [&dark] { g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr); });
    EXPECT_TRUE(dark);

    request_close(shell, "title-pop");
    ASSERT_TRUE(wait_until([&] { return !shell.has_window("pop"); }));
    EXPECT_TRUE(brought_back);
    EXPECT_TRUE(shell.has_webview("s1"));
    same_page();
  });
}

TEST(GtkShellAutomation, WebViewsSayTheirPlaceInTheStack) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
#ifndef VIMBLE_AUTOMATION
  GTEST_SKIP() << "built without the automation channel";
#endif
  with_shell("stack", [](shell::GtkShell& shell) {
    ASSERT_TRUE(shell.create_window(window("w")));
    ASSERT_TRUE(shell.create_webview("w", view("under", "about:blank")));
    ASSERT_TRUE(shell.create_webview("w", view("a", "about:blank", shell::ViewBounds{0, 0, 100, 100})));
    ASSERT_TRUE(shell.create_webview("w", view("b", "about:blank", shell::ViewBounds{50, 50, 100, 100})));
    auto z = [] {
      std::map<std::string, json> out;
      json views = automation("webviews");
      if (views.is_array()) {
        for (const json& v : views) out[v.value("label", "")] = v["z"];
      }
      return out;
    };
    EXPECT_EQ(z(), (std::map<std::string, json>{{"under", 0}, {"a", 1}, {"b", 2}}));
    ASSERT_TRUE(shell.raise_webview("a").was_queued());
    on_main(shell);
    EXPECT_EQ(z(), (std::map<std::string, json>{{"under", 0}, {"a", 2}, {"b", 1}}));
  });
}
