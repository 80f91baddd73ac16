#include "platform/sounds.h"

#include <fcntl.h>
#include <gst/gst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace platform::sounds {

namespace fs = std::filesystem;

namespace {

struct SystemSound {
  std::string_view name;
  std::string_view windows_file;  // in the Media folder of a Windows install
  std::string_view theme_sound;   // the freedesktop sound theme's name for a like sound
};

// Names that share a Windows file share the theme sound too.
constexpr std::array<SystemSound, 12> kSystemSounds{{
    {"win:Default", "Windows Notify System Generic.wav", "dialog-information"},
    {"win:IM", "Windows Notify Messaging.wav", "message-new-instant"},
    {"win:Messaging", "Windows Notify Messaging.wav", "message-new-instant"},
    {"win:SMS", "Windows Message Nudge.wav", "window-attention"},
    {"win:Nudge", "Windows Message Nudge.wav", "window-attention"},
    {"win:Mail", "Windows Notify Email.wav", "message"},
    {"win:Email", "Windows Notify Email.wav", "message"},
    {"win:Tada", "tada.wav", "complete"},
    {"win:Chimes", "chimes.wav", "bell"},
    {"win:Calendar", "Windows Notify Calendar.wav", "alarm-clock-elapsed"},
    {"win:Reminder", "Windows Notify Calendar.wav", "alarm-clock-elapsed"},
    {"win:Proximity", "Windows Proximity Notification.wav", "device-added"},
}};

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::vector<fs::path> split_dirs(const char* text) {
  std::vector<fs::path> out;
  std::string_view rest = text ? text : "";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string_view part = rest.substr(0, colon);
    if (!part.empty()) out.emplace_back(std::string(part));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

// --- content -------------------------------------------------------------------

constexpr size_t kHeadBytes = 8192;

// A file opened for sniffing; closed on scope exit.
class File {
 public:
  explicit File(const fs::path& p) : fd_(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Open and a regular file (not a folder, pipe or device).
  bool regular() {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size_ = static_cast<uint64_t>(st.st_size);
    return true;
  }
  uint64_t size() const { return size_; }
  // Up to n bytes from offset; fewer at the end of the file or on an error.
  std::string read_at(uint64_t offset, size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd_, out.data() + got, n - got, static_cast<off_t>(offset + got));
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

uint8_t byte(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

// The four bytes of an MPEG audio frame header of layer III.
bool layer3_frame(std::string_view h) {
  if (h.size() < 4 || byte(h, 0) != 0xFF || (byte(h, 1) & 0xE0) != 0xE0) return false;
  int version = (byte(h, 1) >> 3) & 3;  // 1 is reserved
  int layer = (byte(h, 1) >> 1) & 3;    // 1 is layer III
  int bitrate = byte(h, 2) >> 4;        // 0 (free) and 15 (bad) are refused
  int rate = (byte(h, 2) >> 2) & 3;     // 3 is reserved
  return version != 1 && layer == 1 && bitrate != 0 && bitrate != 15 && rate != 3;
}

// Where the audio starts after the ID3v2 tags at the start, if the file
// has any: tags may be long (cover images), so the offset may lie past the
// first read.
std::optional<uint64_t> after_id3(File& file, std::string_view head) {
  uint64_t offset = 0;
  std::string at = std::string(head.substr(0, 10));
  for (int tags = 0; tags < 4 && at.size() >= 10 && at.compare(0, 3, "ID3") == 0; ++tags) {
    if (byte(at, 3) == 0xFF || byte(at, 4) == 0xFF) return std::nullopt;
    uint64_t size = 0;
    for (size_t i = 6; i < 10; ++i) {
      if (byte(at, i) & 0x80) return std::nullopt;  // not a synchsafe size
      size = (size << 7) | byte(at, i);
    }
    offset += 10 + size + ((byte(at, 5) & 0x10) ? 10 : 0);
    if (offset >= file.size()) return std::nullopt;
    at = file.read_at(offset, 10);
  }
  return offset;
}

std::optional<Format> sniff(File& file) {
  std::string head = file.read_at(0, kHeadBytes);
  std::string_view h = head;
  if (h.size() >= 12 && h.substr(0, 4) == "RIFF" && h.substr(8, 4) == "WAVE") return Format::Wav;
  if (h.size() >= 8 && h.substr(0, 4) == "fLaC") {
    // The first metadata block is the stream information, 34 bytes long.
    bool info = (byte(h, 4) & 0x7F) == 0 && byte(h, 5) == 0 && byte(h, 6) == 0 && byte(h, 7) == 34;
    return info ? std::optional(Format::Flac) : std::nullopt;
  }
  if (h.size() >= 27 && h.substr(0, 4) == "OggS") {
    // The first page begins a stream, and its first packet is a Vorbis
    // identification header; other codecs in Ogg (Opus, Speex, FLAC) are
    // not taken.
    if (byte(h, 4) != 0 || !(byte(h, 5) & 0x02)) return std::nullopt;
    size_t packet = 27 + byte(h, 26);
    if (h.size() < packet + 7 || h.substr(packet, 7) != std::string_view("\x01vorbis", 7)) return std::nullopt;
    return Format::OggVorbis;
  }
  if (h.size() >= 10 && h.substr(0, 3) == "ID3") {
    auto start = after_id3(file, h);
    if (!start) return std::nullopt;
    return layer3_frame(file.read_at(*start, 4)) ? std::optional(Format::Mp3) : std::nullopt;
  }
  if (layer3_frame(h)) return Format::Mp3;
  return std::nullopt;
}

// --- playback ----------------------------------------------------------------------

bool gst_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    GError* error = nullptr;
    ok = gst_init_check(nullptr, nullptr, &error);
    if (error) g_error_free(error);
  });
  return ok;
}

// Links a demuxer's or tag reader's pad to the next element once it appears.
void link_new_pad(GstElement*, GstPad* pad, gpointer next) {
  GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(next), "sink");
  if (!sink) return;
  if (!gst_pad_is_linked(sink)) (void)gst_pad_link(pad, sink);
  gst_object_unref(sink);
}

bool has_sometimes_src(GstElement* e) {
  for (const GList* t = gst_element_class_get_pad_template_list(GST_ELEMENT_GET_CLASS(e)); t; t = t->next) {
    auto* templ = static_cast<GstPadTemplate*>(t->data);
    if (GST_PAD_TEMPLATE_DIRECTION(templ) == GST_PAD_SRC && GST_PAD_TEMPLATE_PRESENCE(templ) == GST_PAD_SOMETIMES) {
      return true;
    }
  }
  return false;
}

bool link_chain(const std::vector<GstElement*>& chain) {
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    if (gst_element_link(chain[i], chain[i + 1])) continue;
    if (!has_sometimes_src(chain[i])) return false;
    g_signal_connect(chain[i], "pad-added", G_CALLBACK(link_new_pad), chain[i + 1]);
  }
  return true;
}

