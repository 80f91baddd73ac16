#include "app/globals.h"

namespace app {
namespace {
std::atomic<const std::string*> g_webview_args{nullptr};
}

std::string build_webview_args(std::string_view lang, bool hw_accel) {
  bool en = lang == "en";
  std::string text(kBaseWebviewArgs);
  text += en ? " --lang=en-US --accept-lang=en-US,en" : " --lang=fi-FI --accept-lang=fi-FI,fi,en";
  if (!hw_accel) text += " --disable-gpu --disable-gpu-compositing --disable-accelerated-video-decode";
  return text;
}

bool set_webview_args(std::string text) {
  auto* value = new std::string(std::move(text));  // lives as long as the process
  const std::string* expected = nullptr;
  if (g_webview_args.compare_exchange_strong(expected, value)) return true;
  delete value;
  return false;
}

void forget_webview_args() {
  // The old text stays allocated: a reader may still hold it.
  g_webview_args.store(nullptr);
}

std::string webview_args() {
  const std::string* v = g_webview_args.load();
  return v ? *v : std::string(kBaseWebviewArgs);
}

}  // namespace app
