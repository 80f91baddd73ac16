// Windows of their own over the service's pages: its web sign-in, a
// channel's subscribe page, the moderator view and the chat add-on's
// settings. They share the viewer's browser profile, so a sign-in in one
// counts in every page; at most one window of each kind is open, and asking
// again reuses it.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/globals.h"
#include "config/app_config.h"
#include "shell/events.h"
#include "twitch/records.h"
#include "viewer/inner.h"
#include "viewer/navigation.h"
#include "viewer/viewer.h"
#include "viewer/web_session.h"

namespace viewer {

namespace {

constexpr const char* kLoginWindow = "twlogin";
constexpr const char* kSubsWindow = "subs";
constexpr const char* kModWindow = "modview";
constexpr const char* kChatSettingsWindow = "ffzsettings";

// Sizes of the windows' inner areas, in logical pixels: each fits its page
// without a scroll bar on a 1080p screen.
constexpr shell::Size kLoginSize{520, 780};
constexpr shell::Size kSubsSize{560, 800};
constexpr shell::Size kModSize{1400, 900};
constexpr shell::Size kChatSettingsSize{1000, 760};

constexpr const char* kChatSettingsPath = "/popout/frankerfacez/chat?ffz-settings=chat.input";

// Between the main window and the sign-in window beside it, in logical
// pixels: room for the window manager's frames and a visible gap.
constexpr int kBesideGap = 16;

// The one web view of a window over a service page.
std::string view_of(const std::string& window) { return window + "-ui"; }

// These windows show the service's own pages and nothing else: an address
// handed over by the network or a page could otherwise put any site, or a
// script address, into a window that shares the signed-in profile.
Result<> check_service_url(const std::string& url) {
  auto checked = checked_service_url(url);
  if (!checked) return fail(checked.error());
  return {};
}

std::string service_url(const std::string& path) { return config::get().web_origin + path; }

shell::WindowSpec window_spec(const std::string& label, const std::string& title, shell::Size size) {
  shell::WindowSpec w;
  w.label = label;
  w.title = title;
  w.inner_size = size;
  w.centered = true;
  return w;
}

// Makes the window with its view; a view that cannot be made takes the
// half-made window with it. The view keeps to the service's hosts as a
// stream view does: these windows have no address bar, so a redirect to a
// look-alike sign-in form elsewhere would show under the program's title.
// Another address the user clicks opens in the system browser.
Result<> create_window_with_view(shell::Shell& shell, const shell::WindowSpec& w, shell::WebViewSpec view) {
  view.on_navigation = [&shell, label = view.label](const shell::Navigation& n) {
    return allow_navigation(shell, label, service_window_navigation, n);
  };
  if (auto made = shell.create_window(w); !made) return made;
  if (auto made = shell.create_webview(w.label, view); !made) {
    (void)shell.close_window(w.label);
    return made;
  }
  return {};
}

}  // namespace

namespace {

// Where the sign-in window goes: beside the main window, so the code the
// user compares stays in sight; centred when the main window is not shown.
void place_login_window(shell::Shell& shell, shell::WindowSpec& w) {
  auto visible = shell.has_window("main") ? shell.is_visible("main") : Result<bool>(false);
  auto minimized = visible && *visible ? shell.is_minimized("main") : Result<bool>(true);
  if (!minimized || *minimized) return;
  auto at = shell.outer_position("main");
  auto size = shell.inner_size("main");
  auto monitor = shell.current_monitor("main");
  if (!at || !size || !monitor) return;
  shell::Size own{int(std::lround(w.inner_size.width * monitor->scale)),
                  int(std::lround(w.inner_size.height * monitor->scale))};
  w.position = place_beside(*at, *size, own, *monitor);
  w.centered = false;
}

// Asks the cookie store whether the pages are signed in, and tells them
// when that changed since the last answer. The first answer after the
// window opened is only noted.
void check_web_sign_in(shell::Shell& shell) {
  shell.cookies(config::get().web_origin + "/", [&shell](Result<std::vector<shell::Cookie>> jar) {
    if (!jar || !shell.has_window(kLoginWindow)) return;
    const bool now = has_web_sign_in(*jar);
    {
      auto v = get(shell)->lock();
      const bool first = !v->web_signed_in.has_value();
      if (!first && *v->web_signed_in == now) return;
      v->web_signed_in = now;
      if (first) return;
    }
    shell.emit(events::kWebLoginChanged, nullptr);
  });
}

}  // namespace

shell::Point place_beside(shell::Point main_at, shell::Size main_size, shell::Size own, const shell::Monitor& monitor) {
  const int gap = int(std::lround(kBesideGap * monitor.scale));
  const int left = monitor.work_position.x, top = monitor.work_position.y;
  const int right = left + monitor.work_size.width, bottom = top + monitor.work_size.height;
  int x = 0;
  if (main_at.x + main_size.width + gap + own.width <= right) {
    x = main_at.x + main_size.width + gap;
  } else if (main_at.x - gap - own.width >= left) {
    x = main_at.x - gap - own.width;
  } else if (right - (main_at.x + main_size.width) >= main_at.x - left) {
    x = right - own.width;
  } else {
    x = left;
  }
  x = std::max(left, std::min(x, right - own.width));
  int y = std::max(top, std::min(main_at.y, bottom - own.height));
  return {x, y};
}

void on_cookies_changed(shell::Shell& shell) {
  if (shell.has_window(kLoginWindow)) check_web_sign_in(shell);
}

Result<> open_twitch_login_window(shell::Shell& shell, const std::string& url) {
  if (auto ok = check_service_url(url); !ok) return ok;
  if (shell.has_window(kLoginWindow)) {
    (void)shell.navigate(view_of(kLoginWindow), url);
    (void)shell.focus_window(kLoginWindow);
    return {};
  }
  shell::WindowSpec w = window_spec(kLoginWindow, app::tr("Kirjaudu Twitchiin – Vimble", "Log in to Twitch – Vimble"),
                                    kLoginSize);
  place_login_window(shell, w);
  // Its end may have changed the service's sign-in that the pages share.
  w.on_event = [&shell](const shell::WindowEvent& e) {
    if (e.kind == shell::WindowEventKind::Destroyed) {
      get(shell)->lock()->web_signed_in.reset();
      reload_all_webviews(shell);
      shell.emit(events::kWebLoginChanged, nullptr);
    }
    return false;
  };
  shell::WebViewSpec view;
  view.label = view_of(kLoginWindow);
  view.url = url;
  {
    auto v = get(shell)->lock();
    v->web_signed_in.reset();
  }
  if (auto made = create_window_with_view(shell, w, view); !made) return made;
  check_web_sign_in(shell);  // how it stands as the window opens
  return {};
}

void close_twitch_login_window(shell::Shell& shell) {
  if (shell.has_window(kLoginWindow)) (void)shell.close_window(kLoginWindow);
}

Result<> open_web_window(shell::Shell& shell, const std::string& label, const std::string& title,
                         const std::string& url, shell::Size size) {
  if (auto ok = check_service_url(url); !ok) return ok;
  if (shell.has_window(label)) {
    (void)shell.navigate(view_of(label), url);
    (void)shell.set_title(label, title);
    (void)shell.set_minimized(label, false);
    (void)shell.focus_window(label);
    return {};
  }
  shell::WebViewSpec view;
  view.label = view_of(label);
  view.url = url;
  return create_window_with_view(shell, window_spec(label, title, size), view);
}

Result<> open_subscribe(shell::Shell& shell, const std::string& login) {
  auto lower = twitch::checked_login(login);
  if (!lower) return fail(lower.error());
  return open_web_window(shell, kSubsWindow, app::tr("Tilaa – Vimble", "Subscribe – Vimble"),
                         service_url("/subs/" + *lower), kSubsSize);
}

Result<> open_mod_view_window(shell::Shell& shell, const std::string& login) {
  auto opened = open_web_window(shell, kModWindow, fmt::format("Mod View: {} – Vimble", login),
                                service_url("/moderator/" + login), kModSize);
  if (!opened) return opened;
  // The moderator view plays the channel's stream; the user watches it in a tab.
  (void)shell.set_muted(view_of(kModWindow), true);
  return {};
}

Result<> open_chat_settings_window(shell::Shell& shell) {
  if (shell.has_window(kChatSettingsWindow)) {
    (void)shell.set_minimized(kChatSettingsWindow, false);
    (void)shell.focus_window(kChatSettingsWindow);
    return {};
  }
  std::string url = service_url(kChatSettingsPath);
  if (auto ok = check_service_url(url); !ok) return ok;
  shell::WebViewSpec view;
  view.label = view_of(kChatSettingsWindow);
  view.url = url;
  const ChatScripts scripts = chat_init_scripts(shell);
  view.init_scripts = scripts.scripts;
  give_private_world(view);
  view.on_message = [&shell, label = view.label](const std::string& text, const std::string& page_url) {
    on_chat_settings_message(shell, label, text, page_url);
  };
  auto made = create_window_with_view(shell,
                                      window_spec(kChatSettingsWindow,
                                                  app::tr("Chatin lisäasetukset – Vimble", "Chat settings – Vimble"),
                                                  kChatSettingsSize),
                                      view);
  if (made) catch_up_chat(shell, view.label, scripts.generation);
  return made;
}

std::string chat_settings_view() { return view_of(kChatSettingsWindow); }

}  // namespace viewer
