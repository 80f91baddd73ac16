// vimble-fake-service: the loopback stand-in for the streaming service, run
// on its own so the program (or a script) can be pointed at it.
//
//   vimble-fake-service [--port N] [--client-id ID] [--interval SECONDS]
//
// The first line printed is "listening on http://127.0.0.1:PORT"; the next
// lines give the environment for the program, VIMBLE_CLIENT_ID last. Runs
// until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "fake-service/fake_service.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: vimble-fake-service [--port N] [--client-id ID] [--interval SECONDS]\n"
               "  --port N         listen on 127.0.0.1:N (default: a free port)\n"
               "  --client-id ID   the client id to expect (default: $VIMBLE_CLIENT_ID, else %s)\n"
               "  --interval S     the device-code poll interval to hand out (default 5)\n",
               fake::kClientId);
}

bool parse_int(const char* text, int lo, int hi, int& out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fake::Options options;
  if (const char* id = std::getenv("VIMBLE_CLIENT_ID"); id && *id) options.client_id = id;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value && parse_int(argv[i + 1], 0, 65535, port)) {
      ++i;
    } else if (arg == "--client-id" && has_value) {
      options.client_id = argv[++i];
    } else if (arg == "--interval" && has_value && parse_int(argv[i + 1], 0, 3600, options.device_interval)) {
      ++i;
    } else {
      usage();
      return 2;
    }
  }
  if (!config::is_valid_client_id(options.client_id)) {
    std::fprintf(stderr, "vimble-fake-service: the client id must be 30 lower-case letters and digits\n");
    return 2;
  }

  // Block the stop signals before any thread starts, so every thread
  // inherits the mask and only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  fake::FakeService service(options);
  auto started = service.start(port);
  if (!started) {
    std::fprintf(stderr, "vimble-fake-service: %s\n", started.error().c_str());
    return 1;
  }
  std::printf("listening on %s\n", service.base_url().c_str());
  std::printf("VIMBLE_API_BASE=%s\n", service.api_base().c_str());
  std::printf("VIMBLE_AUTH_BASE=%s\n", service.auth_base().c_str());
  std::printf("VIMBLE_WEB_ORIGIN=%s\n", service.base_url().c_str());
  std::printf("VIMBLE_IMAGE_ORIGIN=%s\n", service.base_url().c_str());
  std::printf("VIMBLE_EMOTE_SCRIPT=%s\n", service.emote_script().c_str());
  std::printf("VIMBLE_CLIENT_ID=%s\n", options.client_id.c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop_signals, &signal);
  service.stop();
  return 0;
}
