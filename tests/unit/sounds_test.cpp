// Notification sounds: sound specs, the system sound names, recognising
// audio by content, and playback through GStreamer into a null output.
#include <fcntl.h>
#include <gst/gst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app_test_util.h"
#include "live/sounds.h"
#include "platform/sounds.h"

namespace {

namespace fs = std::filesystem;
using platform::sounds::Format;
using platform::sounds::Outcome;
using testutil::write_text;
using namespace std::string_literals;

std::string le(uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// A short PCM WAV: 16-bit mono at 8 kHz.
std::string wav(size_t samples) {
  std::string data;
  for (size_t i = 0; i < samples; ++i) data += le(static_cast<uint32_t>((i % 16) * 1000), 2);
  return "RIFF" + le(36 + data.size(), 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) +
         le(16000, 4) + le(2, 2) + le(16, 2) + "data" + le(data.size(), 4) + data;
}

// The first page of an Ogg stream whose first packet begins with `packet`.
std::string ogg_page(const std::string& packet) {
  return std::string("OggS") + '\0' + '\x02' + std::string(20, '\0') + '\x01' + static_cast<char>(packet.size()) +
         packet;
}

// An ID3v2.4 tag of `size` bytes of padding.
std::string id3(uint32_t size) {
  std::string out = std::string("ID3") + '\x04' + '\0' + '\0';
  for (int shift : {21, 14, 7, 0}) out.push_back(static_cast<char>((size >> shift) & 0x7F));
  return out + std::string(size, '\0');
}

const std::string kMp3Frame = "\xFF\xFB\x90\x64" + std::string(413, '\0');  // MPEG-1 layer III, 128 kbit/s
const std::string kMp2Frame = "\xFF\xFD\x90\x64" + std::string(413, '\0');  // layer II

TEST(SoundSniff, RecognisesTheFourFormatsByContent) {
  testutil::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<Format> format;
  } cases[] = {
      {"a.txt", wav(10), Format::Wav},  // the name does not matter
      {"b.wav", "RIFF\0\0\0\0WAV"s, std::nullopt},
      {"c.flac", std::string("fLaC\x80\x00\x00\x22", 8) + std::string(34, '\0'), Format::Flac},
      {"d.flac", std::string("fLaC\x04\x00\x00\x22", 8) + std::string(34, '\0'), std::nullopt},
      {"e.ogg", ogg_page(std::string("\x01vorbis", 7) + std::string(23, '\0')), Format::OggVorbis},
      {"f.ogg", ogg_page("OpusHead" + std::string(11, '\0')), std::nullopt},
      {"g.ogg", "OggS\0\x02"s, std::nullopt},
      {"h.mp3", kMp3Frame, Format::Mp3},
      {"i.mp3", kMp2Frame, std::nullopt},
      {"j.mp3", id3(100) + kMp3Frame, Format::Mp3},
      {"k.mp3", id3(20000) + kMp3Frame, Format::Mp3},  // audio starts past the first read
      {"l.mp3", id3(100) + "plain text after a tag", std::nullopt},
      {"m.mp3", id3(100).substr(0, 50), std::nullopt},  // the tag claims more than there is
      {"n.wav", "hello, this is not a sound", std::nullopt},
      {"o.wav", "", std::nullopt},
      {"p.mp3", "\xFF", std::nullopt},
  };
  for (const Case& c : cases) {
    write_text(dir.path() / c.name, c.bytes);
    EXPECT_EQ(platform::sounds::sniff_file(dir.path() / c.name), c.format) << c.name;
  }
}

TEST(SoundSniff, RefusesWhatIsNotARegularFileAndNeverReadsAHugeOneWhole) {
  testutil::TempDir dir;
  fs::path fifo = dir.path() / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it must not wait for a writer
  fs::path huge = dir.path() / "huge.mp3";
  {
    int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(2) << 30), 0);  // 2 GiB, sparse
    ::close(fd);
  }
  for (const fs::path& p : {dir.path(), fifo, fs::path("/dev/zero"), dir.path() / "missing.wav", huge}) {
    EXPECT_EQ(platform::sounds::sniff_file(p), std::nullopt) << p;
  }
}

