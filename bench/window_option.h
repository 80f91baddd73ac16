// The one option of the benches that watch the program for a while:
// `--seconds S`, how long each state is watched.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace bench {

// The window given with --seconds, or `fallback`; none (after a usage line
// on stderr) for anything else on the command line.
inline std::optional<std::chrono::seconds> window_option(int argc, char** argv, std::chrono::seconds fallback,
                                                         const char* program) {
  std::chrono::seconds window = fallback;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const int s = arg == "--seconds" && i + 1 < argc ? std::atoi(argv[++i]) : 0;
    if (s <= 0) {
      std::fprintf(stderr, "usage: %s [--seconds S]\n", program);
      return std::nullopt;
    }
    window = std::chrono::seconds(s);
  }
  return window;
}

}  // namespace bench
