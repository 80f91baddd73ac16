// A stream page that lands on another channel (a raid, a click in the page).
#include "viewer/inner.h"
#include "viewer/viewer.h"

namespace viewer {

void follow_page_channel(shell::Shell&, uint32_t, const std::string&) {}

}  // namespace viewer
