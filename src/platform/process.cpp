#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

extern char** environ;

namespace platform {
namespace {

// Starts argv[0], looked up on PATH, with its standard input from /dev/null.
// With `output`, its standard output and error go to a pipe whose reading
// end `output` gets; without, they are the program's own.
Result<pid_t> spawn(const std::vector<std::string>& argv, int* output) {
  if (argv.empty() || argv[0].empty()) return fail("no program to start");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return fail(fmt::format("could not start {}: {}", argv[0], std::strerror(errno)));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  }
  // Only the standard three reach the child: a descriptor the program holds
  // without close-on-exec (a library's socket, a file of a page) is none of
  // a package tool's business, and one kept open would outlive the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = 0;
  int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (output) ::close(pipe_fds[1]);
  if (err != 0) {
    if (output) ::close(pipe_fds[0]);
    return fail(fmt::format("could not start {}: {}", argv[0], std::strerror(err)));
  }
  if (output) *output = pipe_fds[0];
  return pid;
}

// Waits for the child to end: its exit code, or 128 + the signal that
// ended it.
Result<int> exit_code(pid_t pid, const std::string& name) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(fmt::format("lost track of {}: {}", name, std::strerror(errno)));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return fail(fmt::format("{} ended in an unknown way", name));
}

}  // namespace

Result<int> run_process(const std::vector<std::string>& argv) {
  auto pid = spawn(argv, nullptr);
  if (!pid) return fail(pid.error());
  return exit_code(*pid, argv[0]);
}

Result<Finished> run_process_output(const std::vector<std::string>& argv) {
  int output = -1;
  auto pid = spawn(argv, &output);
  if (!pid) return fail(pid.error());

  Finished done;
  char buffer[4096];
  while (true) {
    ssize_t n = ::read(output, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done.output.append(buffer, static_cast<size_t>(n));
    if (done.output.size() > 2 * kOutputKeep) done.output.erase(0, done.output.size() - kOutputKeep);
  }
  ::close(output);
  if (done.output.size() > kOutputKeep) done.output.erase(0, done.output.size() - kOutputKeep);

  auto code = exit_code(*pid, argv[0]);
  if (!code) return fail(code.error());
  done.code = *code;
  return done;
}

}  // namespace platform
