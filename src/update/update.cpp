#include "update/update.h"

namespace update {

void start(shell::Shell&) {
  // The release check needs the updater; no task runs until it is in place.
}

}  // namespace update
