#include "claim/claim.h"

namespace claim {

void start(shell::Shell&) {
  // Claiming needs the viewer's chat pages; nothing runs until they exist.
}

}  // namespace claim
