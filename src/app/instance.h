#pragma once
// The command-line switches and the single-instance hand-over.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace app {
struct App;
}

namespace app {

// True when an argument (the program path included) is exactly "--hidden".
bool is_hidden(const std::vector<std::string>& args);
// True when an argument is exactly "--test-popup".
bool wants_test_popup(const std::vector<std::string>& args);

// The service's rule for a login: 2 to 25 characters.
inline constexpr size_t kLoginMinChars = 2;
inline constexpr size_t kLoginMaxChars = 25;

// The login of the first argument starting with "--open=": trimmed, lower
// case, 2 to 25 of a-z, 0-9 and '_'; none when it is not such a login (later
// "--open=" arguments are not tried).
std::optional<std::string> parse_open_arg(const std::vector<std::string>& args);

// The arguments a restart starts with: these, without "--hidden" (a restart
// the user asked for comes back with its window), "--test-popup" and
// "--open=..." (the sample card and the channel were for that start only).
std::vector<std::string> restart_args(const std::vector<std::string>& args);

// A second start handed over its arguments: open the channel of a valid
// "--open=", else bring the main window to the front.
void on_second_instance(shell::Shell& shell, const std::shared_ptr<App>& app, const std::vector<std::string>& args);

}  // namespace app
