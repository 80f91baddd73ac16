// The service's sign-in window, which the device-code sign-in opens on the
// service's activation page and closes when the sign-in ends.
#include "app/globals.h"
#include "shell/events.h"
#include "viewer/viewer.h"

namespace viewer {

namespace {
constexpr const char* kLoginWindow = "twlogin";
constexpr const char* kLoginView = "twlogin-ui";

// Only a web address with a host is loaded into the window.
Result<> check_url(const std::string& url) {
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = std::string_view(url).substr(8);
  } else if (url.starts_with("http://")) {
    rest = std::string_view(url).substr(7);
  } else {
    return fail("relative URL without a base");
  }
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return fail("empty host");
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return fail("invalid character in the address");
  }
  return {};
}
}  // namespace

Result<> open_twitch_login_window(shell::Shell& shell, const std::string& url) {
  if (auto ok = check_url(url); !ok) return ok;
  if (shell.has_window(kLoginWindow)) {
    (void)shell.navigate(kLoginView, url);
    (void)shell.focus_window(kLoginWindow);
    return {};
  }
  shell::WindowSpec w;
  w.label = kLoginWindow;
  w.title = app::tr("Kirjaudu Twitchiin – Vimble", "Log in to Twitch – Vimble");
  w.inner_size = {520, 780};
  // Its end may have changed the service's sign-in that the pages share.
  w.on_event = [&shell](const shell::WindowEvent& e) {
    if (e.kind == shell::WindowEventKind::Destroyed) {
      reload_all_webviews(shell);
      shell.emit(events::kWebLoginChanged, nullptr);
    }
    return false;
  };
  if (auto made = shell.create_window(w); !made) return made;
  shell::WebViewSpec view;
  view.label = kLoginView;
  view.url = url;
  view.on_new_window = [](const std::string&) {};  // the sign-in stays in its window
  if (auto made = shell.create_webview(kLoginWindow, view); !made) {
    (void)shell.close_window(kLoginWindow);
    return made;
  }
  return {};
}

void close_twitch_login_window(shell::Shell& shell) {
  if (shell.has_window(kLoginWindow)) (void)shell.close_window(kLoginWindow);
}

}  // namespace viewer
