#include "commands/dispatch.h"

namespace commands {

// Each subsystem attaches the bodies of its commands.
void add_app_commands(Table& table);
void add_viewer_commands(Table& table);
void add_notify_commands(Table& table);
void add_twitch_commands(Table& table);
void add_live_commands(Table& table);
void add_service_window_commands(Table& table);
void add_discover_commands(Table& table);
void add_update_commands(Table& table);

// Each subsystem attaches the bodies of its commands here.
Table& table() {
  static Table* t = [] {
    auto* table = new Table();  // never destroyed: tasks may still run at exit
    add_app_commands(*table);
    add_viewer_commands(*table);
    add_notify_commands(*table);
    add_twitch_commands(*table);
    add_live_commands(*table);
    add_service_window_commands(*table);
    add_discover_commands(*table);
    add_update_commands(*table);
    return table;
  }();
  return *t;
}

}  // namespace commands
