// The claim page scripts in the real engine, on the fake service's fixture
// pages: what they press, what they name, and that the page cannot change
// what they see. The scripts run in the claim world, as the task runs them.
// Last, the task's two halves on the fake's chat and inventory.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <mutex>

#include "claim/claim.h"
#include "fake-service/fake_service.h"
#include "gtk/with_shell.h"
#include "main/setup.h"
#include "platform/runtime.h"
#include "shell/events.h"
#include "support/automation_client.h"
#include "viewer/viewer.h"

using namespace std::chrono_literals;

namespace {

bool wait_until(const std::function<bool()>& fn) { return e2e::Program::wait_until(fn, 15s); }

Result<json> run(shell::GtkShell& shell, const std::string& label, const std::string& script, bool in_world) {
  rt::OneShot<Result<json>> answer;
  auto done = [answer](Result<json> r) { answer.send(std::move(r)); };
  if (in_world) {
    shell.eval_in_world(label, claim::kClaimWorld, script, done);
  } else {
    shell.eval(label, script, done);
  }
  auto r = answer.recv_for(20s);
  return r ? std::move(*r) : Result<json>(fail("no answer"));
}
// In the page's own world: how the page itself (and the test) sees it.
json page(shell::GtkShell& shell, const std::string& label, const std::string& script) {
  auto r = run(shell, label, script, false);
  EXPECT_TRUE(r) << script << ": " << r.error();
  return r ? *r : json("failed");
}
json claim_script(shell::GtkShell& shell, const std::string& label, std::string_view path) {
  auto r = run(shell, label, claim::script(path), true);
  EXPECT_TRUE(r) << path << ": " << r.error();
  return r ? *r : json("failed");
}
// The ids of the buttons pressed so far, in order, as the page recorded them.
json clicks(shell::GtkShell& shell, const std::string& label) {
  return page(shell, label, "document.getElementById('clicks').dataset.clicks");
}

// A shown window with one view on `path` of the fake service, loaded.
struct Fixture {
  fake::FakeService service;
  std::mutex mutex;
  std::vector<std::string> refused;  // navigations the drops filter cancelled

  void open(shell::GtkShell& shell, const std::string& path) {
    ASSERT_TRUE(service.start());
    shell::WindowSpec w;
    w.label = "claimwin";
    w.title = "claim fixture";
    w.inner_size = {600, 400};
    w.focus = false;
    ASSERT_TRUE(shell.create_window(w));
    shell::WebViewSpec v;
    v.label = "page";
    v.url = service.base_url() + path;
    v.on_navigation = [this, origin = service.base_url()](const shell::Navigation& n) {
      bool allowed = claim::drops_navigation_allowed(n.url, origin);
      std::lock_guard lock(mutex);
      if (!allowed) refused.push_back(n.url);
      return allowed;
    };
    ASSERT_TRUE(shell.create_webview("claimwin", v));
    // The fixture itself, loaded (not the blank page before it).
    ASSERT_TRUE(wait_until([&] {
      return page(shell, "page", "document.readyState === 'complete' && !!document.getElementById('clicks')") == true;
    }));
  }
  bool was_refused(const std::string& tail) {
    std::lock_guard lock(mutex);
    return std::any_of(refused.begin(), refused.end(), [&](const std::string& u) { return u.ends_with(tail); });
  }
};

TEST(ClaimScripts, TheChestIsPressedWhenItCanBeAndNeverWhenDisabled) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  gtktest::with_shell("ClaimChest", [](shell::GtkShell& shell) {
    Fixture f;
    f.open(shell, "/claim-fixture/chat");
    page(shell, "page", "document.getElementById('chest').disabled = true; true");
    EXPECT_EQ(claim_script(shell, "page", claim::kBonusScript), "none");
    EXPECT_EQ(clicks(shell, "page"), "");
    page(shell, "page", "document.getElementById('chest').disabled = false; true");
    EXPECT_EQ(claim_script(shell, "page", claim::kBonusScript), "claimed");
    EXPECT_EQ(clicks(shell, "page"), "chest");
    EXPECT_TRUE(f.service.wait_for_requests_to("/claim-fixture/click", 1));
    page(shell, "page", "document.getElementById('chest').remove(); true");
    EXPECT_EQ(claim_script(shell, "page", claim::kBonusScript), "none");
    EXPECT_EQ(clicks(shell, "page"), "chest");
  });
}

