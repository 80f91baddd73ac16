#pragma once
// The scripts a slot's views run at the start of every top-level document,
// put together from the embedded page scripts and the switches of the
// moment the view is made.
//
// Two worlds. The scripts that must reach the page's own objects (its
// player, FrankerFaceZ, window.open) run in the page's world, where the
// page could also reach a message handler; so the handler is registered in
// a script world of the program's own (kScriptWorld), whose relay script
// (relay_script) alone posts to it. The page-world scripts hand their
// messages to the relay as kPageMessageEvent events on the top document.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/globals.h"
#include "viewer/navigation.h"

namespace viewer {

// The script world of the program's own in a service page, and the name of
// the message handler the shell registers in it (the web-message channel,
// window.webkit.messageHandlers.<kMessageHandler>.postMessage(text)).
inline constexpr std::string_view kScriptWorld = "vimble";
inline constexpr std::string_view kMessageHandler = "webmsg";
// The event on the top document that carries a page-world script's
// message (its detail, a string) to the relay.
inline constexpr std::string_view kPageMessageEvent = "vimble-page-message";
// The event on the top document that hands the stream page its state (a
// JSON text in its detail), dispatched by page_state_script from the
// program's own world.
inline constexpr std::string_view kPageStateEvent = "vimble-page-state";

using app::kAdblockFile;
using app::kAdblockMaxBytes;
// The user's ad-blocking script's text, read when a stream view is made; empty when there is no
// such regular file (a folder, a FIFO or a file over the limit is not read).
std::string read_adblock_script(const std::filesystem::path& data_dir);

// The relay, for the program's world of both views of a slot and of the
// chat-settings window.
std::string relay_script();

// The stream view's page-world script: the language line, the visibility
// override, an empty line, the ad-blocking piece (empty when off), the
// channel page script; joined by line feeds.
std::string stream_init_script(const ServiceHosts& s, bool english, std::string_view adblock);

// Hands a stream page its state as data: run in the program's own world
// of the page, it dispatches kPageStateEvent and gives no value.
std::string page_state_script(bool bg, double gain, bool close_btn, std::optional<bool> mute);

// The chat view's (and the chat-settings window's) page-world script: the
// add-on line, a line feed, the chat page script.
std::string addons_line(bool bttv, bool seventv);
std::string chat_init_script(const ServiceHosts& s, bool bttv, bool seventv);
// Evaluated in an open chat view when the add-on choice changes: the chat
// script runs again without its once-guard, writing the new add-on list,
// and the page reloads.
std::string emote_reapply_script(const ServiceHosts& s, bool bttv, bool seventv);

}  // namespace viewer
