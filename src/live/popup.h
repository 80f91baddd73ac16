#pragma once
// The notification window "popup", its queue of cards, and the cards that
// are not go-live cards: the test and sample cards, the update card and
// the card of a claimed drop.
//
// Every function here that takes the App lock takes it itself: call them
// with no lock held. Sounds start and the window is poked only after the
// lock has been released.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/records.h"
#include "platform/json.h"
#include "platform/result.h"
#include "shell/shell.h"

namespace app {
struct App;
}

namespace live {

inline constexpr const char* kPopupLabel = "popup";

// Builds the window "popup" on the notification page: hidden, undecorated,
// transparent, always on top, out of the taskbar, never focused.
Result<> create_popup_window(shell::Shell& shell);

// Queues a card with its display time set from popup_secs (whatever the
// caller put in item.secs), starts its sound and pokes the notification
// window. The poll loop raises its go-live cards through this.
void push_popup(app::App& app, shell::Shell& shell, app::PopupItem item, const std::string& sound);

// The command popup_take: every queued card, oldest first; the queue is
// left empty.
json popup_take(app::App& app);

// The command popup_layout: sizes the window to 400 x height CSS pixels
// (no taller than the work area), puts it in the bottom-right corner of its monitor's work area and shows
// it on top without taking the focus; hides it when height is 0 or less.
// Failures are dropped.
void popup_layout(shell::Shell& shell, double height);

// Where popup_layout puts the window on a monitor, in physical pixels.
struct PopupPlacement {
  shell::Size size;
  shell::Point position;
  bool operator==(const PopupPlacement&) const = default;
};
PopupPlacement popup_placement(double height, const shell::Monitor& monitor);

// A value to a signed 32-bit integer: truncated toward zero, saturated at
// both ends, 0 for a value that is not a number.
int32_t truncate_i32(double value);

// Display time of self-closing cards that should not vanish too fast (drop
// and clip cards): 0 stays 0, 1..8 becomes 8, longer times are kept.
uint64_t lasting_secs(uint64_t popup_secs);

// The sample card of the test notification and of "--test-popup".
app::PopupItem sample_popup_item();

// The command test_notification: a card of the channel `id` (live or not)
// or the sample card, with the sound `sound`, else the channel's own, else
// the global one.
void test_notification(app::App& app, shell::Shell& shell, const std::optional<std::string>& id,
                       const std::optional<std::string>& sound);

// An update is available: a card that stays until closed, with the global
// sound. Called by the update task.
void push_update_popup(shell::Shell& shell, app::App& app, const std::string& version, const std::string& notes);

// Turns claimed drops ("auto-claimed" events published by the auto-claim
// task with shell.publish) into cards. Called once at start-up.
void register_auto_claimed_listener(shell::Shell& shell, const std::shared_ptr<app::App>& app);

// One "auto-claimed" payload: a drop gives a card, anything else nothing.
void on_auto_claimed(shell::Shell& shell, app::App& app, const json& payload);

}  // namespace live
