#pragma once
// The names of the events the native side sends to the program's own pages
// (Shell::emit, emit_to) and publishes to native listeners (Shell::publish).
// The pages listen for the same names; a name changes here and in ui/ together.
#include <string_view>

namespace events {

// Something the main page shows changed: it calls get_state again. The tray
// listens too and rebuilds its menu.
inline constexpr const char* kState = "state";
// The viewer's tabs or layout changed: the page calls viewer_state again.
inline constexpr const char* kViewerState = "viewer-state";
// A viewer operation failed; the payload is the text to show.
inline constexpr const char* kViewerError = "viewer-error";
// The service's web sign-in that the pages share may have changed.
inline constexpr const char* kWebLoginChanged = "web-login-changed";
// The auto-claim task claimed something; the payload says what.
inline constexpr const char* kAutoClaimed = "auto-claimed";
// New cards wait for the notification page (to that window only).
inline constexpr const char* kPopupPoke = "popup-poke";

// Events that only tell a page to ask again: a page that missed several of
// one needs the latest once, not each (shell/held_events.h holds them back
// from pages nobody sees). Every other event carries something of its own
// (a text to show, a card to take) and reaches the page when raised.
inline bool asks_again(std::string_view event) {
  return event == kState || event == kViewerState || event == kWebLoginChanged;
}

}  // namespace events
