#pragma once
// The notification window "popup" and its queue of cards.
#include <memory>
#include <string>

#include "live/records.h"
#include "platform/result.h"
#include "shell/shell.h"

namespace app {
struct App;
}

namespace live {

// Builds the hidden, undecorated, always-on-top window "popup" on the
// notification page.
Result<> create_popup_window(shell::Shell& shell);

// Queues a card (its display time set from popup_secs), starts its sound
// and pokes the notification window. Takes the App lock itself.
void push_popup(app::App& app, shell::Shell& shell, PopupItem item, const std::string& sound);

// The sample card of the test notification and of "--test-popup".
PopupItem sample_popup_item();

// Plays a sound spec on a thread of its own; returns at once.
void play_sound(const std::string& spec);

// Turns claimed drops ("auto-claimed" events) into cards.
void register_auto_claimed_listener(shell::Shell& shell);

}  // namespace live
