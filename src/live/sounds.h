#pragma once
// Notification sounds: the sound spec of a card ("file:" + a path, or a
// system sound name such as "win:Default"), played on a thread of its own,
// and the file chooser for the user's own sound.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.h"
#include "platform/result.h"
#include "platform/sounds.h"

namespace live {

// The file a sound spec names: everything after "file:" as it is (possibly
// empty), or the file of a system sound name (exact case). None for any
// other spec ("", "none", unknown names): no sound.
std::optional<std::filesystem::path> sound_file(std::string_view spec, const platform::sounds::Places& places);

// Starts the sound that `spec` names on a thread of its own and returns at once.
// Every failure (no such file, not audio, no output device) is silent;
// `ended` hears how a play that started went. This is the program's sound
// player: start-up hands it to the App as its app::SoundPlayer.
void play_sound(const std::string& spec, platform::sounds::PlayObserver ended = {});

// The native file chooser for a notification sound; "file:" + the chosen
// path, or none when the user cancelled. Blocks until the user answers:
// call it from a worker thread.
std::optional<std::string> pick_sound_dialog(platform::Desktop& desktop);

}  // namespace live
