// The scripts of a slot's views. See page_scripts.h.
#include "viewer/page_scripts.h"

#include "config/app_config.h"
#include "platform/files.h"
#include "platform/json.h"
#include "shell/embedded.h"
#include "shell/shell.h"

namespace viewer {

namespace {

std::string script(std::string_view path) {
  auto text = shell::find_script(path);
  // Embedded at build time: a missing one is a broken build, not a state.
  if (!text) shell::Shell::fatal("missing page script " + std::string(path));
  return *text;
}

void replace_all(std::string& text, std::string_view token, std::string_view value) {
  for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
    text.replace(at, token.size(), value);
  }
}

// Host names as the scripts compare them: only host characters pass the
// address parser, so they cannot end the string they are put into.
std::string with_hosts(std::string text, const ServiceHosts& s) {
  replace_all(text, "__VIMBLE_WEB_HOST__", s.web_host);
  replace_all(text, "__VIMBLE_WEB_DOMAIN__", s.domain);
  replace_all(text, "__VIMBLE_EVENT__", kPageMessageEvent);
  replace_all(text, "__VIMBLE_STATE_EVENT__", kPageStateEvent);
  return text;
}

// The chat script with the configured add-on loader address, written as a
// JSON string so that no character of it can end the script's string.
std::string chat_script(const ServiceHosts& s) {
  std::string text = with_hosts(script("viewer/chat_page.js"), s);
  replace_all(text, "__VIMBLE_EMOTE_SCRIPT__", json(config::get().emote_script).dump());
  return text;
}

constexpr std::string_view kChatGuard =
    "if (window.top !== window || window.__vimbleChat) return; window.__vimbleChat = true;";
constexpr std::string_view kChatTopOnly = "if (window.top !== window) return;";

}  // namespace

std::string read_adblock_script(const std::filesystem::path& data_dir) {
  return platform::read_file(data_dir / kAdblockFile, kAdblockMaxBytes).value_or(std::string());
}

std::string relay_script() {
  std::string text = script("viewer/page_relay.js");
  replace_all(text, "__VIMBLE_HANDLER__", kMessageHandler);
  replace_all(text, "__VIMBLE_EVENT__", kPageMessageEvent);
  return text;
}

std::string stream_init_script(const ServiceHosts& s, bool english, std::string_view adblock) {
  std::string lang = english ? "\"en\"" : "\"fi\"";
  return "window.__vimbleLang=" + lang + ";\n" + script("viewer/visibility.js") + "\n\n" + std::string(adblock) + "\n" +
         with_hosts(script("viewer/channel_page.js"), s);
}

std::string page_state_script(bool bg, double gain, bool close_btn, std::optional<bool> mute) {
  json state{{"bg", bg}, {"gain", gain}, {"closeBtn", close_btn}, {"muteState", mute ? json(*mute) : json(nullptr)}};
  // The JSON text goes in as a string literal: the page reads it as data.
  return "document.dispatchEvent(new CustomEvent(" + json(std::string(kPageStateEvent)).dump() +
         ", {detail: " + json(state.dump()).dump() + "}));\nvoid 0;";
}

std::string addons_line(bool bttv, bool seventv) {
  auto b = [](bool on) { return on ? "true" : "false"; };
  return std::string("window.__vimbleAddons = { \"ffzap-bttv\": ") + b(bttv) + ", \"7tv-emotes\": " + b(seventv) +
         " };";
}

std::string chat_init_script(const ServiceHosts& s, bool bttv, bool seventv) {
  return addons_line(bttv, seventv) + "\n" + chat_script(s);
}

std::string emote_reapply_script(const ServiceHosts& s, bool bttv, bool seventv) {
  std::string chat = chat_script(s);
  replace_all(chat, kChatGuard, kChatTopOnly);
  return addons_line(bttv, seventv) + chat + "; location.reload();\nvoid 0;";
}

}  // namespace viewer
