#include "live/sounds.h"

#include <mutex>

#include "app/globals.h"

namespace live {

namespace {
constexpr std::string_view kFilePrefix = "file:";

std::mutex g_player_mutex;
std::function<void(const std::string&)> g_player;
}  // namespace

std::optional<std::filesystem::path> sound_file(std::string_view spec, const platform::sounds::Places& places) {
  if (spec.starts_with(kFilePrefix)) return std::filesystem::path(std::string(spec.substr(kFilePrefix.size())));
  return platform::sounds::system_sound(spec, places);
}

void play_sound(const std::string& spec) {
  std::function<void(const std::string&)> player;
  {
    std::lock_guard lock(g_player_mutex);
    player = g_player;
  }
  if (player) {
    player(spec);
    return;
  }
  auto file = sound_file(spec, platform::sounds::Places::from_environment());
  if (!file) return;
  platform::sounds::play_file_detached(std::move(*file));
}

void set_sound_player(std::function<void(const std::string& spec)> player) {
  std::lock_guard lock(g_player_mutex);
  g_player = std::move(player);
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
