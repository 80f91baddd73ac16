#pragma once
// Child processes, started from an argument vector: never through a shell,
// so no text of the vector is ever read as shell syntax.
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

// Runs argv[0] (searched in PATH when it holds no '/') with the rest as its
// arguments, standard input from /dev/null, standard output and error as
// the program's, no other descriptor, and waits for it. Yields its
// exit code (128 + the signal when a signal ended it), or a failure text
// when it could not be started.
Result<int> run_process(const std::vector<std::string>& argv);

}  // namespace platform
