// The viewer's tabs on the recording fake shell: listing, opening, closing,
// the relayout's placement and sound, the tab commands and their argument
// checks, two-stream tabs and pop-out windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "app/app.h"
#include "app/globals.h"
#include "app_test_util.h"
#include "commands/dispatch.h"
#include "config/app_config.h"
#include "shell/events.h"
#include "viewer/inner.h"
#include "viewer/page_scripts.h"
#include "viewer/viewer.h"

namespace {

using shell::ViewBounds;

viewer::MultiChoice choice_layout(std::string layout) {
  viewer::MultiChoice c;
  c.layout = std::move(layout);
  return c;
}
viewer::MultiChoice choice_audio_partner(bool on) {
  viewer::MultiChoice c;
  c.audio_partner = on;
  return c;
}
viewer::MultiChoice choice_audio_both(bool on) {
  viewer::MultiChoice c;
  c.audio_both = on;
  return c;
}
viewer::MultiChoice choice_chat_partner(bool on) {
  viewer::MultiChoice c;
  c.chat_partner = on;
  return c;
}

struct Viewer : testutil::World {
  explicit Viewer(rt::TimeSource& clock = rt::system_clock()) : testutil::World({}, clock) {
    shell::WindowSpec main = testutil::window_spec("main");
    main.visible = true;
    EXPECT_TRUE(shell.create_window(main));
    bridge();
  }
  ~Viewer() { testutil::settle_tasks(); }
  // Opens `login` as the user does; the new (or found) slot's id.
  uint32_t open(const std::string& login, bool automatic = false) {
    auto r = viewer::open_tab(shell, login, login, "img", automatic);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    auto v = viewer::get(shell)->lock();
    for (const auto& s : v->slots) {
      if (s.login == login) return s.id;
    }
    return 0;
  }
  std::vector<uint32_t> order() {
    std::vector<uint32_t> out;
    auto v = viewer::get(shell)->lock();
    for (const auto& s : v->slots) out.push_back(s.id);
    return out;
  }
  std::optional<uint32_t> active() { return viewer::get(shell)->lock()->active; }
  viewer::Slot slot(uint32_t id) {
    auto v = viewer::get(shell)->lock();
    for (const auto& s : v->slots) {
      if (s.id == id) return s;
    }
    ADD_FAILURE() << "no slot " << id;
    return {};
  }
  shell::FakeShell::WebView view(const std::string& label) {
    auto all = shell.webviews();
    EXPECT_TRUE(all.count(label)) << label;
    return all[label];
  }
  json state() { return viewer::viewer_state(shell, *app); }
  // A page's call, answered on a worker; the main loop runs meanwhile.
  std::shared_ptr<shell::FakeShell::Answer> call(const std::string& command, json args) {
    auto answer = shell.invoke(command, json::parse(args.dump()));  // as text, as from a page
    EXPECT_TRUE(testutil::eventually([&] {
      shell.run_posted();
      return answer->answered;
    }));
    shell.run_posted();
    return answer;
  }
};

TEST(ViewerState, Listing) {
  Viewer w;
  EXPECT_EQ(w.state(), json::parse(R"({"tabs":[],"active":null,"max":10})"));
  w.app->state.lock()->settings.unlimited_tabs = true;
  EXPECT_TRUE(w.state()["max"].is_null());
  w.app->state.lock()->settings.unlimited_tabs = false;

  {
    auto st = w.app->state.lock();
    app::Channel listed;
    listed.login = "listed";
    listed.name = "Listed";
    listed.image = "listed.png";
    st->followed.push_back(listed);
  }
  ASSERT_TRUE(viewer::open_tab(w.shell, "host", "Host", "host.png", false));
  ASSERT_TRUE(viewer::add_partner(w.shell, 1, "listed", "listed", "", false, false));
  ASSERT_TRUE(viewer::open_tab(w.shell, "Listed", "Other case", "", false));
  json s = w.state();
  ASSERT_EQ(s["tabs"].size(), 3u);
  EXPECT_EQ(s["active"], 3);
  EXPECT_EQ(s["tabs"][0]["partner"], 2);
  EXPECT_EQ(s["tabs"][0]["layout"], "side");
  EXPECT_EQ(s["tabs"][1]["child"], true);
  // An empty image takes the list's image and name, by the exact login only.
  EXPECT_EQ(s["tabs"][1]["image"], "listed.png");
  EXPECT_EQ(s["tabs"][1]["name"], "Listed");
  EXPECT_EQ(s["tabs"][2]["image"], "");
  EXPECT_EQ(s["tabs"][2]["name"], "Other case");
}

TEST(ViewerOpen, TenSlotsRefuseANewChannelYetActivateAnOpenOne) {
  Viewer w;
  for (int i = 0; i < 10; ++i) w.open("c" + std::to_string(i));
  auto refused = viewer::open_tab(w.shell, "new", "new", "", false);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("enintään 10 streamia"), std::string::npos);
  EXPECT_EQ(w.order().size(), 10u);
  EXPECT_TRUE(viewer::open_tab(w.shell, "c3", "", "", false));
  EXPECT_EQ(w.active(), 4u);
  w.app->state.lock()->settings.unlimited_tabs = true;
  EXPECT_TRUE(viewer::open_tab(w.shell, "new", "new", "", false));
  EXPECT_EQ(w.order().size(), 11u);
}

