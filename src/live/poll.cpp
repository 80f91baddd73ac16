#include "live/poll.h"

#include "app/app.h"

namespace live {

void poll_loop(shell::Shell&, std::shared_ptr<app::App>) {
  // Polling needs the service client and sign-in; until they are in place
  // the task ends at once and the channel list stays empty.
}

}  // namespace live