TEST(ClaimScripts, TheScanPressesEachClaimableButtonOnceAndNamesItsDrop) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  gtktest::with_shell("ClaimScan", [](shell::GtkShell& shell) {
    Fixture f;
    f.open(shell, "/drops/inventory");
    // The page's move to another host was cancelled, and it stayed.
    ASSERT_TRUE(wait_until([&] { return f.was_refused("/claim-fixture/away"); }));
    EXPECT_EQ(page(shell, "page", "location.pathname"), "/drops/inventory");
    EXPECT_EQ(claim_script(shell, "page", claim::kDropsReadyScript), "ready");
    // Found twice, pressed once; " CLAIM NOW " matches, "Claim now!" does
    // not; the disabled one and the dialog's are left; the paragraph that
    // only repeats the claim text is no name.
    EXPECT_EQ(claim_script(shell, "page", claim::kDropsScanScript), R"(["Dawn Chest","Dawn Chest"])");
    EXPECT_EQ(clicks(shell, "page"), "by-selector by-text");
    EXPECT_TRUE(f.service.wait_for_requests_to("/claim-fixture/click", 2));
    // Nothing claimable: the empty list.
    page(shell, "page", "document.querySelectorAll('main section').forEach((s) => s.remove()); true");
    EXPECT_EQ(claim_script(shell, "page", claim::kDropsScanScript), "[]");
  });
}

TEST(ClaimScripts, TheInventoryIsReadyAtFortyOneCharactersOfText) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  gtktest::with_shell("ClaimReady", [](shell::GtkShell& shell) {
    Fixture f;
    f.open(shell, "/drops/inventory");
    struct Case {
      std::string text;
      const char* answer;
    };
    const Case cases[] = {{std::string(40, 'x'), "wait"},
                          {std::string(41, 'x'), "ready"},
                          {"   " + std::string(40, 'x') + "   ", "wait"}};
    for (const auto& c : cases) {
      page(shell, "page", "document.querySelector('main').textContent = '" + c.text + "'; true");
      EXPECT_EQ(claim_script(shell, "page", claim::kDropsReadyScript), c.answer) << c.text.size();
    }
    page(shell, "page", "document.querySelector('main').remove(); true");
    EXPECT_EQ(claim_script(shell, "page", claim::kDropsReadyScript), "wait");
  });
}

TEST(ClaimScripts, ThePageCannotChangeWhatTheScriptsSee) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  gtktest::with_shell("ClaimWorld", [](shell::GtkShell& shell) {
    Fixture f;
    f.open(shell, "/drops/inventory");
    // The page replaces what a script in its world would call.
    const std::string tamper =
        "JSON.stringify = () => '[\"forged\"]';"
        "HTMLElement.prototype.click = function () {};"
        "Document.prototype.querySelectorAll = function () { return []; };"
        "String.prototype.trim = function () { return 'claim now'; };"
        "true";
    page(shell, "page", tamper);
    // In the page's world the scan would be fooled...
    auto fooled = run(shell, "page", claim::script(claim::kDropsScanScript), false);
    ASSERT_TRUE(fooled);
    EXPECT_EQ(*fooled, R"(["forged"])");
    EXPECT_EQ(clicks(shell, "page"), "");
    // ...in the claim world it is not.
    EXPECT_EQ(claim_script(shell, "page", claim::kDropsScanScript), R"(["Dawn Chest","Dawn Chest"])");
    EXPECT_EQ(clicks(shell, "page"), "by-selector by-text");
  });
}

// The task's options on the fake service, signed in on the web, with the
// lines it logs kept.
struct TaskLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  claim::Options options(const fake::FakeService& service) {
    claim::Options o;
    o.web_origin = service.base_url();
    o.web_signed_in = [] { return true; };
    o.log = [this](std::string_view tag, std::string_view text) {
      std::lock_guard lock(mutex);
      lines.push_back(std::string(tag) + " " + std::string(text));
    };
    return o;
  }
};

