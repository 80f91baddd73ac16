/*
 * Turns a sound spec into a file for the platform's detached player, and a file the user picks
 * into a spec.
 */
#include "live/sounds.h"

#include "app/globals.h"

namespace live {

namespace {
// Added by pick_sound_dialog and stripped by sound_file, so both must use the same text.
constexpr std::string_view kFilePrefix = "file:";
}  // namespace

std::optional<std::filesystem::path> sound_file(std::string_view spec, const platform::sounds::Places& places) {
  // "file:/a/b.wav" gives /a/b.wav; whether the file exists is not checked here.
  if (spec.starts_with(kFilePrefix)) return std::filesystem::path(std::string(spec.substr(kFilePrefix.size())));
  return platform::sounds::system_sound(spec, places);
}

void play_sound(const std::string& spec, platform::sounds::PlayObserver ended) {
  auto file = sound_file(spec, platform::sounds::Places::from_environment());
  // With no file to play, `ended` is never called.
  if (!file) return;
  platform::sounds::play_file_detached(std::move(*file), std::move(ended));
}

std::optional<std::string> pick_sound_dialog(platform::Desktop& desktop) {
  platform::FileFilter filter;
  filter.name = app::tr("Äänitiedostot", "Sound files");
  filter.patterns = {"*.wav", "*.mp3", "*.ogg", "*.flac"};
  auto chosen = desktop.pick_file(app::tr("Valitse ilmoitusääni", "Choose notification sound"), {filter});
  if (!chosen) return std::nullopt;
  return std::string(kFilePrefix) + chosen->string();
}

}  // namespace live