TEST(ViewerOpen, ALoginIsOneSegmentOfThePath) {
  Viewer w;
  w.app->state.lock()->settings.unlimited_tabs = true;
  struct Case {
    const char* login;
    const char* segment;
  };
  const Case cases[] = {{"a?b", "a%3Fb"}, {"a#b", "a%23b"}, {"a/b", "a%2Fb"}, {"..", "%2E%2E"}, {"x y", "x%20y"}};
  uint32_t id = 100;
  for (const auto& c : cases) {
    // A tab never opens on such a login; the views' addresses hold even so.
    EXPECT_EQ(viewer::open_tab(w.shell, c.login, c.login, "", false).error(), "bad login") << c.login;
    ASSERT_TRUE(viewer::create_slot_webviews(w.shell, "main", ++id, c.login, {0, 0, 1, 1}));
    const std::string origin = config::get().web_origin;
    EXPECT_EQ(w.view(viewer::stream_label(id)).url, origin + "/" + c.segment) << c.login;
    EXPECT_EQ(w.view(viewer::chat_label(id)).url, origin + "/popout/" + c.segment + "/chat?darkpopout") << c.login;
  }
  EXPECT_TRUE(w.order().empty());
}

TEST(ViewerOpen, OpenChannelTakesOnlyALogin) {
  Viewer w;
  w.app->state.lock()->settings.unlimited_tabs = true;
  const std::string refused[] = {"",        std::string(26, 'q'), std::string(100000, 'q'), "@pikku", "foo?x=1", "x y",
                                 "ääkkönen"};
  for (const auto& login : refused) {
    auto answer = w.call("open_channel", {{"login", login}});
    EXPECT_FALSE(answer->ok) << login.size();
    EXPECT_EQ(answer->value, "bad login") << login.size();
  }
  EXPECT_TRUE(w.order().empty());
  EXPECT_TRUE(w.shell.webviews().empty());
  // 1 to 25 letters, digits and "_", as the service's logins are.
  for (const auto& login : {std::string("a"), std::string(25, 'q'), std::string("Mixed_Case_1")}) {
    auto answer = w.call("open_channel", {{"login", login}});
    EXPECT_TRUE(answer->ok) << login;
  }
  EXPECT_EQ(w.order().size(), 3u);
}

TEST(ViewerOpen, ATabClosedWhileItsViewsAreMadeLeavesNoView) {
  Viewer w;
  // The close lands after the stream view is made and before the chat view.
  w.shell.after_next_webview([&](const std::string& label) {
    EXPECT_EQ(label, "s1");
    viewer::close(w.shell, 1);
  });
  EXPECT_TRUE(viewer::open_tab(w.shell, "a", "a", "", false));
  w.shell.run_posted();
  EXPECT_TRUE(w.order().empty());
  EXPECT_FALSE(w.active());
  EXPECT_TRUE(w.shell.webviews().empty());
  // The next tab opens as usual.
  EXPECT_EQ(w.open("b"), 2u);
  EXPECT_EQ(w.shell.webviews().size(), 2u);
}

TEST(ViewerOpen, AChatViewThatCannotBeMadeTakesItsStreamViewWithIt) {
  Viewer w;
  shell::WebViewSpec squatter;
  squatter.label = "c1";
  ASSERT_TRUE(w.shell.create_webview("main", squatter));
  EXPECT_FALSE(viewer::open_tab(w.shell, "a", "a", "", false));
  EXPECT_TRUE(w.order().empty());
  EXPECT_FALSE(w.active());
  EXPECT_FALSE(w.shell.has_webview("s1"));
}

