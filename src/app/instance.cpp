#include "app/instance.h"

#include <glib.h>

#include "app/app.h"
#include "app/window.h"
#include "platform/runtime.h"
#include "viewer/viewer.h"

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

std::string lower_text(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out = lower;
    g_free(lower);
    return out;
  }
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// White space as Unicode defines it (which g_unichar_isspace misses a few of).
bool is_white(gunichar c) { return g_unichar_isspace(c) || c == 0x0B || c == 0x85; }

std::optional<std::string> trim_utf8(const std::string& text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && is_white(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !is_white(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string(begin, end);
}

}  // namespace

std::optional<std::string> parse_open_arg(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (!a.starts_with("--open=")) continue;
    auto trimmed = trim_utf8(a.substr(7));
    if (!trimmed) return std::nullopt;
    std::string login = lower_text(*trimmed);
    if (login.empty()) return std::nullopt;
    for (char c : login) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
    }
    return login;
  }
  return std::nullopt;
}

void on_second_instance(shell::Shell& shell, const std::vector<std::string>& args) {
  if (!shell.try_state<App>()) return;  // still starting: the window comes up anyway
  auto login = parse_open_arg(args);
  if (!login) {
    show_main_window(shell);
    return;
  }
  rt::spawn([&shell, login = *login] { (void)viewer::open_channel_tab(shell, login, std::nullopt, std::nullopt); });
}

}  // namespace app