// The decoding elements of each format; nothing else decodes, so a file
// that only looks like one of them fails in its parser and plays nothing.
std::vector<const char*> decoders(Format f) {
  switch (f) {
    case Format::Wav: return {"wavparse"};
    case Format::Flac: return {"flacparse", "flacdec"};
    case Format::OggVorbis: return {"oggdemux", "vorbisdec"};
    case Format::Mp3: return {"id3demux", "mpegaudioparse", "mpg123audiodec"};
  }
  return {};
}

// The first message of `types` or an error that the pipeline posts within
// the time; none for an error or when the time is up.
std::optional<GstMessageType> wait_for(GstBus* bus, GstMessageType types, GstClockTime timeout) {
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, timeout, GstMessageType(types | GST_MESSAGE_ERROR));
  if (!msg) return std::nullopt;
  GstMessageType type = GST_MESSAGE_TYPE(msg);
  gst_message_unref(msg);
  if (type == GST_MESSAGE_ERROR) return std::nullopt;
  return type;
}

Outcome run(GstElement* pipeline) {
  GstBus* bus = gst_element_get_bus(pipeline);
  Outcome outcome = Outcome::Failed;
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
    auto started = wait_for(bus, GstMessageType(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_EOS), 15 * GST_SECOND);
    if (started == GST_MESSAGE_EOS) {
      outcome = Outcome::Played;
    } else if (started) {
      // Play to the end, but never hold a thread much past the sound's own
      // length when an output stalls.
      gint64 duration = -1;
      GstClockTime limit = 30 * 60 * GST_SECOND;
      if (gst_element_query_duration(pipeline, GST_FORMAT_TIME, &duration) && duration > 0) {
        limit = GstClockTime(duration) + 15 * GST_SECOND;
      }
      if (wait_for(bus, GST_MESSAGE_EOS, limit)) outcome = Outcome::Played;
    }
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  return outcome;
}

}  // namespace