// A view whose page process ended loads its slot's page again, three times
// a minute at the most; past that it shows an error page of its own and the
// user hears of it, and a minute later a reload is allowed again. The
// stream fullscreen flag is the stream view's alone.
TEST(ViewerPageProcess, AnEndedPageLoadsAgainAFewTimesAMinute) {
  rt::FakeClock clock;
  Viewer w(clock);
  uint32_t id = w.open("chan");
  const std::string page = w.view("s1").url;
  EXPECT_TRUE(w.view("s1").spec.fullscreen);
  EXPECT_FALSE(w.view("c1").spec.fullscreen);
  w.shell.clear_records();
  auto loads = [&](const std::string& label) {
    std::vector<std::string> out;
    for (const std::string& call : w.shell.calls()) {
      if (call.starts_with("navigate " + label + " ")) out.push_back(call.substr(10 + label.size()));
    }
    return out;
  };
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(w.shell.end_page_process(viewer::stream_label(id)));
    clock.advance(std::chrono::seconds(10));
  }
  EXPECT_EQ(loads("s1"), (std::vector<std::string>{page, page, page}));
  EXPECT_TRUE(w.shell.end_page_process("s1"));
  ASSERT_EQ(loads("s1").size(), 4u);
  EXPECT_TRUE(loads("s1")[3].starts_with("data:text/html")) << loads("s1")[3];
  EXPECT_EQ(w.view("s1").url, loads("s1")[3]);  // the viewer's own navigation rule lets it load
  EXPECT_TRUE(w.shell.navigation("s1", {loads("s1")[3], shell::Navigation::Stage::MainFrameResponse, false}));
  auto events = w.events();
  EXPECT_EQ(std::count(events.begin(), events.end(), events::kViewerError), 1);

  clock.advance(std::chrono::seconds(31));  // the first reload is a minute old
  EXPECT_TRUE(w.shell.end_page_process("s1"));
  EXPECT_EQ(loads("s1").back(), page);
  // The chat view has a budget of its own, and loads its own page.
  EXPECT_TRUE(w.shell.end_page_process("c1"));
  EXPECT_EQ(loads("c1"), (std::vector<std::string>{w.view("c1").url}));
  EXPECT_NE(w.view("c1").url.find("/popout/chan/chat"), std::string::npos);
  // A closed slot's views hear nothing more.
  viewer::close_tab(w.shell, id);
  EXPECT_FALSE(w.shell.end_page_process("s1"));
}

TEST(ViewerRelayout, PlacesTheActiveTabAndParksTheRest) {
  Viewer w;
  viewer::set_layout(w.shell, {0, 0, 1000, 600}, viewer::Rect{1000, 0, 600, 600});
  uint32_t a = w.open("a");
  uint32_t bg = w.open("bg");
  viewer::activate(w.shell, a);
  ASSERT_TRUE(viewer::add_partner(w.shell, a, "b", "b", "", false, false));
  const uint32_t b = 3;
  struct Case {
    const char* layout;
    bool swapped;
    ViewBounds first, second;
  };
  const Case cases[] = {
      {"side", false, {0, 0, 498, 600}, {502, 0, 498, 600}},
      {"stack", false, {0, 0, 1000, 298}, {0, 302, 1000, 298}},
      {"pip", false, {0, 0, 1000, 600}, {666, 406, 320, 180}},
      {"pip", true, {666, 406, 320, 180}, {0, 0, 1000, 600}},
  };
  for (const auto& c : cases) {
    viewer::set_multi(w.shell, a, choice_layout(c.layout));
    if (w.slot(a).swapped != c.swapped) {
      ASSERT_TRUE(viewer::toggle_swap(w.shell, a));
    }
    EXPECT_EQ(w.view("s1").bounds, c.first) << c.layout << c.swapped;
    EXPECT_EQ(w.view("s3").bounds, c.second) << c.layout << c.swapped;
    EXPECT_TRUE(w.view("s1").shown && w.view("s3").shown);
  }
  // The small picture is raised over its sibling.
  auto calls = w.shell.calls();
  EXPECT_EQ(calls.back().rfind("emit", 0), 0u);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "raise_webview s1"), calls.end());
  // The other tab is parked: shown far beyond the window's edge, so the
  // engine keeps its page running, silent, told it plays in the background.
  const shell::Size window = *w.shell.inner_size("main");
  const ViewBounds parked{double(window.width), double(window.height), 320, 180};  // just past the corner
  EXPECT_TRUE(w.view(viewer::stream_label(bg)).shown);
  EXPECT_EQ(w.shell.placed_box(viewer::stream_label(bg)), parked);
  EXPECT_TRUE(w.view(viewer::stream_label(bg)).muted);
  EXPECT_FALSE(w.view(viewer::chat_label(bg)).shown);
  EXPECT_EQ(w.view(viewer::chat_label(bg)).memory, shell::MemoryLevel::Low);
  (void)b;

  // Cover: nothing of the viewer over the page's overlay.
  viewer::set_cover(w.shell, true);
  EXPECT_EQ(w.shell.placed_box("s1"), parked);
  EXPECT_FALSE(w.view("c1").shown);
  viewer::activate(w.shell, a);  // clears the cover
  EXPECT_TRUE(w.view("s1").shown);
  EXPECT_NE(w.shell.placed_box("s1"), parked);
}

