#pragma once
// Sound files: the named system sounds, recognising audio by its content,
// and playing a file to the end through GStreamer.
//
// Nothing here logs or reports to the user: a sound that cannot be played
// is simply not heard.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sounds {

// Where named system sounds are looked for.
struct Places {
  // A Windows folder (the value of WINDIR): its Media folder wins when it
  // holds the named file, as on a machine that shares a Windows install.
  std::optional<std::filesystem::path> windir;
  // Data folders holding sounds/freedesktop/stereo/ (XDG_DATA_DIRS).
  std::vector<std::filesystem::path> data_dirs;

  // From WINDIR and XDG_DATA_DIRS (default /usr/local/share:/usr/share).
  static Places from_environment();
};

// The file of a system sound name ("win:Default", "win:Tada", ...; exact
// case), or none for any other text and when no file is found: first
// WINDIR/Media/<Windows file name>, then the freedesktop sound that stands
// for it.
std::optional<std::filesystem::path> system_sound(std::string_view name, const Places& places);

enum class Format { Wav, Flac, OggVorbis, Mp3 };

// The format of a file by its first bytes: WAV (RIFF/WAVE), FLAC (fLaC with
// its stream information), Ogg whose first stream is Vorbis, MP3 (an MPEG
// layer III frame, after an ID3v2 tag when there is one). Anything else,
// a file too short to tell, and anything that is not a regular file
// (folders, pipes, devices) is none. Reads a few KiB at most, whatever the
// size of the file, and never waits on a pipe.
std::optional<Format> sniff_file(const std::filesystem::path& path);

enum class Outcome { Played, NotAudio, Failed };

// Plays the file to its end and then returns; blocks the calling thread for
// as long as the sound lasts. `sink` names the GStreamer element that takes
// the sound (the default output when empty; tests pass "fakesink").
Outcome play_file(const std::filesystem::path& path, const std::string& sink = "");

// Told how a detached play ended, on its thread, once it has; tests pass a
// recorder. An empty function tells nobody.
using PlayObserver = std::function<void(const std::filesystem::path&, Outcome)>;

// Plays the file on a new thread of its own and returns at once; `ended`
// hears how it went. When no thread can be started, the sound is skipped.
void play_file_detached(std::filesystem::path path, PlayObserver ended = {});

}  // namespace platform::sounds
