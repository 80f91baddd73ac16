// Child processes: what the program hands to a tool it starts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <set>

#include "app_test_util.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// The descriptors a running process holds, by number.
std::set<int> open_descriptors(pid_t pid) {
  std::set<int> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
    out.insert(std::stoi(entry.path().filename().string()));
  }
  return out;
}

}  // namespace

// Descriptors the program holds without close-on-exec never reach the tool:
// it gets standard input (from /dev/null), output and error, and nothing else.
TEST(Process, TheChildHoldsOnlyTheStandardDescriptors) {
  testutil::TempDir dir;
  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipe_ends), 0);
  int sockets[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  const int file = ::open((dir.path() / "held").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  const int high = ::dup2(file, 900);  // far above the usual numbers
  ASSERT_EQ(high, 900);
  const std::vector<int> held = {pipe_ends[0], pipe_ends[1], sockets[0], sockets[1], file, high};
  for (int fd : held) ASSERT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;

  // A stand-in tool: it says who it is, then waits as the sleeping program
  // it becomes, so its descriptors can be read from outside.
  const fs::path pid_file = dir.path() / "pid";
  auto ran = std::async(std::launch::async, [&] {
    return platform::run_process(
        {"/bin/sh", "-c", "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\" && exec sleep 600", "tool", pid_file.string()});
  });
  ASSERT_TRUE(testutil::eventually([&] { return fs::exists(pid_file); }));
  const pid_t pid = std::stoi(testutil::read_text(pid_file));
  ASSERT_TRUE(testutil::eventually(
      [&] { return testutil::read_text(fs::path("/proc") / std::to_string(pid) / "comm") == "sleep\n"; }));
  // Right after its start the sleeping program opens and closes files of its
  // own (its locale), so its list settles first; a descriptor it was handed
  // stays for good and still shows below.
  std::set<int> in_child;
  (void)testutil::eventually([&] {
    in_child = open_descriptors(pid);
    return in_child == std::set<int>{0, 1, 2};
  });
  ::kill(pid, SIGTERM);
  auto code = ran.get();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 128 + SIGTERM);

  EXPECT_EQ(in_child, (std::set<int>{0, 1, 2}));
  for (int fd : held) {
    EXPECT_FALSE(in_child.count(fd)) << fd;
    ::close(fd);
  }
}
