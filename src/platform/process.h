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

namespace platform {

// What a finished child said: its exit code (as run_process gives it) and
// its standard output and error together, the last kOutputKeep bytes.
struct Finished {
  int code = 0;
  std::string output;
};
// Enough for the end of a package tool's report, where its errors are.
inline constexpr size_t kOutputKeep = 256 * 1024;

// As run_process, reading the child's output; the child keeps no other
// descriptor of this process.
Result<Finished> run_process_output(const std::vector<std::string>& argv);

}  // namespace platform
