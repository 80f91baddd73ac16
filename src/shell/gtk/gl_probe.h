#pragma once
// The GL renderer on the program's display (main thread, after the display
// is open).
#include <optional>
#include <string>

namespace shell {

// The renderer's name (GL_RENDERER) of a throw-away context on the display;
// none when no context can be made there.
std::optional<std::string> gl_renderer();
// Whether a renderer's name is one of the software rasterizers.
bool is_software_renderer(const std::string& renderer);

}  // namespace shell
