// The start-of-document scripts of a slot's views, put together from the
// embedded page scripts and the switches of the moment.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/app_config.h"
#include "shell/embedded.h"
#include "viewer/page_scripts.h"

namespace {

namespace fs = std::filesystem;

viewer::ServiceHosts hosts() { return *viewer::service_hosts("https://www.twitch.tv"); }
std::string embedded(const char* path) { return *shell::find_script(path); }

// Fills the placeholders separately from the code under test, so a wrong value there shows as a
// difference. No token contains another, so their order is free. The emote script value brings its
// own quotes, as its token stands for a whole string literal.
std::string replaced(std::string text) {
  for (auto [token, value] :
       {std::pair{"__VIMBLE_WEB_HOST__", "www.twitch.tv"}, std::pair{"__VIMBLE_WEB_DOMAIN__", "twitch.tv"},
        std::pair{"__VIMBLE_EVENT__", "vimble-page-message"}, std::pair{"__VIMBLE_STATE_EVENT__", "vimble-page-state"},
        std::pair{"__VIMBLE_EMOTE_SCRIPT__", "\"https://cdn.frankerfacez.com/script/script.min.js\""}}) {
    // Searches from the start again after every replacement; this ends because no value contains
    // its own token.
    for (size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, std::string(token).size(), value);
  }
  return text;
}

TEST(PageScriptsCompose, StreamScriptExactText) {
  const std::string visibility = embedded("viewer/visibility.js");
  const std::string channel = replaced(embedded("viewer/channel_page.js"));
  // The ad blocking piece has two line feeds before it and one after it, and an empty piece lets
  // them meet.
  EXPECT_EQ(viewer::stream_init_script(hosts(), true, ""),
            "window.__vimbleLang=\"en\";\n" + visibility + "\n\n\n" + channel)
      << "ad blocking off: three line feeds in a row";
  EXPECT_EQ(viewer::stream_init_script(hosts(), false, "blockAds();"),
            "window.__vimbleLang=\"fi\";\n" + visibility + "\n\nblockAds();\n" + channel);
  // Pins the expected text itself: the comparisons above would still pass if a token stayed
  // unfilled on both sides.
  EXPECT_NE(channel.find("var WEB_HOST = \"www.twitch.tv\", WEB_DOMAIN = \"twitch.tv\";"), std::string::npos);
}

TEST(PageScriptsCompose, ChatScriptAndReapply) {
  const std::string chat = replaced(embedded("viewer/chat_page.js"));
  const std::string line = "window.__vimbleAddons = { \"ffzap-bttv\": false, \"7tv-emotes\": true };";
  // The first argument switches ffzap-bttv, the second 7tv-emotes.
  EXPECT_EQ(viewer::addons_line(false, true), line);
  EXPECT_EQ(viewer::chat_init_script(hosts(), false, true), line + "\n" + chat);

  const std::string guard = "window.__vimbleChat) return; window.__vimbleChat = true;";
  ASSERT_NE(chat.find(guard), std::string::npos);
  // Meant for a page where the chat script may have run already: with the guard left in, the
  // script would return at once.
  std::string again = viewer::emote_reapply_script(hosts(), true, false);
  const std::string line2 = viewer::addons_line(true, false);
  ASSERT_TRUE(again.starts_with(line2));
  std::string unguarded = chat;
  // Cuts just the flag test and its assignment, so the rest of the condition still returns. If the
  // text were not found, replace would throw out_of_range.
  unguarded.replace(unguarded.find(" || window.__vimbleChat) return; window.__vimbleChat = true;"),
                    std::string(" || window.__vimbleChat) return; window.__vimbleChat = true;").size(), ") return;");
  EXPECT_EQ(again, line2 + unguarded + "; location.reload();\nvoid 0;");
  EXPECT_EQ(again.find("__vimbleChat"), std::string::npos) << "the once-guard is neither tested nor set";
  EXPECT_NE(again.find("if (window.top !== window) return;"), std::string::npos) << "still the top frame only";
}

TEST(PageScriptsCompose, TheAddOnLoaderIsTheConfiguredAddress) {
  // Static because the lambda below captures nothing.
  static const std::string own = "http://127.0.0.1:8123/emote-addons/script.min.js";
  auto configured = config::build(
      [](const char* name) { return std::string(name) == "VIMBLE_EMOTE_SCRIPT" ? own : std::string(); });
  ASSERT_TRUE(configured);
  config::install(*configured);
  std::string chat = viewer::chat_init_script(hosts(), true, true);
  std::string again = viewer::emote_reapply_script(hosts(), true, true);
  // The installed configuration is shared by the whole process, and other tests expect the default
  // address, so it goes back as soon as both scripts are built.
  config::install(*config::build([](const char*) { return std::string(); }));
  const std::string line = "var FFZ_SCRIPT = \"" + own + "\";";
  EXPECT_NE(chat.find(line), std::string::npos);
  EXPECT_NE(again.find(line), std::string::npos);
  EXPECT_EQ(chat.find("cdn.frankerfacez.com"), std::string::npos);
  // An address that is not https (or loopback http) is refused.
  EXPECT_FALSE(config::build([](const char* name) {
    return std::string(name) == "VIMBLE_EMOTE_SCRIPT" ? std::string("http://cdn.example/x.js\";alert(1)//")
                                                      : std::string();
  }));
}

TEST(PageScriptsCompose, RelayPostsToTheHandlerOfTheProgramsWorld) {
  std::string relay = viewer::relay_script();
  EXPECT_NE(relay.find("window.webkit.messageHandlers[\"webmsg\"]"), std::string::npos);
  // The same event name that replaced() fills in for __VIMBLE_EVENT__.
  EXPECT_NE(relay.find("document.addEventListener(\"vimble-page-message\""), std::string::npos);
  for (const auto& text :
       {relay, viewer::stream_init_script(hosts(), true, ""), viewer::chat_init_script(hosts(), true, true)}) {
    // The search is case-sensitive, so names such as window.__vimbleLang do not match.
    EXPECT_EQ(text.find("__VIMBLE_"), std::string::npos) << "every placeholder filled";
  }
  // The page's world never names the handler.
  EXPECT_EQ(viewer::stream_init_script(hosts(), true, "").find("messageHandlers"), std::string::npos);
  EXPECT_EQ(viewer::chat_init_script(hosts(), true, true).find("messageHandlers"), std::string::npos);
}

TEST(PageScriptsCompose, AdblockPieceFromTheUsersFile) {
  // The process id keeps test runs going on at the same time apart.
  fs::path dir = fs::temp_directory_path() / ("vimble-adblock-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_EQ(viewer::read_adblock_script(dir), "") << "no file: the piece is empty";
  // The temporary stream closes at the end of this statement, so the text is on disk before it is
  // read.
  std::ofstream(dir / "adblock.js") << "blockAds();\n";
  EXPECT_EQ(viewer::read_adblock_script(dir), "blockAds();\n");
  // The file has to go first, as a directory cannot be created under a name that is taken.
  fs::remove(dir / "adblock.js");
  fs::create_directory(dir / "adblock.js");
  EXPECT_EQ(viewer::read_adblock_script(dir), "") << "not a regular file";
  fs::remove_all(dir);
}

}  // namespace