TEST(ViewerRelayout, WhoIsHeard) {
  struct Case {
    const char* what;
    std::function<void(Viewer&)> set;
    bool first_muted, second_muted;
  };
  const Case cases[] = {
      {"first heard", [](Viewer&) {}, false, true},
      {"parent muted silences both", [](Viewer& w) { viewer::toggle_mute(w.shell, 1); }, true, true},
      {"partner heard", [](Viewer& w) { viewer::set_multi(w.shell, 1, choice_audio_partner(true)); }, true, false},
      {"both heard", [](Viewer& w) { viewer::set_multi(w.shell, 1, choice_audio_both(true)); }, false, false},
      {"both, the second mutes itself",
       [](Viewer& w) {
         viewer::set_multi(w.shell, 1, choice_audio_both(true));
         viewer::toggle_self_mute(w.shell, 2);
       },
       false, true},
      {"self mute counts only with both", [](Viewer& w) { viewer::toggle_self_mute(w.shell, 1); }, false, true},
      {"main window hidden",
       [](Viewer& w) {
         (void)w.shell.hide_window("main");
         viewer::relayout(w.shell);
       },
       true, true},
  };
  for (const auto& c : cases) {
    Viewer w;
    viewer::set_layout(w.shell, {0, 0, 1000, 600}, std::nullopt);
    w.open("a");
    ASSERT_TRUE(viewer::add_partner(w.shell, 1, "b", "b", "", false, false));
    c.set(w);
    EXPECT_EQ(w.view("s1").muted, c.first_muted) << c.what;
    EXPECT_EQ(w.view("s2").muted, c.second_muted) << c.what;
  }
}

TEST(ViewerRelayout, ChatSplitAndPageState) {
  struct Case {
    double width;
    bool both, partner;
    std::optional<ViewBounds> first, second;
  };
  const Case cases[] = {
      {600, true, false, ViewBounds{1000, 0, 299, 600}, ViewBounds{1301, 0, 299, 600}},
      {500, true, false, ViewBounds{1000, 0, 500, 299}, ViewBounds{1000, 301, 500, 299}},
      {600, false, true, std::nullopt, ViewBounds{1000, 0, 600, 600}},
      {600, false, false, ViewBounds{1000, 0, 600, 600}, std::nullopt},
  };
  for (const auto& c : cases) {
    Viewer w;
    viewer::set_layout(w.shell, {0, 0, 1000, 600}, viewer::Rect{1000, 0, c.width, 600});
    w.open("a");
    ASSERT_TRUE(viewer::add_partner(w.shell, 1, "b", "b", "", false, c.both));
    viewer::set_multi(w.shell, 1, choice_chat_partner(c.partner));
    EXPECT_EQ(w.view("c1").shown, c.first.has_value());
    EXPECT_EQ(w.view("c2").shown, c.second.has_value());
    if (c.first) {
      EXPECT_EQ(w.view("c1").bounds, *c.first);
    }
    if (c.second) {
      EXPECT_EQ(w.view("c2").bounds, *c.second);
    }
  }
  Viewer w;
  viewer::set_layout(w.shell, {0, 0, 1000, 600}, std::nullopt);
  w.open("a");
  w.app->state.lock()->settings.volume_boost = 150;
  w.shell.clear_records();
  viewer::relayout(w.shell);
  auto calls = w.shell.calls();
  // The state goes in as data, from the program's own world, and nothing
  // of the page is called.
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "eval_in_world s1 vimble document.dispatchEvent(new CustomEvent(\"vimble-page-state\", "
                      "{detail: \"{\\\"bg\\\":false,\\\"closeBtn\\\":false,\\\"gain\\\":1.5,"
                      "\\\"muteState\\\":null}\"}));\nvoid 0;"),
            calls.end());
  for (const std::string& call : calls) {
    EXPECT_FALSE(call.starts_with("eval s1")) << call;
    EXPECT_EQ(call.find("__vimbleMuteBtn"), std::string::npos) << call;
  }
}

// A changed add-on choice reaches the open chats from the program's own
// world, as every script of ours in a service page does: never through the
// engine's evaluation in the page's world, which lends the page a gesture.
TEST(ViewerRelayout, TheAddOnChoiceReachesOpenChatsFromTheProgramsWorld) {
  Viewer w;
  viewer::set_layout(w.shell, {0, 0, 1000, 600}, std::nullopt);
  w.open("a");
  w.open("b");
  w.shell.clear_records();
  viewer::apply_emote_addons(w.shell, false, true, true);
  size_t reapplied = 0;
  for (const std::string& call : w.shell.calls()) {
    EXPECT_FALSE(call.starts_with("eval ")) << call;
    if (call.starts_with("eval_in_world c1 vimble ") || call.starts_with("eval_in_world c2 vimble ")) {
      ++reapplied;
      EXPECT_TRUE(call.ends_with("location.reload();\nvoid 0;")) << call;
    }
  }
  EXPECT_EQ(reapplied, 2u);
}

