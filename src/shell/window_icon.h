#pragma once
// The application's icon: the tray icon's image and the windows' icon.
#include <optional>
#include <string>

namespace shell {

// PNG bytes of the program's logo, stored with the pages; none when the
// build carries no logo.
std::optional<std::string> window_icon_png();

}  // namespace shell
