// A player's fullscreen button in the real program, pressed by a real click
// on the stream view: the view that asked covers its whole window above
// every other view, Escape gives the stage back as it was, and closing the
// tab or the window afterwards leaves the program running and answering.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/launch.h"
#include "fake-service/fake_service.h"
#include "support/automation_client.h"
#include "support/fake_env.h"
#include "support/page_call.h"
#include "support/wm_display.h"

using e2e::invoke;
using e2e::Program;
using namespace std::chrono_literals;

namespace {

json view(Program& app, const std::string& label) { return app.webview(label).value_or(nullptr); }

// Real input on the test's own display, as a user gives it.
struct Input {
  std::string display;
  bool run(const std::string& args) const {
    return std::system(("DISPLAY=" + display + " xdotool " + args + " >/dev/null 2>&1").c_str()) == 0;
  }
};

// A real click of the pointer on the fixture player's fullscreen button:
// the view's place in its window and the button's place in the page. The
// window is made the active one first, as a user's first click would.
bool click_fullscreen_button(Program& app, const Input& input, const std::string& label) {
  json v = view(app, label);
  if (v.is_null()) return false;
  const std::string window = v["window"].get<std::string>();
  auto w = app.window(window);
  if (!w) return false;
  const std::string xid = std::to_string((*w)["xid"].get<unsigned long>());
  if (!input.run("windowactivate --sync " + xid)) return false;
  if (!Program::wait_until([&] { return app.window(window).value_or(json())["focused"] == true; })) return false;
  auto at = app.eval(label,
                     "(() => { const r = document.getElementById('fullscreen').getBoundingClientRect();"
                     " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
  if (!at) return false;
  int x = v["allocation"]["x"].get<int>() + (*at)[0].get<int>();
  int y = v["allocation"]["y"].get<int>() + (*at)[1].get<int>();
  return input.run("mousemove --window " + xid + " --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// What the fixture pages answered their fullscreen button so far:
// "fullscreen-entered" or "fullscreen-refused: <the engine's reason>".
std::vector<std::string> answers(const fake::FakeService& svc) {
  std::vector<std::string> out;
  for (const auto& r : svc.requests_to("/fixture/click")) {
    std::string what = r.query_value("what").value_or("");
    if (what.starts_with("fullscreen-")) out.push_back(what);
  }
  return out;
}

// The view covers its whole window and lies above every other view in it.
bool covers_window(Program& app, const std::string& label) {
  json v = view(app, label);
  if (v.is_null()) return false;
  auto w = app.window(v["window"].get<std::string>());
  if (!w) return false;
  const json& a = v["allocation"];
  if (a["x"] != 0 || a["y"] != 0 || a["width"] != (*w)["width"] || a["height"] != (*w)["height"]) return false;
  auto all = app.webviews();
  if (!all) return false;
  for (const json& other : *all) {
    if (other["window"] == v["window"] && other["label"] != label && other["z"].is_number() &&
        other["z"].get<int>() > v["z"].get<int>()) {
      return false;
    }
  }
  return true;
}

// Where each view of a window is and how they stack: the stage as the user
// sees it.
json stage(Program& app, const std::string& window) {
  json out = json::object();
  for (const json& v : app.webviews().value_or(json::array())) {
    if (v["window"] == window) out[v["label"].get<std::string>()] = {v["allocation"], v["z"], v["shown"]};
  }
  return out;
}

bool in_fullscreen(Program& app, const std::string& label) {
  auto r = app.eval(label, "document.fullscreenElement !== null");
  return r && *r == true;
}

// Enters fullscreen with a real click on the player's button. The page's
// answer is read from what it reported to the fake, not by running a
// script in the page: a script run there while the click is still on its
// way (the engine runs ours as a user gesture) can leave the click without
// its user activation, and the engine then refuses the request.
//
// The engine has also been seen to drop a click's activation between the
// press and the release on a heavily loaded machine (the page had
// transient activation at pointerdown and none at mouseup) and to refuse
// "without transient activation", as it must. A user whose click did
// nothing clicks again: so does the test, a few times, and says so. Any
// other refusal fails at once.
constexpr int kClickAttempts = 4;

::testing::AssertionResult enter(Program& app, const fake::FakeService& svc, const Input& input,
                                 const std::string& label) {
  std::vector<std::string> refusals;
  for (int attempt = 0; attempt < kClickAttempts; ++attempt) {
    const size_t before = answers(svc).size();
    if (!click_fullscreen_button(app, input, label)) return ::testing::AssertionFailure() << "no click";
    if (!Program::wait_until([&] { return answers(svc).size() > before; }, 60s)) {
      return ::testing::AssertionFailure() << "the page never answered the click";
    }
    const std::string answer = answers(svc)[before];
    if (answer == "fullscreen-entered") break;
    refusals.push_back(answer);
    if (answer.find("transient activation") == std::string::npos) {
      return ::testing::AssertionFailure() << answer;
    }
  }
  if (!Program::wait_until([&] { return covers_window(app, label); }, 60s) || !in_fullscreen(app, label)) {
    std::string said;
    for (const auto& r : refusals) said += r + "\n";
    return ::testing::AssertionFailure() << said << app.webviews().value_or(nullptr).dump() << "\n"
                                         << app.windows().value_or(nullptr).dump();
  }
  if (!refusals.empty()) std::fprintf(stderr, "%s: entered after %zu lost clicks\n", label.c_str(), refusals.size());
  return ::testing::AssertionSuccess();
}

}  // namespace

// The same steps where a user meets the player: on the main window's stage,
// with the main window then closed to the tray, and in a pop-out window. In
// each, the player goes fullscreen on a real click, Escape gives back the
// stage as it was, and the window or tab closes with the player fullscreen
// again, and the program answers on.
TEST(Fullscreen, ThePlayersButtonCoversTheWindowAndEveryCloseIsSafe) {
  enum class Close { Tab, MainToTray, PopOut };
  struct Case {
    const char* login;
    Close close;
  };
  const Case cases[] = {{"stage", Close::Tab}, {"tray", Close::MainToTray}, {"popped", Close::PopOut}};
  // A real window manager: it is what makes a window fullscreen.
  if (!e2e::WmDisplay::openbox_available()) GTEST_SKIP() << "openbox is not installed (scripts/deps.sh installs it)";
  auto desk = e2e::WmDisplay::start(1280, 800);
  ASSERT_TRUE(desk) << desk.error();
  const Input input{(*desk)->name()};
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto env = e2e::fake_service_env(svc);
  env["DISPLAY"] = (*desk)->name();
  env["WAYLAND_DISPLAY"] = e2e::kUnset;
  auto app = e2e::launch_ready({.env = env});
  ASSERT_TRUE(app);
  uint32_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.login);
    ++id;
    const std::string s = "s" + std::to_string(id), c_view = "c" + std::to_string(id);
    const std::string pop = "pop" + std::to_string(id);
    ASSERT_TRUE(invoke(*app, "viewer_layout", {{"video", {0, 0, 640, 360}}, {"chat", {650, 0, 300, 360}}}).is_null());
    ASSERT_TRUE(invoke(*app, "open_channel", {{"login", c.login}}).is_null());
    auto loaded = app->wait_for(s,
                                "location.pathname === '/" + std::string(c.login) +
                                    "' && document.readyState === 'complete' && window.__vimble === true",
                                90s);
    ASSERT_TRUE(loaded) << loaded.error();
    std::string window = "main";
    if (c.close == Close::PopOut) {
      ASSERT_TRUE(invoke(*app, "viewer_popout", {{"id", id}}).is_null());
      ASSERT_TRUE(Program::wait_until([&] { return view(*app, s)["window"] == pop; }));
      window = pop;
    }
    json before;
    ASSERT_TRUE(Program::wait_until([&] {
      json now = stage(*app, window);
      bool settled = now == before && now.contains(s) && now[s][0]["width"].get<int>() > 100;
      before = now;
      return settled;
    })) << before.dump();

    ASSERT_TRUE(enter(*app, svc, input, s));
    // The chat views and the main page refuse fullscreen outright.
    auto chat = app->eval(c_view, "document.fullscreenEnabled === true");
    ASSERT_TRUE(chat) << chat.error();
    EXPECT_EQ(*chat, false);
    ASSERT_TRUE(input.run("key Escape"));
    EXPECT_TRUE(Program::wait_until([&] { return !in_fullscreen(*app, s) && stage(*app, window) == before; }))
        << stage(*app, window).dump() << "\n"
        << before.dump();

    ASSERT_TRUE(enter(*app, svc, input, s));
    switch (c.close) {
      case Close::Tab: {
        const json closed = invoke(*app, "viewer_close", {{"id", id}});
        ASSERT_TRUE(closed.is_null()) << closed.dump();
        break;
      }
      case Close::MainToTray: ASSERT_TRUE(app->close_window("main")); break;
      case Close::PopOut: ASSERT_TRUE(app->close_window(pop)); break;
    }
    if (c.close == Close::PopOut) {
      // Back on the stage in its box, no longer covering the main window.
      EXPECT_TRUE(Program::wait_until([&] {
        json v = view(*app, s);
        return v["window"] == "main" && v["allocation"]["width"] == 640 && v["allocation"]["height"] == 360;
      })) << view(*app, s).dump();
      ASSERT_TRUE(invoke(*app, "viewer_close", {{"id", id}}).is_null());
    }
    EXPECT_TRUE(Program::wait_until([&] { return view(*app, s).is_null(); }));
    json state = invoke(*app, "viewer_state");
    ASSERT_TRUE(state.contains("tabs")) << state.dump() << app->err();
    EXPECT_TRUE(state["tabs"].empty()) << state.dump();
    if (c.close == Close::MainToTray) {
      // From the tray, as the user brings it back.
      ASSERT_TRUE(invoke(*app, "open_channel", {{"login", "back"}}).is_null());
      ++id;
      ASSERT_TRUE(Program::wait_until([&] { return app->window("main").value_or(json())["visible"] == true; }));
      ASSERT_TRUE(invoke(*app, "viewer_close", {{"id", id}}).is_null());
    }
  }
  // Last, the program ends with a player fullscreen.
  ASSERT_TRUE(invoke(*app, "open_channel", {{"login", "last"}}).is_null());
  ++id;
  const std::string s = "s" + std::to_string(id);
  ASSERT_TRUE(app->wait_for(s, "document.readyState === 'complete' && window.__vimble === true", 90s));
  ASSERT_TRUE(enter(*app, svc, input, s));
  EXPECT_EQ(app->stop(), 0) << app->err();
}
