#include "app/instance.h"

#include "app/app.h"
#include "app/tabs.h"
#include "app/window.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace app {

bool is_hidden(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--hidden") return true;
  }
  return false;
}

bool wants_test_popup(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--test-popup") return true;
  }
  return false;
}

std::optional<std::string> parse_open_arg(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (!a.starts_with("--open=")) continue;
    const std::string text = platform::trim_space(a.substr(7));
    // Each character of a login comes from at most one code point (four
    // bytes): a longer text can never be one, so it is dropped before any
    // further work and never travels on.
    if (text.size() > kLoginMaxChars * 4) return std::nullopt;
    std::string login = platform::lower_text(text);
    if (login.size() < kLoginMinChars || login.size() > kLoginMaxChars) return std::nullopt;
    for (char c : login) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
    }
    return login;
  }
  return std::nullopt;
}

std::vector<std::string> restart_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool once = a == "--hidden" || a == "--test-popup" || a.starts_with("--open=");
    if (i == 0 || !once) out.push_back(a);  // the program path always stays
  }
  return out;
}

void on_second_instance(shell::Shell& shell, const std::shared_ptr<App>& app, const std::vector<std::string>& args) {
  auto login = parse_open_arg(args);
  if (!login) {
    show_main_window(shell, *app);
    return;
  }
  rt::spawn([app, login = *login] { (void)tabs(*app).open_channel(login); });
}

}  // namespace app
