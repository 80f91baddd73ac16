// The page side of a slot's views: the scripts they carry, which of their
// messages count, where their navigations may go and where the links and
// new windows they ask for end up.
#include <memory>
#include <mutex>
#include <string>

#include "app/app.h"
#include "app/globals.h"
#include "config/app_config.h"
#include "platform/desktop.h"
#include "platform/runtime.h"
#include "viewer/inner.h"
#include "viewer/navigation.h"
#include "viewer/page_scripts.h"
#include "viewer/viewer.h"

namespace viewer {

std::shared_ptr<const ServiceHosts> hosts() {
  // Every message, navigation and link of every slot view asks, so the hosts
  // are derived once per configured origin, not parsed again each time. The
  // origin is compared on each call because tests install other
  // configurations while the process runs.
  static std::mutex mutex;
  static std::string derived_from, derived_clips_from;
  static std::shared_ptr<const ServiceHosts> derived;
  const std::string& origin = config::get().web_origin;
  const std::string& clips = config::get().clip_origin;
  std::lock_guard lock(mutex);
  if (!derived || derived_from != origin || derived_clips_from != clips) {
    // The configured origins were checked at start; a fallback keeps tests
    // that never installed them on the service's real hosts.
    auto s = service_hosts(origin, clips);
    derived = std::make_shared<const ServiceHosts>(
        s ? std::move(*s) : *service_hosts("https://www.twitch.tv", "https://clips.twitch.tv"));
    derived_from = origin;
    derived_clips_from = clips;
  }
  return derived;
}

std::vector<std::string> stream_init_scripts(shell::Shell& shell) {
  std::string adblock;
  const std::shared_ptr<Viewer> viewer = get(shell);
  if (viewer->tab_settings().adblock) {
    if (const auto& app = viewer->shared_app()) adblock = read_adblock_script(app->data_dir);
  }
  return {stream_init_script(*hosts(), app::LANG_EN.load(), adblock)};
}

void give_private_world(shell::WebViewSpec& view) {
  view.world = std::string(kScriptWorld);
  view.world_scripts = {relay_script()};
}

bool message_from_service(const std::string& page_url) { return is_web_origin(*hosts(), page_url); }

namespace {

void follow_route(shell::Shell& shell, const LinkRoute& route) {
  switch (route.kind) {
    case LinkRoute::Drop: break;
    case LinkRoute::Browser:
      if (const auto& desktop = get(shell)->app().desktop) (void)desktop->open_url(route.target);
      break;
    case LinkRoute::SignIn: (void)open_twitch_login_window(shell, route.target); break;
    case LinkRoute::Tab: (void)open_link_tab(shell, route.target); break;
  }
}

}  // namespace

bool user_just_acted(shell::Shell& shell, const std::string& label) {
  return recent_user_input(shell.last_user_input(label), std::chrono::steady_clock::now());
}

bool allow_navigation(shell::Shell& shell, const std::string& label, bool stream, const shell::Navigation& n) {
  return allow_navigation(shell, label, stream ? stream_navigation : chat_navigation, n);
}

bool allow_navigation(shell::Shell& shell, const std::string& label, NavigationRule rule, const shell::Navigation& n) {
  // The engine cannot tell a frame's action from the main frame's; an action
  // the user started is taken as the main frame's, and the main frame's
  // final address is decided again at its response.
  bool response = n.stage == shell::Navigation::Stage::MainFrameResponse;
  viewer::Navigation asked{n.url, response || n.user_gesture, !response && n.user_gesture};
  NavDecision d = rule(*hosts(), asked);
  // The engine's gesture flag alone is not enough: only the user's own
  // press in this view, just now, sends anything to the system browser.
  if (d == NavDecision::External && user_just_acted(shell, label)) {
    rt::spawn([&shell, url = n.url] { follow_route(shell, {LinkRoute::Browser, url}); });
  }
  return d == NavDecision::Load;
}

void route_new_window(shell::Shell& shell, const std::string& label, const std::string& url) {
  if (!user_just_acted(shell, label)) return;
  LinkRoute route = route_new_window(*hosts(), url);
  rt::spawn([&shell, route] { follow_route(shell, route); });
}

void open_link(shell::Shell& shell, const std::string& label, const std::string& url) {
  if (!user_just_acted(shell, label)) return;
  follow_route(shell, route_link(*hosts(), url));
}

Result<std::string> checked_service_url(const std::string& url) { return service_page_url(*hosts(), url); }

Result<std::string> checked_stream_url(const std::string& url) { return stream_page_url(*hosts(), url); }

}  // namespace viewer
