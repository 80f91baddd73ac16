// The page side of a slot's views: the scripts they carry and where their
// messages and new windows go.
#include "viewer/inner.h"

namespace viewer {

// The stream and chat pages get their scripts with the page scripts of the
// views; until then the views carry none.
std::vector<std::string> stream_init_scripts() { return {}; }
std::vector<std::string> chat_init_scripts() { return {}; }

// Links a page opens in a new window are routed with the navigation rules;
// until those exist nothing is opened.
void route_new_window(shell::Shell&, const std::string&) {}

}  // namespace viewer

namespace viewer {

// Channel links from the pages open with the navigation rules; until those
// exist a link opens nothing.
void open_link(shell::Shell&, const std::string&) {}

}  // namespace viewer
