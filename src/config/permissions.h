#pragma once
// The access list for the shell's own commands ("plugin:<feature>|<name>"):
// which of them the program's pages may call, from which windows and web
// views. The program's own commands are not in it; they are reachable from
// the program's own pages only, which the shell enforces by transport.
#include <span>
#include <string_view>

namespace config {

// The granted command keys, in ascending order.
std::span<const std::string_view> granted_shell_commands();

// True when a page in `window`/`webview` may call `key`. `local` is true
// for pages served from the program's own scheme; remote pages get nothing.
bool shell_command_allowed(std::string_view key, std::string_view window, std::string_view webview, bool local);

}  // namespace config