// Relayouts that workers ask for go to the main thread, behind what the
// workers posted before; those asked for before it runs make one pass.
TEST(ViewerRelayout, RequestsBeforeTheMainThreadGetsToThemMakeOnePass) {
  Viewer w;
  viewer::set_layout(w.shell, {0, 0, 1000, 600}, std::nullopt);
  w.open("a");
  w.open("b");
  ASSERT_TRUE(testutil::settle_tasks());
  ASSERT_FALSE(w.view("s2").muted);
  w.shell.clear_records();
  std::thread([&] {
    (void)w.shell.hide_window("main");
    for (int i = 0; i < 5; ++i) viewer::relayout(w.shell);
  }).join();
  // The workers waited for nothing: not a question went to the main thread.
  EXPECT_TRUE(w.shell.calls().empty());
  w.shell.run_posted();
  auto count = [&](const std::string& start) {
    auto calls = w.shell.calls();
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(start); });
  };
  EXPECT_EQ(count("is_visible main"), 1);
  EXPECT_EQ(count("set_webview_bounds s2 "), 1);
  EXPECT_EQ(count("set_muted s2 "), 1);
  // The one pass saw the window hidden first: the stream went quiet.
  EXPECT_TRUE(w.view("s2").muted);
}

// A stream page hears its page state when it changed or when a new
// document says hello; a relayout that changes nothing for it sends none.
TEST(ViewerRelayout, PageStateIsSentOnlyWhenItChangedOrTheDocumentIsNew) {
  Viewer w;
  viewer::set_layout(w.shell, {0, 0, 1000, 600}, std::nullopt);
  w.open("a");
  w.open("b");
  auto sent = [&](const std::string& label) {
    auto calls = w.shell.calls();
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
      return c.starts_with("eval_in_world " + label + " ") && c.find("vimble-page-state") != std::string::npos;
    });
  };
  w.shell.clear_records();
  viewer::relayout(w.shell);
  viewer::relayout(w.shell);
  EXPECT_EQ(sent("s1"), 0);
  EXPECT_EQ(sent("s2"), 0);

  // Tab a comes to the front: both pages' state changed.
  viewer::activate(w.shell, 1);
  EXPECT_EQ(sent("s1"), 1);
  EXPECT_EQ(sent("s2"), 1);

  // b's page loads a new document: b alone hears it again.
  w.shell.clear_records();
  viewer::on_slot_message(w.shell, 2, viewer::stream_label(2), "vimble:hello", config::get().web_origin + "/b");
  testutil::settle_tasks();
  w.shell.run_posted();  // the task's shell calls run on the main thread
  EXPECT_EQ(sent("s1"), 0);
  EXPECT_EQ(sent("s2"), 1);
}

TEST(ViewerRelayout, BoxesFromThePageEndInsideTheWindow) {
  Viewer w;
  w.open("a");
  // The main window is 800 x 600: no box a page reports makes a view larger;
  // one that starts past an edge waits just past it, out of sight.
  struct Case {
    viewer::Rect video;
    ViewBounds placed;
  };
  const Case cases[] = {
      {{0, 0, 16384, 16384}, {0, 0, 800, 600}},
      {{-5, 1e300, 1e9, NAN}, {0, 600, 800, 1}},
      {{100, 50, 300, 200}, {100, 50, 300, 200}},
  };
  for (const auto& c : cases) {
    viewer::set_layout(w.shell, c.video, std::nullopt);
    EXPECT_EQ(w.shell.placed_box("s1"), c.placed) << c.video.width;
  }
  // Made at the page's box, a new view is placed inside the window too.
  viewer::set_layout(w.shell, {0, 0, 16384, 16384}, viewer::Rect{0, 0, 16384, 16384});
  w.open("b");
  EXPECT_EQ(w.shell.placed_box("s2"), (ViewBounds{0, 0, 800, 600}));
  EXPECT_EQ(w.shell.placed_box("c2"), (ViewBounds{0, 0, 800, 600}));
}

TEST(ViewerCommands, Reorder) {
  struct Case {
    std::vector<uint32_t> ids;
    std::vector<uint32_t> order;
  };
  // Slots A=1, B=2, C=3, B2=4 (B2 the child of B).
  const Case cases[] = {
      {{3, 1}, {3, 1, 2, 4}}, {{4, 3}, {3, 1, 2, 4}},  {{3, 3, 1}, {3, 1, 2, 4}},
      {{}, {1, 2, 3, 4}},     {{99, 2}, {2, 1, 3, 4}},
  };
  for (const auto& c : cases) {
    Viewer w;
    w.open("a");
    w.open("b");
    w.open("c");
    ASSERT_TRUE(viewer::add_partner(w.shell, 2, "b2", "b2", "", false, false));
    // The opens started the automatic tabs' pass on workers: it ends before
    // the records are read.
    ASSERT_TRUE(testutil::settle_tasks());
    w.shell.clear_records();
    viewer::reorder(w.shell, c.ids);
    EXPECT_EQ(w.order(), c.order);
    EXPECT_EQ(w.shell.calls(), std::vector<std::string>{"emit viewer-state"});
  }
}