TEST(ClaimTask, ADropsRunClaimsTheInventoryInItsHiddenViewAndClosesIt) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  gtktest::with_shell("ClaimRun", [](shell::GtkShell& shell) {
    fake::FakeService service;
    ASSERT_TRUE(service.start());
    TaskLog log;
    std::vector<json> announced;
    shell.listen(events::kAutoClaimed, [&](const json& payload) {
      std::lock_guard lock(log.mutex);
      announced.push_back(payload);
    });
    claim::Task task(shell, nullptr, nullptr, log.options(service));
    task.claim_drops();  // on the real clock: the page settles, is checked, scanned
    // The page's move to another host did not happen: it was still there to
    // be scanned, and both claimable buttons were pressed. The page reports
    // each press on its own connection, so the two may arrive in either order
    // (the order of the presses in the page is checked by the test above).
    ASSERT_TRUE(service.wait_for_requests_to("/claim-fixture/click", 2));
    std::vector<std::string> pressed;
    for (const auto& r : service.requests_to("/claim-fixture/click"))
      pressed.push_back(r.query_value("what").value_or(""));
    std::ranges::sort(pressed);
    EXPECT_EQ(pressed, (std::vector<std::string>{"by-selector", "by-text"}));
    EXPECT_TRUE(service.requests_to("/claim-fixture/away").empty());
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"INFO drop claimed: Dawn Chest", "INFO drop claimed: Dawn Chest"}));
    EXPECT_EQ(announced, (std::vector<json>{json::object({{"kind", "drop"}, {"name", "Dawn Chest"}})}));
    EXPECT_FALSE(shell.has_webview(claim::kDropsLabel));
    EXPECT_FALSE(shell.has_window(claim::kDropsLabel));
  });
}

// An inventory page that reloads itself without end: every script the run
// sends may meet a page on its way out, yet the run ends on its own
// deadlines, claims no drop twice and leaves no view behind.
TEST(ClaimTask, AnInventoryThatReloadsWithoutEndStillEndsTheRun) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  gtktest::with_shell("ClaimLoop", [](shell::GtkShell& shell) {
    fake::FakeService service;
    ASSERT_TRUE(service.start());
    const std::string restless =
        "<!doctype html><html><body><main>" + std::string(60, 'x') +
        "<section><p>Night Cache</p><button>Claim now</button></section></main>"
        "<script>setTimeout(() => location.replace('/drops/inventory?again=' + Date.now()), 10)</script>"
        "</body></html>";
    service.script("GET", "/drops/inventory", testsupport::Reply::text(200, restless, "text/html"), 100000);
    TaskLog log;
    claim::Task task(shell, nullptr, nullptr, log.options(service));
    task.claim_drops();  // returns: the run did not wait on the page for good
    EXPECT_GT(service.requests_to("/drops/inventory").size(), 10u) << "the page did not reload";
    std::lock_guard lock(log.mutex);
    // One scan at the most, of one page: one claim at the most.
    EXPECT_LE(std::ranges::count(log.lines, "INFO drop claimed: Night Cache"), 1) << testing::PrintToString(log.lines);
    EXPECT_FALSE(shell.has_webview(claim::kDropsLabel));
    EXPECT_FALSE(shell.has_window(claim::kDropsLabel));
  });
}

TEST(ClaimTask, AChestInASlotsChatIsPressedOnceWithinTheCooldown) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  gtktest::with_shell("ClaimBonusRun", [](shell::GtkShell& shell) {
    Fixture f;
    f.open(shell, "/claim-fixture/chat");
    // Slot 7's chat view is the fixture's chat.
    auto slots_viewer = viewer::register_viewer(shell, nullptr);
    {
      auto v = viewer::get(shell)->lock();
      viewer::Slot slot;
      slot.id = 7;
      slot.login = "revontuli";
      v->slots.push_back(slot);
    }
    shell::WebViewSpec chat;
    chat.label = "c7";
    chat.url = f.service.base_url() + "/claim-fixture/chat";
    ASSERT_TRUE(shell.create_webview("claimwin", chat));
    ASSERT_TRUE(wait_until([&] { return page(shell, "c7", "!!document.getElementById('clicks')") == true; }));
    TaskLog log;
    claim::Task task(shell, nullptr, app::claim_tabs(slots_viewer), log.options(f.service));
    task.bonus_pass();
    task.bonus_pass();  // moments later: the channel waits out its minute
    ASSERT_TRUE(f.service.wait_for_requests_to("/claim-fixture/click", 1));
    EXPECT_EQ(clicks(shell, "c7"), "chest");
    EXPECT_EQ(f.service.requests_to("/claim-fixture/click").size(), 1u);
    std::lock_guard lock(log.mutex);
    EXPECT_EQ(log.lines, std::vector<std::string>{"INFO bonus claimed: revontuli"});
  });
}

}  // namespace
