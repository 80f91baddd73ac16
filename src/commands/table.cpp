#include "commands/bridge.h"

namespace commands {

// Each subsystem attaches the bodies of its commands here.
Table& table() {
  static Table* t = [] {
    auto* table = new Table();  // never destroyed: tasks may still run at exit
    return table;
  }();
  return *t;
}

}  // namespace commands