TEST(ViewerClose, TheActiveTabMovesToTheRightmost) {
  Viewer w;
  w.open("a");
  w.open("b");
  w.open("c");
  viewer::activate(w.shell, 2);
  viewer::close(w.shell, 2);
  EXPECT_EQ(w.active(), 3u);
  viewer::close(w.shell, 3);
  EXPECT_EQ(w.active(), 1u);
  EXPECT_FALSE(w.shell.has_webview("s3"));
  EXPECT_FALSE(w.shell.has_webview("c3"));
  viewer::close(w.shell, 1);
  EXPECT_FALSE(w.active());
}

TEST(ViewerClose, TheChildInheritsTheTab) {
  Viewer w;
  w.open("x");
  w.open("p");
  ASSERT_TRUE(viewer::add_partner(w.shell, 2, "q", "q", "", false, false));
  viewer::toggle_mute(w.shell, 2);
  w.open("y");
  viewer::activate(w.shell, 2);
  viewer::close_slot(w.shell, 2);
  EXPECT_EQ(w.order(), (std::vector<uint32_t>{1, 3, 4}));
  auto q = w.slot(3);
  EXPECT_FALSE(q.child);
  EXPECT_TRUE(q.muted);
  EXPECT_EQ(w.active(), 3u);
  EXPECT_FALSE(w.shell.has_webview("s2"));
  EXPECT_TRUE(w.shell.has_webview("s3"));

  // A streak tab closed by the user stays closed.
  w.open("streaky", true);
  viewer::close(w.shell, 5);
  EXPECT_TRUE(w.app->state.lock()->auto_seen.count("streaky"));
}

TEST(ViewerCommands, ActivateNamesATabOrNothing) {
  Viewer w;
  w.open("a");
  w.open("p");
  ASSERT_TRUE(viewer::add_partner(w.shell, 2, "q", "q", "", false, false));
  viewer::activate(w.shell, 1);
  viewer::activate(w.shell, 77);
  EXPECT_EQ(w.active(), 1u);
  viewer::activate(w.shell, 3);
  EXPECT_EQ(w.active(), 2u);
}

TEST(ViewerCommands, ArgumentsAreCheckedBeforeTheBody) {
  Viewer w;
  w.open("a");
  struct Case {
    const char* command;
    json args;
  };
  const Case cases[] = {
      {"viewer_activate", {{"id", -1}}},
      {"viewer_activate", {{"id", 1.5}}},
      {"viewer_activate", {{"id", 4294967296ULL}}},
      {"viewer_activate", {{"id", "1"}}},
      {"viewer_layout", {{"video", {1, 2, 3}}}},
      {"viewer_layout", {{"video", {{"left", 1}, {"top", 2}, {"width", 3}, {"height", 4}}}}},
      {"viewer_layout", {{"video", {1, 2, 3, 4}}, {"chat", {1, 2, 3, "4"}}}},
      {"viewer_offline", {{"id", 1}}},
      {"viewer_reorder", {{"ids", {1, -2}}}},
  };
  for (const auto& c : cases) {
    auto answer = w.call(c.command, c.args);
    EXPECT_FALSE(answer->ok) << c.command << c.args;
    ASSERT_TRUE(answer->value.is_string());
    EXPECT_NE(answer->value.get<std::string>().find(c.command), std::string::npos) << answer->value;
  }
  EXPECT_FALSE(viewer::get(w.shell)->lock()->video);

  auto ok = w.call("viewer_layout", {{"video", {10.5, 20.25, 800, 450}}, {"chat", nullptr}});
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(viewer::get(w.shell)->lock()->video, (viewer::Rect{10.5, 20.25, 800, 450}));
  auto swap = w.call("viewer_swap", {{"id", 1}});
  EXPECT_FALSE(swap->ok);
  EXPECT_EQ(swap->value, "Välilehdellä on vain yksi stream");
  auto play = w.call("viewer_play", {{"id", 9}, {"url", nullptr}});
  EXPECT_EQ(play->value, "Välilehteä ei löydy");
}

TEST(ViewerCommands, PlayTakesAClipOfTheClipHostAndBackTheChannelPage) {
  Viewer w;
  uint32_t id = w.open("a");
  viewer::set_offline(w.shell, id, true);
  const std::string page = w.view("s1").url;
  for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "https://evil.example/x", "data:text/html,x"}) {
    auto refused = w.call("viewer_play", {{"id", id}, {"url", bad}});
    EXPECT_FALSE(refused->ok) << bad;
    EXPECT_EQ(refused->value, "bad url") << bad;
  }
  EXPECT_EQ(w.view("s1").url, page);
  EXPECT_TRUE(w.slot(id).offline);
  const std::string clip = config::get().clip_origin + "/SomeClip-x1Y2";
  auto played = w.call("viewer_play", {{"id", id}, {"url", clip}});
  EXPECT_TRUE(played->ok) << played->value;
  EXPECT_EQ(w.view("s1").url, clip);
  EXPECT_FALSE(w.slot(id).offline);
  auto back = w.call("viewer_play", {{"id", id}, {"url", nullptr}});
  EXPECT_TRUE(back->ok) << back->value;
  EXPECT_EQ(w.view("s1").url, page);
  EXPECT_TRUE(w.slot(id).offline);
}

