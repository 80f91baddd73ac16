/*
 * Takes one FakeDesktop through a tray with a menu, a change of visibility, links, autostart and a
 * file pick, checking each answer on the way. The tray callbacks write into local variables, which
 * show what a click, a choice or a visibility change delivered. The last check compares the whole
 * call log, so the order and number of calls above it are part of the expected result.
 */
#include "platform/fake/fake_desktop.h"

#include <gtest/gtest.h>

using platform::FakeDesktop;

TEST(FakeDesktop, RecordsAndDrivesLikeTheRealOne) {
  FakeDesktop d;
  std::vector<std::string> chosen;
  int clicks = 0;
  std::vector<bool> shown;
  auto tray = d.create_tray(
      "main", {"png"}, "Vimble",
      {[&] { ++clicks; }, [&](const std::string& id) { chosen.push_back(id); }, [&](bool on) { shown.push_back(on); }});
  ASSERT_TRUE(tray);
  EXPECT_EQ(d.tray("main"), *tray);
  // A second tray under a name in use is refused, yet the attempt is logged: hence two create_tray
  // entries at the end.
  EXPECT_FALSE(d.create_tray("main", {}, "", {}));
  ASSERT_TRUE((*tray)->set_menu(
      {{"noop", "Nobody is live", false, false}, {"", "", true, true}, {"quit", "Quit", true, false}}));
  ASSERT_TRUE((*tray)->set_tooltip("Vimble – 1 live"));

  EXPECT_TRUE(d.activate("main"));
  EXPECT_FALSE(d.choose("main", "noop"));  // disabled
  EXPECT_FALSE(d.choose("main", "gone"));
  EXPECT_TRUE(d.choose("main", "quit"));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
  EXPECT_EQ(d.tray_state("main")->tooltip, "Vimble – 1 live");
  // A tray host comes and goes; only changes are told.
  EXPECT_TRUE((*tray)->shown());
  EXPECT_TRUE(d.set_tray_shown("main", true));
  EXPECT_TRUE(d.set_tray_shown("main", false));
  EXPECT_FALSE((*tray)->shown());
  EXPECT_FALSE(d.set_tray_shown("gone", false));
  // The tray starts out shown, so setting true changed nothing and only the false reached the
  // callback.
  EXPECT_EQ(shown, std::vector<bool>{false});

  EXPECT_TRUE(d.open_url("https://example.com/vimble/"));
  EXPECT_FALSE(d.open_url("file:///etc/passwd"));
  EXPECT_EQ(d.opened_urls(), std::vector<std::string>{"https://example.com/vimble/"});

  // One call uses up the failure: autostart stays off, and the same call then succeeds.
  d.fail_next("set_autostart", "Permission denied");
  EXPECT_EQ(d.set_autostart(true), Result<>(fail("Permission denied")));
  EXPECT_EQ(d.autostart_enabled(), false);
  EXPECT_TRUE(d.set_autostart(true));
  EXPECT_EQ(d.autostart_enabled(), true);

  d.set_pick_answer("/music/ding.wav");
  EXPECT_EQ(d.pick_file("Choose", {{"Sound files", {"*.wav"}}}), std::filesystem::path("/music/ding.wav"));
  EXPECT_EQ(d.pick_requests().at(0).filters.at(0).patterns, std::vector<std::string>{"*.wav"});

  EXPECT_EQ(d.calls(), (std::vector<std::string>{
                           "create_tray main", "create_tray main", "set_menu main", "set_tooltip main Vimble – 1 live",
                           "open_url https://example.com/vimble/", "open_url file:///etc/passwd", "set_autostart on",
                           "autostart_enabled", "set_autostart on", "autostart_enabled", "pick_file Choose"}));
}
