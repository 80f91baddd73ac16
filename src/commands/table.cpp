/*
 * Builds the program's command table by passing one Table through the add function of each
 * subsystem, so a new subsystem needs both a declaration here and a call in program_table.
 */
#include "commands/dispatch.h"

namespace commands {

// Each subsystem adds its commands: name, where it runs, keys and body.
void add_app_commands(Table& table);
void add_twitch_commands(Table& table);
void add_live_commands(Table& table);
void add_notify_commands(Table& table);
void add_viewer_commands(Table& table);
void add_service_window_commands(Table& table);
void add_discover_commands(Table& table);
void add_update_commands(Table& table);

Table program_table(Context context) {
  // context is moved from here and must not be read below.
  Table table(std::move(context));
  add_app_commands(table);
  add_twitch_commands(table);
  add_live_commands(table);
  add_notify_commands(table);
  add_viewer_commands(table);
  add_service_window_commands(table);
  add_discover_commands(table);
  add_update_commands(table);
  return table;
}

}  // namespace commands