TEST(ViewerChat, AnAddOnSwitchReachesTheOpenChatsNextDocuments) {
  Viewer w;
  viewer::apply_emote_addons(w.shell, true, true, false);
  w.open("a");
  w.open("b");
  auto line = [&](const std::string& label) {
    auto scripts = w.view(label).spec.init_scripts;
    return scripts.empty() ? std::string() : scripts[0].substr(0, scripts[0].find('\n'));
  };
  const std::string on = viewer::addons_line(true, true), off = viewer::addons_line(false, true);
  EXPECT_EQ(line("c1"), on);
  viewer::apply_emote_addons(w.shell, false, true, true);
  w.shell.run_posted();
  // Whatever reloads them next, the open chats start with the new choice.
  EXPECT_EQ(line("c1"), off);
  EXPECT_EQ(line("c2"), off);
  EXPECT_NE(line("s1"), off);  // the stream pages carry no add-ons
  w.open("c");
  EXPECT_EQ(line("c3"), off);
  viewer::apply_emote_addons(w.shell, true, true, true);
  w.shell.run_posted();
  for (const char* chat : {"c1", "c2", "c3"}) EXPECT_EQ(line(chat), on) << chat;
}

TEST(ViewerTwoStream, APartnerOfATabThatClosedMeanwhileIsNotKept) {
  Viewer w;
  w.open("p");
  w.open("x");
  viewer::activate(w.shell, 1);
  // The tab closes while the partner's own tab of "x" is being closed.
  bool armed = true;
  w.shell.listen(events::kViewerState, [&](const json&) {
    if (!armed) return;
    armed = false;
    viewer::close_tab(w.shell, 1);
  });
  auto added = viewer::add_partner(w.shell, 1, "x", "x", "", false, false);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "Välilehteä ei löydy");
  EXPECT_TRUE(w.order().empty());
  EXPECT_TRUE(w.shell.webviews().empty());
}

TEST(ViewerTwoStream, Refusals) {
  Viewer w;
  w.open("a");
  struct Case {
    uint32_t id;
    const char* login;
    const char* text;
  };
  ASSERT_TRUE(viewer::add_partner(w.shell, 1, "b", "b", "", false, false));
  w.open("c");
  // Ten streams in all: a second stream counts against the limit as a tab does.
  for (int i = 0; i < 7; ++i) w.open("d" + std::to_string(i));
  ASSERT_EQ(w.order().size(), 10u);
  const std::string limit = viewer::tab_limit_text();
  const Case cases[] = {
      {99, "z", "Välilehteä ei löydy"},
      {1, "z", "Välilehdellä on jo kaksi streamia."},
      // A second stream's slot takes none; the channel's own tab stays.
      {2, "c", "Välilehteä ei löydy"},
      {3, "c", "Tämä kanava on jo tällä välilehdellä."},
      {3, "z", limit.c_str()},
      {3, "", "bad login"},
      {3, "a?b", "bad login"},
  };
  for (const auto& c : cases) {
    auto r = viewer::add_partner(w.shell, c.id, c.login, c.login, "", false, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
  EXPECT_EQ(w.order().size(), 10u);
  EXPECT_TRUE(w.shell.has_webview("s3"));
  EXPECT_EQ(viewer::popout(w.shell, 1).error(), "Multistream-välilehteä ei voi irrottaa. Poista toinen stream ensin.");
  EXPECT_EQ(viewer::popout(w.shell, 2).error(), "Multistream-välilehteä ei voi irrottaa. Poista toinen stream ensin.");
}

TEST(ViewerPopOut, OutAndBackInWithoutANewPage) {
  Viewer w;
  w.open("a");
  ASSERT_TRUE(viewer::popout(w.shell, 1));
  auto pop = w.shell.windows().at("pop1");
  EXPECT_EQ(pop.spec.title, "a – Vimble");
  EXPECT_TRUE(pop.spec.dark);
  EXPECT_EQ(pop.spec.background, (std::array<int, 4>{14, 14, 16, 255}));
  EXPECT_EQ(w.view("s1").window, "pop1");
  EXPECT_TRUE(w.slot(1).popped);
  ASSERT_TRUE(viewer::popout(w.shell, 1));  // already out: no second window
  // Refused: the stream would be in two windows.
  EXPECT_EQ(viewer::add_partner(w.shell, 1, "b", "b", "", false, false).error(),
            "Palauta irrotettu stream ensin välilehdelle.");

  // The window's close button brings it back; the window goes.
  EXPECT_TRUE(w.shell.raise("pop1", shell::WindowEventKind::CloseRequested));
  EXPECT_FALSE(w.shell.has_window("pop1"));
  EXPECT_EQ(w.view("s1").window, "main");
  EXPECT_FALSE(w.slot(1).popped);
  EXPECT_FALSE(w.shell.raise("pop1", shell::WindowEventKind::CloseRequested));
  auto calls = w.shell.calls();
  EXPECT_EQ(
      std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("create_webview"); }),
      2);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("navigate"); }),
            0);
}

