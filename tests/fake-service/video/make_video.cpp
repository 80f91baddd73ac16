// Makes the fixture pages' stream at build time: eight seconds of
// GStreamer's test picture and tone as H.264 and AAC in fragmented MP4, cut
// the way a media-source player takes it:
//
//   init.mp4      the initialisation segment (ftyp + moov)
//   N.m4s         media segment N, from 0 (one moof + mdat each)
//   stream.json   {"mime": ..., "segments": N, "duration": seconds}, written last
//
// The fixture channel page appends the segments again and again, each pass
// shifted by the duration, so its video plays for as long as a test needs.
#include <gst/gst.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// 30 frames a second for 8 s, and 375 AAC frames of 1024 samples at 48 kHz:
// both tracks end at the same moment, so a pass joins the next without a gap.
constexpr int kFrames = 240;
constexpr int kFps = 30;
constexpr int kAudioBuffers = 375;
constexpr int kFragmentMs = 2000;  // a keyframe starts every fragment (gop-size = 2 s of frames)

bool encode(const std::string& out) {
  std::string line = "mp4mux name=mux fragment-duration=" + std::to_string(kFragmentMs) + " ! filesink location=\"" +
                     out +
                     "\" "
                     "videotestsrc num-buffers=" +
                     std::to_string(kFrames) + " ! video/x-raw,width=320,height=180,framerate=" + std::to_string(kFps) +
                     "/1 ! openh264enc gop-size=" + std::to_string(kFps * kFragmentMs / 1000) +
                     " ! h264parse ! queue ! mux. "
                     "audiotestsrc num-buffers=" +
                     std::to_string(kAudioBuffers) +
                     " samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! avenc_aac ! "
                     "aacparse ! queue ! mux.";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(line.c_str(), &error);
  if (!pipeline) {
    std::fprintf(stderr, "pipeline: %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
    return false;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  bool ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
  if (msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
    GError* e = nullptr;
    gst_message_parse_error(msg, &e, nullptr);
    std::fprintf(stderr, "encode: %s\n", e ? e->message : "?");
    if (e) g_error_free(e);
  }
  if (msg) gst_message_unref(msg);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

struct Box {
  std::string type;
  size_t at = 0, size = 0;
};

// The top-level boxes of an MP4 file; empty when one does not fit.
std::vector<Box> boxes(const std::string& d) {
  std::vector<Box> out;
  for (size_t at = 0; at + 8 <= d.size();) {
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(d[at + i]);
    if (size < 8 || at + size > d.size()) return {};
    out.push_back({d.substr(at + 4, 4), at, size});
    at += size;
  }
  return out;
}

bool write(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f << bytes;
  return static_cast<bool>(f.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT-DIR\n", argv[0]);
    return 2;
  }
  gst_init(nullptr, nullptr);
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::filesystem::path whole = dir / "whole.mp4";
  if (!encode(whole.string())) return 1;
  std::ifstream in(whole, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string d = s.str();
  std::filesystem::remove(whole, ec);

  std::string init;
  std::vector<std::string> segments;
  auto list = boxes(d);
  for (size_t i = 0; i < list.size(); ++i) {
    const Box& b = list[i];
    if (b.type == "ftyp" || b.type == "moov") init += d.substr(b.at, b.size);
    if (b.type == "moof" && i + 1 < list.size() && list[i + 1].type == "mdat") {
      segments.push_back(d.substr(b.at, b.size + list[i + 1].size));
    }
  }
  // The codec string names the H.264 profile and level the encoder chose
  // (the three bytes after avcC's version).
  size_t avcc = init.find("avcC");
  if (init.empty() || segments.empty() || avcc == std::string::npos || avcc + 8 > init.size()) {
    std::fprintf(stderr, "make_video: not a fragmented MP4 with H.264 (%zu boxes)\n", list.size());
    return 1;
  }
  char codec[32];
  std::snprintf(codec, sizeof codec, "avc1.%02x%02x%02x", static_cast<unsigned char>(init[avcc + 5]),
                static_cast<unsigned char>(init[avcc + 6]), static_cast<unsigned char>(init[avcc + 7]));
  bool ok = write(dir / "init.mp4", init);
  for (size_t i = 0; ok && i < segments.size(); ++i) ok = write(dir / (std::to_string(i) + ".m4s"), segments[i]);
  std::string manifest = std::string("{\"mime\": \"video/mp4; codecs=\\\"") + codec +
                         ",mp4a.40.2\\\"\", \"segments\": " + std::to_string(segments.size()) +
                         ", \"duration\": " + std::to_string(kFrames / kFps) + "}\n";
  ok = ok && write(dir / "stream.json", manifest);
  if (!ok) std::fprintf(stderr, "make_video: cannot write to %s\n", dir.c_str());
  return ok ? 0 : 1;
}