Places Places::from_environment() {
  Places p;
  if (const char* w = std::getenv("WINDIR"); w && *w) p.windir = fs::path(w);
  if (const char* home_data = std::getenv("XDG_DATA_HOME"); home_data && *home_data) {
    p.data_dirs.emplace_back(home_data);
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    p.data_dirs.push_back(fs::path(home) / ".local/share");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  for (auto& d : split_dirs(dirs && *dirs ? dirs : "/usr/local/share:/usr/share")) p.data_dirs.push_back(d);
  return p;
}

std::optional<fs::path> system_sound(std::string_view name, const Places& places) {
  for (const SystemSound& s : kSystemSounds) {
    if (s.name != name) continue;
    if (places.windir) {
      fs::path windows = *places.windir / "Media" / std::string(s.windows_file);
      if (is_file(windows)) return windows;
    }
    for (const fs::path& dir : places.data_dirs) {
      for (const char* ext : {".oga", ".ogg", ".wav"}) {
        fs::path theme = dir / "sounds/freedesktop/stereo" / (std::string(s.theme_sound) + ext);
        if (is_file(theme)) return theme;
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Format> sniff_file(const fs::path& path) {
  File file(path);
  if (!file.regular()) return std::nullopt;
  return sniff(file);
}

Outcome play_file(const fs::path& path, const std::string& sink_name) {
  auto format = sniff_file(path);
  if (!format) return Outcome::NotAudio;
  if (!gst_ready()) return Outcome::Failed;

  // The path reaches GStreamer only as a file address, so no character in
  // it can change what is built.
  GError* error = nullptr;
  gchar* uri = gst_filename_to_uri(path.c_str(), &error);
  if (!uri) {
    if (error) g_error_free(error);
    return Outcome::Failed;
  }
  GstElement* source = gst_element_make_from_uri(GST_URI_SRC, uri, nullptr, &error);
  g_free(uri);
  if (error) g_error_free(error);
  if (!source) return Outcome::Failed;

  GstElement* pipeline = gst_pipeline_new(nullptr);
  std::vector<GstElement*> chain{source};
  bool made = true;
  std::vector<const char*> names = decoders(*format);
  names.push_back("audioconvert");
  names.push_back("audioresample");
  names.push_back(sink_name.empty() ? "autoaudiosink" : sink_name.c_str());
  for (const char* name : names) {
    GstElement* e = gst_element_factory_make(name, nullptr);
    if (!e) {
      made = false;
      break;
    }
    chain.push_back(e);
  }
  for (GstElement* e : chain) gst_bin_add(GST_BIN(pipeline), e);  // the pipeline owns them now
  if (made && sink_name == "fakesink") g_object_set(chain.back(), "sync", FALSE, nullptr);
  Outcome outcome = made && link_chain(chain) ? run(pipeline) : Outcome::Failed;
  gst_object_unref(pipeline);
  return outcome;
}

void play_file_detached(fs::path path, PlayObserver ended) {
  try {
    std::thread([p = std::move(path), ended = std::move(ended)] {
      Outcome outcome = play_file(p);
      if (ended) ended(p, outcome);
    }).detach();
  } catch (...) {
    // No thread to be had: the card shows without its sound.
  }
}

}  // namespace platform::sounds
