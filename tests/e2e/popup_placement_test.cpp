// The notification window under a real window manager (openbox) with a
// bottom panel: a short card and a tall stack of cards both stand wholly
// inside the work area, in its bottom-right corner, and the window says it
// is a notification, so the manager neither places nor focuses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "e2e/launch.h"
#include "support/automation_client.h"
#include "support/page_call.h"
#include "support/wm_display.h"

using e2e::invoke;
using e2e::Program;
using e2e::Rect;
using namespace std::chrono_literals;

namespace {

constexpr int kScreenWidth = 1280, kScreenHeight = 800;
constexpr int kPanelHeight = 48;
constexpr const char* kTitle = "Vimble-ilmoitus";
// The window keeps 6 pixels from the work area's edges and is as high as
// the cards; a border of the window manager's own may add a few pixels.
constexpr int kCornerSlack = 16;
constexpr int kBorderSlack = 4;

int card_count(Program& app) {
  auto n = app.eval("popup", "document.querySelectorAll('#stack .card').length");
  return n && n->is_number() ? n->get<int>() : -1;
}

// The page's content height once it shows `cards` cards.
int stack_height(Program& app, int cards) {
  auto h = app.wait_for("popup",
                        "(() => {"
                        "  const cards = [...document.querySelectorAll('#stack .card')];"
                        "  if (cards.length !== " +
                            std::to_string(cards) +
                            ") return null;"
                            "  if (cards.some((c) => c.getAnimations().some((a) => a.playState === 'running')))"
                            "    return null;"
                            "  return Math.ceil(document.getElementById('stack').getBoundingClientRect().height);"
                            "})()");
  return h && h->is_number() ? h->get<int>() : -1;
}

// Waits until the window's frame, as high as the cards, stands inside the
// work area in its bottom-right corner; on failure says where it was.
void expect_in_corner(e2e::WmDisplay& desk, const Rect& work, int content_height) {
  std::optional<Rect> frame;
  bool placed = Program::wait_until(
      [&] {
        frame = desk.frame_of(kTitle);
        return frame && frame->inside(work) && work.right() - frame->right() <= kCornerSlack &&
               work.bottom() - frame->bottom() <= kCornerSlack && frame->height >= content_height &&
               frame->height <= content_height + kBorderSlack;
      },
      15s);
  EXPECT_TRUE(placed) << "content " << content_height << " px high; window frame "
                      << (frame ? e2e::to_string(*frame) : std::string("not shown")) << ", work area "
                      << e2e::to_string(work);
}

}  // namespace

TEST(PopupPlacement, ShortAndTallCardsStayInsideTheWorkAreaAboveAPanel) {
  if (!e2e::WmDisplay::openbox_available()) GTEST_SKIP() << "openbox is not installed (scripts/deps.sh installs it)";
  auto desk = e2e::WmDisplay::start(kScreenWidth, kScreenHeight);
  ASSERT_TRUE(desk) << desk.error();
  ASSERT_TRUE((*desk)->add_bottom_panel(kPanelHeight));
  auto work = (*desk)->work_area();
  ASSERT_TRUE(work);

  // Cards that stay until closed, so the stack holds still while measured.
  auto profile = std::make_shared<e2e::Profile>();
  std::string data = profile->env().at("XDG_CONFIG_HOME") + "/com.morvikstead.vimble";
  std::filesystem::create_directories(data);
  std::ofstream(data + "/settings.json") << R"({"lang": "en", "popup_secs": 0})";

  auto app = Program::launch({.args = {"--hidden", "--test-popup"},
                              .env = {{"DISPLAY", (*desk)->name()},
                                      {"WAYLAND_DISPLAY", e2e::kUnset},
                                      {"LANG", "en_US.UTF-8"},
                                      {"LANGUAGE", e2e::kUnset},
                                      {"LC_ALL", e2e::kUnset}},
                              .profile = profile});
  ASSERT_TRUE(app) << app.error();
  ASSERT_TRUE((*app)->wait_for("main-ui", e2e::kMainPageReady));

  // One card: shorter than the window's old floor of 200 pixels.
  int short_height = stack_height(**app, 1);
  ASSERT_GT(short_height, 0);
  EXPECT_LT(short_height, 194);
  expect_in_corner(**desk, *work, short_height);
  auto types = (*desk)->window_types(kTitle);
  EXPECT_NE(std::find(types.begin(), types.end(), "_NET_WM_WINDOW_TYPE_NOTIFICATION"), types.end());

  // A full stack of four cards.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(invoke(**app, "test_notification"), nullptr);
  int tall_height = stack_height(**app, 4);
  ASSERT_GT(tall_height, 3 * short_height);
  expect_in_corner(**desk, *work, tall_height);
  EXPECT_EQ(card_count(**app), 4);
  auto popup = (*app)->window("popup");
  ASSERT_TRUE(popup);
  EXPECT_EQ((*popup)["focused"], false);
}
