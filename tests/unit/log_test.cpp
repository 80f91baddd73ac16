/*
 * Checks the log from the text of a single line up to the file on disk. vlog::format_time and
 * vlog::format_line are compared with fixed strings, then vlog::Writer is given a clock function
 * and a path in a temporary folder, and the test reads back what reached the disk. The later tests
 * cover rotation, several threads writing at once, and paths where nothing can or may be written.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "app_test_util.h"
#include "config/app_config.h"
#include "log/log.h"

using testutil::read_text;
using testutil::TempDir;

// Times before the epoch are held at zero, so -5 prints the same text as 0.
TEST(Log, TimeFormat) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},          {-5, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},   // leap day of a year divisible by 400
      {1709251199, "2024-02-29T23:59:59Z"},  // an ordinary leap year's last second of February
      {1704067199, "2023-12-31T23:59:59Z"}, {1704067200, "2024-01-01T00:00:00Z"},
      {4107542400, "2100-03-01T00:00:00Z"},  // 2100 is no leap year
  };
  for (const auto& c : cases) EXPECT_EQ(vlog::format_time(c.seconds), c.text) << c.seconds;
}

// A line break inside a message is written as it is, so one message can take up several lines of
// the file and only the first of them carries the time and level.
TEST(Log, LineFormatKeepsTheMessageAsItIs) {
  const std::string started = "Vimble " + config::build()->version.text() + " started (lang=fi)";
  EXPECT_EQ(vlog::format_line(1709251199, "INFO", started), "2024-02-29T23:59:59Z [INFO] " + started + "\n");
  EXPECT_EQ(vlog::format_line(0, "WARN", "two\nlines"), "1970-01-01T00:00:00Z [WARN] two\nlines\n");
}

TEST(Log, WritesLinesWithTheClockAndAPrivateFile) {
  TempDir dir;
  int64_t now = 1709251199;
  // The clock is a callback over now, so moving now between two writes shows that the time is
  // fetched for each line. The extra second here crosses from 29 February into March.
  vlog::Writer w(dir.path() / "vimble.log", [&] { return now; });
  w.write("INFO", "one");
  now += 1;
  w.write("ERR", "two");
  EXPECT_EQ(read_text(dir.path() / "vimble.log"), "2024-02-29T23:59:59Z [INFO] one\n2024-03-01T00:00:00Z [ERR] two\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "vimble.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The size is compared before the line is added. A file exactly at the limit therefore takes one
// more line and ends above it, and a file already one byte over is moved to the old name first,
// replacing the previous generation there.
TEST(Log, RotatesOnlyAboveTheLimit) {
  TempDir dir;
  auto log = dir.path() / "vimble.log", old = dir.path() / "vimble.log.old";
  vlog::Writer w(log, [] { return int64_t(0); });
  const std::string line = vlog::format_line(0, "INFO", "x");

  testutil::write_text(old, "older generation");
  // The file is replaced behind the writer's back, so these checks hold only if the writer looks
  // at the file on disk and not at a count of its own.
  testutil::write_text(log, std::string(vlog::kRotateAbove, 'a'));  // exactly at the limit: kept
  w.write("INFO", "x");
  EXPECT_EQ(std::filesystem::file_size(log), vlog::kRotateAbove + line.size());
  EXPECT_EQ(read_text(old), "older generation");

  testutil::write_text(log, std::string(vlog::kRotateAbove + 1, 'b'));  // one byte over: rotated
  w.write("INFO", "x");
  EXPECT_EQ(read_text(log), line);
  EXPECT_EQ(std::filesystem::file_size(old), vlog::kRotateAbove + 1);
}

// Each thread repeats its own letter, so a line with mixed letters or a wrong length means that
// two writes ran into each other.
TEST(Log, ConcurrentLinesStayWhole) {
  TempDir dir;
  vlog::Writer w(dir.path() / "vimble.log", [] { return int64_t(0); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&w, t] {
      for (int i = 0; i < 200; ++i) w.write("INFO", std::string(100, static_cast<char>('a' + t)));
    });
  }
  for (auto& th : threads) th.join();
  std::string text = read_text(dir.path() / "vimble.log");
  std::istringstream in(text);
  std::string l;
  int n = 0;
  while (std::getline(in, l)) {
    ++n;
    // The prefix is 28 characters: 20 for the time, a space, 6 for [INFO] and another space. This
    // has to be an ASSERT, because the next line reads position 28 and a shorter line has nothing
    // there.
    ASSERT_EQ(l.size(), 28 + 100u) << l;
    EXPECT_EQ(l.substr(28), std::string(100, l[28]));
  }
  // 4 threads times 200 lines. All of them must still be in the current file, so the 800 * 129 =
  // 103200 bytes have to fit without a rotation.
  EXPECT_EQ(n, 800);
}

// No folder can be created under /proc, not even by root, so the failure does not depend on who
// runs the test.
TEST(Log, UnwritableFolderIsQuiet) {
  vlog::Writer w("/proc/no-such-folder/vimble.log");
  w.write("INFO", "lost");  // must simply return
  SUCCEED();
}

TEST(Log, AFifoOrALinkInPlaceOfTheLogIsNeverWrittenTo) {
  TempDir dir;
  auto file = dir.path() / "vimble.log";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  vlog::Writer fifo(file, [] { return int64_t(0); });
  // Opening a FIFO for writing normally blocks until a reader appears, which would hang the
  // program on its first log line.
  EXPECT_TRUE(testutil::returns_despite_fifo(file, [&] { fifo.write("INFO", "into a fifo"); }));

  auto target = dir.path() / "elsewhere", link = dir.path() / "linked.log";
  testutil::write_text(target, "");
  std::filesystem::create_symlink(target, link);
  vlog::Writer linked(link, [] { return int64_t(0); });
  linked.write("INFO", "through a link");
  EXPECT_EQ(read_text(target), "");
}

// A log that is a link is never written through, and that is no secret: the
// first refused line says so on standard error, once.
TEST(Log, ALinkInPlaceOfTheLogIsToldOnceOnStderr) {
  TempDir dir;
  auto target = dir.path() / "elsewhere", link = dir.path() / "vimble.log";
  testutil::write_text(target, "");
  std::filesystem::create_symlink(target, link);
  vlog::Writer linked(link, [] { return int64_t(0); });
  testing::internal::CaptureStderr();
  linked.write("INFO", "one");
  linked.write("INFO", "two");
  const std::string said = testing::internal::GetCapturedStderr();
  // Both writes fall inside one capture and the whole text is compared, so a second message would
  // fail the test.
  EXPECT_EQ(said, "log: " + link.string() + " is a symbolic link; nothing is logged until it is moved away\n");
  EXPECT_EQ(read_text(target), "");
}