TEST(SoundSpec, FileSpecsKeepTheirPathAndOnlyExactNamesCount) {
  testutil::TempDir dir;
  fs::create_directories(dir.path() / "Windows/Media");
  write_text(dir.path() / "Windows/Media/tada.wav", wav(10));
  platform::sounds::Places places;
  places.windir = dir.path() / "Windows";
  struct Case {
    std::string spec;
    std::optional<fs::path> file;
  } cases[] = {
      {"file:/a b/c.wav", fs::path("/a b/c.wav")},
      {"file: x.mp3 ", fs::path(" x.mp3 ")},  // not trimmed
      {"file:", fs::path("")},
      {"win:Tada", dir.path() / "Windows/Media/tada.wav"},
      {"FILE:/a.wav", std::nullopt},
      {"win:default", std::nullopt},
      {" win:Tada", std::nullopt},
      {"win:Unknown", std::nullopt},
      {"none", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(live::sound_file(c.spec, places), c.file) << c.spec;
}

TEST(SystemSounds, WindowsMediaFolderFirstThenTheFreedesktopTheme) {
  testutil::TempDir dir;
  fs::path media = dir.path() / "win/Media", theme = dir.path() / "share/sounds/freedesktop/stereo";
  fs::create_directories(media);
  fs::create_directories(theme);
  write_text(media / "Windows Notify Calendar.wav", wav(10));
  write_text(theme / "bell.oga", "x");
  write_text(theme / "dialog-information.oga", "x");
  platform::sounds::Places places;
  places.windir = dir.path() / "win";
  places.data_dirs = {dir.path() / "nothing-here", dir.path() / "share"};
  EXPECT_EQ(platform::sounds::system_sound("win:Calendar", places), media / "Windows Notify Calendar.wav");
  EXPECT_EQ(platform::sounds::system_sound("win:Reminder", places), media / "Windows Notify Calendar.wav");
  EXPECT_EQ(platform::sounds::system_sound("win:Chimes", places), theme / "bell.oga");
  EXPECT_EQ(platform::sounds::system_sound("win:Default", places), theme / "dialog-information.oga");
  EXPECT_EQ(platform::sounds::system_sound("win:Proximity", places), std::nullopt);  // found nowhere
  places.windir.reset();
  EXPECT_EQ(platform::sounds::system_sound("win:Calendar", places), std::nullopt);
}

TEST(SystemSounds, EveryNamePlaysOnAPlainLinuxDesktop) {
  platform::sounds::Places places;
  places.data_dirs = {"/usr/share"};
  if (!fs::exists("/usr/share/sounds/freedesktop/stereo")) GTEST_SKIP() << "no freedesktop sound theme";
  // Every system sound name the program knows: the settings page offers
  // some, and stored choices may name the others.
  const char* names[] = {"win:Default", "win:IM",   "win:Messaging", "win:SMS",      "win:Nudge",    "win:Mail",
                         "win:Email",   "win:Tada", "win:Chimes",    "win:Calendar", "win:Reminder", "win:Proximity"};
  for (const char* name : names) {
    auto file = platform::sounds::system_sound(name, places);
    ASSERT_TRUE(file) << name;
    EXPECT_EQ(platform::sounds::sniff_file(*file), Format::OggVorbis) << name;
  }
  // Names that share a Windows file share the sound.
  for (auto [a, b] : {std::pair{"win:IM", "win:Messaging"},
                      {"win:SMS", "win:Nudge"},
                      {"win:Mail", "win:Email"},
                      {"win:Calendar", "win:Reminder"}}) {
    EXPECT_EQ(platform::sounds::system_sound(a, places), platform::sounds::system_sound(b, places)) << a;
  }
}

TEST(PlaySound, FailuresAreSilentAndNeverBlockTheCaller) {
  testutil::TempDir dir;
  fs::path fifo = dir.path() / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_text(dir.path() / "text.mp3", "not audio");
  // The real player: each spec starts a thread (or none) and returns; the
  // threads end without a sound.
  // What the plays tell, shared with their threads, which may outlive a
  // failed wait here.
  struct Ended {
    std::mutex mutex;
    std::vector<std::pair<fs::path, Outcome>> plays;
  };
  auto ended = std::make_shared<Ended>();
  auto observer = [ended](const fs::path& p, Outcome o) {
    std::lock_guard lock(ended->mutex);
    ended->plays.emplace_back(p, o);
  };
  for (const std::string& spec : std::vector<std::string>{"file:/nonexistent/x.wav", "file:", "win:Nope", "none", "",
                                                          "file:" + dir.path().string(), "file:" + fifo.string(),
                                                          "file:" + (dir.path() / "text.mp3").string()}) {
    EXPECT_NO_THROW(live::play_sound(spec, observer)) << spec;
  }
  // Five specs name a file; the other three start nothing.
  EXPECT_TRUE(testutil::eventually([&] {
    std::lock_guard lock(ended->mutex);
    return ended->plays.size() >= 5;
  }));
  {
    std::lock_guard lock(ended->mutex);
    EXPECT_EQ(ended->plays.size(), 5u);
    for (const auto& [p, o] : ended->plays) EXPECT_EQ(o, Outcome::NotAudio) << p;
  }
  // The same files played in place end at once without a sound.
  for (const fs::path& p : {fs::path("/nonexistent/x.wav"), dir.path(), fifo, dir.path() / "text.mp3"}) {
    EXPECT_EQ(platform::sounds::play_file(p, "fakesink"), Outcome::NotAudio) << p;
  }
}

// --- playback into a null output --------------------------------------------------

// Writes a short tone through GStreamer encoders (and a muxer), so the tests
// need no sample files. False when an element is missing.
bool encode(const fs::path& out, std::vector<const char*> names) {
  if (!gst_init_check(nullptr, nullptr, nullptr)) return false;
  GstElement* pipeline = gst_pipeline_new(nullptr);
  std::vector<GstElement*> chain;
  names.insert(names.begin(), {"audiotestsrc", "audioconvert", "audioresample"});
  names.push_back("filesink");
  for (const char* name : names) {
    GstElement* e = gst_element_factory_make(name, nullptr);
    if (!e) {
      gst_object_unref(pipeline);
      return false;
    }
    gst_bin_add(GST_BIN(pipeline), e);
    chain.push_back(e);
  }
  g_object_set(chain.front(), "num-buffers", 8, nullptr);
  g_object_set(chain.back(), "location", out.c_str(), nullptr);
  bool ok = true;
  for (size_t i = 0; i + 1 < chain.size(); ++i) ok = ok && gst_element_link(chain[i], chain[i + 1]);
  if (ok) {
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                 GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg) gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
  }
  gst_object_unref(pipeline);
  return ok;
}

TEST(PlaySound, PlaysEachFormatToTheEndAndNothingElse) {
  testutil::TempDir dir;
  write_text(dir.path() / "tone.wav", wav(800));
  struct Case {
    const char* file;
    std::vector<const char*> encoder;
    Outcome outcome;
  } cases[] = {
      {"tone.flac", {"flacenc"}, Outcome::Played},
      {"tone.mp3", {"lamemp3enc"}, Outcome::Played},
      {"tone.ogg", {"vorbisenc", "oggmux"}, Outcome::Played},
      {"opus.ogg", {"opusenc", "oggmux"}, Outcome::NotAudio},  // Ogg, but not Vorbis
  };
  EXPECT_EQ(platform::sounds::play_file(dir.path() / "tone.wav", "fakesink"), Outcome::Played);
  for (const Case& c : cases) {
    if (!encode(dir.path() / c.file, c.encoder)) {
      ADD_FAILURE() << "cannot make " << c.file;
      continue;
    }
    EXPECT_EQ(platform::sounds::play_file(dir.path() / c.file, "fakesink"), c.outcome) << c.file;
  }
  // A tag in front of the audio.
  write_text(dir.path() / "tagged.mp3", id3(300) + testutil::read_text(dir.path() / "tone.mp3"));
  EXPECT_EQ(platform::sounds::play_file(dir.path() / "tagged.mp3", "fakesink"), Outcome::Played);
  // Damaged content: the right start, then noise.
  write_text(dir.path() / "broken.wav", "RIFF\x10\0\0\0WAVEjunkjunkjunkjunk"s + std::string(3000, '\x7f'));
  EXPECT_EQ(platform::sounds::play_file(dir.path() / "broken.wav", "fakesink"), Outcome::Failed);
  write_text(dir.path() / "broken.mp3", kMp3Frame.substr(0, 4) + std::string(5000, '\x55'));
  EXPECT_EQ(platform::sounds::play_file(dir.path() / "broken.mp3", "fakesink"), Outcome::Failed);
  // No such output.
  EXPECT_EQ(platform::sounds::play_file(dir.path() / "tone.wav", "no-such-sink"), Outcome::Failed);
  // The default sound of a plain Linux desktop.
  if (auto file = platform::sounds::system_sound("win:Default", platform::sounds::Places{{}, {"/usr/share"}})) {
    EXPECT_EQ(platform::sounds::play_file(*file, "fakesink"), Outcome::Played);
  }
}

TEST(PlaySound, PathCharactersNeverChangeWhatIsBuilt) {
  testutil::TempDir dir;
  // Text that a pipeline description would read as more elements.
  fs::path odd = dir.path() / "a ! filesink location=x name=b #?%.wav";
  write_text(odd, wav(200));
  EXPECT_EQ(platform::sounds::play_file(odd, "fakesink"), Outcome::Played);
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
  EXPECT_FALSE(fs::exists("x"));
}

}  // namespace
