#include "shell/shell.h"

#include <cstdio>
#include <cstdlib>

namespace shell {

void Shell::fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

bool is_own_url(const std::string& url) {
  std::string origin = kOwnOrigin;
  return url.size() > origin.size() && url.compare(0, origin.size(), origin) == 0 && url[origin.size()] == '/';
}

}  // namespace shell
