/*
 * Looks up the logo among the embedded pages and hands out its body.
 */
#include "shell/window_icon.h"

#include "shell/embedded.h"

namespace shell {

std::optional<std::string> window_icon_png() {
  auto page = shell::find_page("logo.png");
  if (!page) return std::nullopt;
  return std::move(page->body);
}

}  // namespace shell
