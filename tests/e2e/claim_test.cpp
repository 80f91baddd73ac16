// Auto-claiming in the real program against the fake service's web pages:
// a bonus chest in a tab's chat is pressed once and not again within its
// cooldown; with drops on and both sign-ins, the hidden drops view opens on
// the inventory, presses what can be claimed, announces the drop once and
// goes away; with drops off or a sign-in missing, no drops view ever opens.
//
// The program runs its passes every 2 s and its first drops run on its
// first pass (a test build's shortened waits); the order of the passes is
// made visible by the chests of the open tabs (see press_in_turn).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "e2e/launch.h"
#include "fake-service/fake_service.h"
#include "support/automation_client.h"
#include "support/fake_env.h"
#include "support/page_call.h"

using e2e::invoke;
using e2e::Program;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<Program> launch(const fake::FakeService& svc) {
  auto env = e2e::fake_service_env(svc);
  env["VIMBLE_CLAIM_PASS_MS"] = "2000";
  env["VIMBLE_CLAIM_FIRST_DROPS_MS"] = "0";
  return e2e::launch_ready({.env = std::move(env)});
}

std::string read_log(const Program& app) {
  std::ifstream in(app.profile()->env().at("XDG_CONFIG_HOME") + "/com.morvikstead.vimble/vimble.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

json find_labelled(const Result<json>& all, const std::string& label) {
  if (!all) return nullptr;
  for (const json& v : *all) {
    if (v["label"] == label) return v;
  }
  return nullptr;
}

// No drops view and no window of it.
bool no_drops_view(Program& app) {
  return find_labelled(app.webviews(), "drops").is_null() && find_labelled(app.windows(), "drops").is_null();
}

// The web sign-in: the sign-in window's page sets the service's cookie.
void sign_in_on_the_web(Program& app) {
  ASSERT_TRUE(invoke(app, "viewer_twitch_login").is_null());
  auto signed_in = app.wait_for("twlogin-ui", "!!document.getElementById('signed-in')");
  ASSERT_TRUE(signed_in) << signed_in.error();
  ASSERT_TRUE(Program::wait_until([&] { return invoke(app, "twitch_web_status") == true; }));
}

// The stored sign-in: the device code, approved by the service.
void sign_in_with_a_device_code(Program& app, fake::FakeService& svc) {
  ASSERT_TRUE(invoke(app, "start_login").is_null());
  ASSERT_TRUE(svc.approve());
  ASSERT_TRUE(Program::wait_until([&] { return invoke(app, "get_state")["user"].is_object(); }));
}

// Opens a tab per login, in this order (slots 1, 2, ...), and waits for
// their chats.
void open_tabs(Program& app, const std::vector<std::string>& logins) {
  for (const auto& login : logins) ASSERT_TRUE(invoke(app, "open_channel", {{"login", login}}).is_null());
  for (size_t i = 1; i <= logins.size(); ++i) {
    auto chat = app.wait_for("c" + std::to_string(i),
                             "document.readyState === 'complete' && typeof window.__fixtureChest === 'function'");
    ASSERT_TRUE(chat) << chat.error();
  }
}

// How often the chest in a chat view was pressed (counted by the page).
int presses(Program& app, const std::string& label) {
  auto n = app.eval(label,
                    "(() => { const b = document.getElementById('chest'); return b ? +b.dataset.presses : 0; })()");
  return n && n->is_number() ? n->get<int>() : -1;
}

void show_chest(Program& app, const std::string& label) {
  auto shown = app.eval(label, "window.__fixtureChest()");
  ASSERT_TRUE(shown) << shown.error();
}

// Makes the passes of the task visible. A pass asks the tabs' chats one
// after another in tab order. The chests are shown from the last tab to the
// first, each once the one of the tab behind it was pressed: the pass that
// pressed that one had asked this tab already, so this press comes a pass
// later. With three tabs, by the time the first tab's chest is pressed the
// pass that pressed the second tab's chest began after the third was
// pressed, and it has run to its end, drops half included.
void press_in_turn(Program& app, const std::vector<std::string>& labels_last_first) {
  for (const auto& label : labels_last_first) {
    show_chest(app, label);
    ASSERT_TRUE(Program::wait_until([&] { return presses(app, label) >= 1; })) << label << " never pressed";
  }
}

// The chest presses the fake service recorded for one channel.
size_t recorded_presses(const fake::FakeService& svc, const std::string& login) {
  size_t n = 0;
  for (const auto& r : svc.requests_to("/fixture/click")) {
    if (r.query_value("what") == "chest" && r.query_value("login") == login) ++n;
  }
  return n;
}

}  // namespace

TEST(Claim, AChestInATabsChatIsPressedOnceLoggedAndShown) {
  fake::FakeService svc;
  ASSERT_TRUE(svc.start());
  auto app = launch(svc);
  ASSERT_TRUE(app);
  open_tabs(*app, {"markfirst", "marksecond", "chestchan"});
  ASSERT_FALSE(HasFatalFailure());

  show_chest(*app, "c3");
  ASSERT_TRUE(Program::wait_until([&] { return presses(*app, "c3") >= 1; }));
  ASSERT_TRUE(Program::wait_until([&] { return count(read_log(*app), "bonus claimed: chestchan") == 1; }))
      << read_log(*app);
  // The main page's notice.
  auto notice = app->wait_for("main-ui",
                              "window.__claimLog.some((c) => c.kind === 'bonus' && c.login === 'chestchan') && "
                              "document.getElementById('toast').innerText.includes('Bonus chest claimed: chestchan')");
  EXPECT_TRUE(notice) << notice.error();

  // Two passes later the chest, still shown, was passed over in between.
  press_in_turn(*app, {"c2", "c1"});
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(presses(*app, "c3"), 1);
  EXPECT_EQ(count(read_log(*app), "bonus claimed: chestchan"), 1u);
  ASSERT_TRUE(svc.wait_for_requests_to("/fixture/click", 3));
  EXPECT_EQ(recorded_presses(svc, "chestchan"), 1u);
  EXPECT_TRUE(no_drops_view(*app));
  EXPECT_EQ(app->stop(), 0);
}

TEST(Claim, ADropsRunPressesTheInventorysClaimsAnnouncesOnceAndLeavesNoView) {
  fake::Options options;
  options.device_interval = 1;
  fake::FakeService svc(options);
  ASSERT_TRUE(svc.start());
  auto app = launch(svc);
  ASSERT_TRUE(app);
  // Cards stay until closed, so the test can count them.
  ASSERT_TRUE(invoke(*app, "set_settings", {{"popupSecs", 0}}).is_null());
  open_tabs(*app, {"afterdrops"});
  // The web sign-in first: the run falls due on the first pass with the
  // stored one, and must find both.
  sign_in_on_the_web(*app);
  sign_in_with_a_device_code(*app, svc);
  ASSERT_FALSE(HasFatalFailure());

  // The hidden view, muted, in a window of its own, on the inventory.
  ASSERT_TRUE(Program::wait_until([&] { return !find_labelled(app->webviews(), "drops").is_null(); }));
  json view = find_labelled(app->webviews(), "drops");
  EXPECT_EQ(view["window"], "drops");
  EXPECT_EQ(view["muted"], true);
  EXPECT_NE(view["url"].get<std::string>().find("/drops/inventory"), std::string::npos) << view;

  // The two claimable buttons, not the dialog's, the disabled one or the
  // one whose text only begins like a claim.
  // The run lets the page settle for 6 s before it looks.
  ASSERT_TRUE(Program::wait_until([&] { return count(read_log(*app), "drop claimed: ") == 2; }, 40s)) << read_log(*app);
  ASSERT_TRUE(svc.wait_for_requests_to("/claim-fixture/click", 2));
  EXPECT_EQ(count(read_log(*app), "drop claimed: Dawn Chest"), 2u);
  std::vector<std::string> pressed;
  for (const auto& r : svc.requests_to("/claim-fixture/click")) pressed.push_back(r.query_value("what").value_or(""));
  std::sort(pressed.begin(), pressed.end());
  EXPECT_EQ(pressed, (std::vector<std::string>{"by-selector", "by-text"}));
  // The page's move to another host was cancelled.
  EXPECT_TRUE(svc.requests_to("/claim-fixture/away").empty());
  EXPECT_TRUE(Program::wait_until([&] { return no_drops_view(*app); }));

  // A chest pressed on a later pass: its notice reaches the main page after
  // every announcement of the run before it.
  press_in_turn(*app, {"c1"});
  ASSERT_FALSE(HasFatalFailure());
  auto later = app->wait_for("main-ui", "window.__claimLog.some((c) => c.kind === 'bonus')");
  ASSERT_TRUE(later) << later.error() << "\n" << read_log(*app);
  auto drops = app->eval("main-ui", "window.__claimLog.filter((c) => c.kind === 'drop').map((c) => c.name)");
  ASSERT_TRUE(drops) << drops.error();
  EXPECT_EQ(*drops, json({"Dawn Chest"}));
  // One card in the notification window.
  auto card = app->wait_for("popup", "document.querySelectorAll('.card.kind-drop').length > 0");
  ASSERT_TRUE(card) << card.error();
  auto cards = app->eval("popup", "Array.from(document.querySelectorAll('.card.kind-drop')).map((c) => c.innerText)");
  ASSERT_TRUE(cards) << cards.error();
  ASSERT_EQ(cards->size(), 1u) << *cards;
  EXPECT_NE((*cards)[0].get<std::string>().find("Dawn Chest"), std::string::npos) << *cards;

  // Only the one run so far: the next is a quarter of an hour away.
  EXPECT_EQ(svc.requests_to("/drops/inventory").size(), 1u);
  EXPECT_TRUE(no_drops_view(*app));
  EXPECT_EQ(app->stop(), 0);
}

TEST(Claim, DropsOffOrASignInMissingOpenNoDropsView) {
  struct Case {
    const char* name;
    bool drops;
    bool web;
    bool device;
  };
  const Case cases[] = {
      {"drops off", false, true, true},
      {"signed out on the web", true, false, true},
      {"no stored sign-in", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Options options;
    options.device_interval = 1;
    fake::FakeService svc(options);
    ASSERT_TRUE(svc.start());
    auto app = launch(svc);
    ASSERT_TRUE(app);
    if (!c.drops) {
      ASSERT_TRUE(invoke(*app, "set_settings", {{"autoDrops", false}}).is_null());
    }
    if (c.web) sign_in_on_the_web(*app);
    if (c.device) sign_in_with_a_device_code(*app, svc);
    if (HasFatalFailure()) return;
    open_tabs(*app, {"first", "second", "third"});
    ASSERT_FALSE(HasFatalFailure());
    // A whole pass after all of the above, with a drops run due.
    press_in_turn(*app, {"c3", "c2", "c1"});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(svc.requests_to("/drops/inventory").empty());
    EXPECT_EQ(count(read_log(*app), "drop claimed"), 0u) << read_log(*app);
    EXPECT_EQ(count(read_log(*app), "drops webview"), 0u) << read_log(*app);
    EXPECT_TRUE(no_drops_view(*app));
    EXPECT_EQ(app->stop(), 0);
  }
}
