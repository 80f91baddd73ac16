/*
 * Holds the shell code that needs no toolkit: ending the process on a broken rule, and recognising
 * the program's own addresses.
 */
#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>

#include "platform/guarded.h"

namespace shell {

void Shell::fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

void before_answered_wait(const char* call) {
#ifdef VIMBLE_LOCK_ORDER_CHECK
  if (const char* held = platform::held_guarded_lock) {
    std::fprintf(stderr, "thread rule: %s waits for the main thread while holding \"%s\"\n", call, held);
    std::fflush(stderr);
    std::_Exit(1);
  }
#else
  (void)call;
#endif
}

bool is_own_url(const std::string& url) {
  std::string origin = kOwnOrigin;
  return url.size() > origin.size() && url.compare(0, origin.size(), origin) == 0 && url[origin.size()] == '/';
}

}  // namespace shell