TEST(ViewerPopOut, AFailedMoveLeavesNoEmptyWindow) {
  Viewer w;
  w.open("a");
  w.shell.fail_next("reparent_webview", "no");
  EXPECT_FALSE(viewer::popout(w.shell, 1));
  EXPECT_FALSE(w.shell.has_window("pop1"));
  EXPECT_FALSE(w.slot(1).popped);
}

TEST(ViewerHidden, OnlyTheAutomaticTabsStay) {
  Viewer w;
  w.open("m1");
  ASSERT_TRUE(viewer::add_partner(w.shell, 1, "m2", "m2", "", false, false));
  uint32_t streak = w.open("s", true);
  ASSERT_TRUE(viewer::add_partner(w.shell, streak, "added", "added", "", false, false));
  uint32_t lone = w.open("t", true);
  ASSERT_TRUE(viewer::popout(w.shell, lone));
  (void)w.shell.hide_window("main");
  viewer::on_main_hidden(w.shell);
  EXPECT_EQ(w.order(), (std::vector<uint32_t>{streak, lone}));
  EXPECT_FALSE(w.shell.has_window(viewer::pop_label(lone)));
  EXPECT_TRUE(w.view(viewer::stream_label(streak)).muted);

  viewer::close_all(w.shell);
  EXPECT_TRUE(w.order().empty());
  EXPECT_TRUE(w.shell.webviews().empty());
}

TEST(ViewerMessages, Parsing) {
  using K = viewer::PageMessage::Kind;
  struct Case {
    const char* text;
    std::optional<viewer::PageMessage> message;
  };
  const Case cases[] = {
      {"vimble:hello", viewer::PageMessage{K::Hello, ""}},
      {"vimble:close", viewer::PageMessage{K::Close, ""}},
      {"vimble:close ", std::nullopt},
      {"Vimble:close", std::nullopt},
      {"vimble:mute", viewer::PageMessage{K::Mute, ""}},
      {"vimble:nav:", viewer::PageMessage{K::Nav, ""}},
      {"vimble:nav:x", viewer::PageMessage{K::Nav, "x"}},
      {"vimble:nav:some_login", viewer::PageMessage{K::Nav, "some_login"}},
      {"vimble:open:", viewer::PageMessage{K::Open, ""}},
      {"vimble:open:https://x/y", viewer::PageMessage{K::Open, "https://x/y"}},
      {"vimble:ffzsettings", viewer::PageMessage{K::ChatSettings, ""}},
      {"vimble:ffzsettingsx", std::nullopt},
      {"vimble:", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(viewer::parse_page_message(c.text), c.message) << c.text;
  // Read up to a NUL, these would be an ordinary link and an ordinary close.
  using namespace std::string_literals;
  EXPECT_EQ(viewer::parse_page_message("vimble:open:https://www.twitch.tv/x\0.evil.example/"s), std::nullopt);
  EXPECT_EQ(viewer::parse_page_message("vimble:close\0"s), std::nullopt);
}

TEST(ViewerMessages, OnlyPagesOfTheWebOriginAreHeard) {
  Viewer w;
  uint32_t id = w.open("somechannel");
  // The slot's page went elsewhere (another host, a look-alike, another
  // port or scheme): what it posts is not heard.
  for (const char* page :
       {"https://evil.example/somechannel", "https://www.twitch.tv.evil.example/somechannel",
        "https://www.twitch.tv:8443/somechannel", "http://www.twitch.tv/somechannel", "about:blank"}) {
    viewer::on_slot_message(w.shell, id, viewer::stream_label(id), "vimble:close", page);
    testutil::settle_tasks();
    w.shell.run_posted();
    EXPECT_EQ(w.order(), std::vector<uint32_t>{id}) << page;
  }
  // The same message from the service's page closes the slot.
  viewer::on_slot_message(w.shell, id, viewer::stream_label(id), "vimble:close",
                          viewer::channel_page_url("somechannel"));
  ASSERT_TRUE(testutil::eventually([&] {
    w.shell.run_posted();
    return w.order().empty();
  }));
}

}  // namespace
