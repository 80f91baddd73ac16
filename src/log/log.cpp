/*
 * Turns epoch seconds into UTC text and appends tagged lines to a log file. The free functions
 * load one global pointer and pass the line to the Writer behind it; while that pointer is null
 * the line is dropped. Writer does the work under its mutex: it rotates a file that has grown too
 * big, opens it, checks what it opened and appends the text built by format_line. The file is
 * opened anew for each line, so one that was moved away is simply created again.
 */
#include "log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>

#include "platform/files.h"

namespace vlog {

namespace fs = std::filesystem;

int64_t system_seconds() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count();
}

namespace {

// Floor division for the calendar arithmetic.
int64_t floor_div(int64_t a, int64_t b) {
  // C++ division truncates toward zero, so -1 / 146097 gives 0 with remainder -1; the step below
  // corrects that to -1.
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Civil {
  int64_t year;
  unsigned month, day;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
Civil civil_from_days(int64_t days) {
  // Counts from 0000-03-01 instead, so that a leap day falls at the end of its year. Day 0 gives z
  // = 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which is January 1; the year is then
  // 369 + 1600 + 1 = 1970.
  int64_t z = days + 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return Civil{year, static_cast<unsigned>(month), static_cast<unsigned>(day)};
}

std::atomic<Writer*> g_writer{nullptr};

}  // namespace

std::string format_time(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  Civil c = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.year, c.month, c.day, rest / 3600, (rest % 3600) / 60,
                     rest % 60);
}

std::string format_line(int64_t seconds, std::string_view tag, std::string_view message) {
  std::string line = format_time(seconds);
  line += " [";
  line += tag;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

// Touches no file; that waits for the first write(). An empty clock is accepted, and write() then
// uses system_seconds().
Writer::Writer(fs::path file, WallClock clock) : path_(std::move(file)), clock_(std::move(clock)) {
  old_path_ = path_;
  old_path_ += ".old";  // "vimble.log" -> "vimble.log.old"
}

void Writer::write(std::string_view tag, std::string_view message) {
  std::lock_guard lock(mutex_);
  struct stat st {};
  // The size is checked before the new line is added, so a file of exactly 524288 bytes still
  // takes one more.
  if (::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kRotateAbove) {
    ::unlink(old_path_.c_str());
    ::rename(path_.c_str(), old_path_.c_str());
  }
  // Only ever a regular file of our own: a FIFO would hold the writer (and
  // the whole start) until somebody reads it, and a link could point the
  // lines anywhere. Opened without blocking and checked before writing.
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  // O_NOFOLLOW makes open fail with ELOOP on a link. Other open errors drop the line silently.
  if (fd < 0 && errno == ELOOP) return refused("a symbolic link");
  if (fd < 0) return;
  if (!platform::keep_regular(fd, st)) return refused("not a regular file");
  (void)platform::write_all(fd, format_line(clock_ ? clock_() : system_seconds(), tag, message));
  ::close(fd);
}

void Writer::refused(std::string_view what) {
  if (told_refused_) return;
  told_refused_ = true;
  std::fprintf(stderr, "log: %s is %.*s; nothing is logged until it is moved away\n", path_.c_str(),
               static_cast<int>(what.size()), what.data());
}

void init(const fs::path& data_dir) {
  if (g_writer.load()) return;
  (void)platform::ensure_private_dir(data_dir);
  // Never freed: lines may be written until the very end of the process.
  auto* writer = new Writer(data_dir / "vimble.log");
  Writer* expected = nullptr;
  // Two threads can both pass the check at the top; the exchange lets one win, and the loser
  // deletes its own unused writer.
  if (!g_writer.compare_exchange_strong(expected, writer)) delete writer;
}

fs::path path() {
  Writer* w = g_writer.load();
  return w ? w->path() : fs::path();
}

void write(std::string_view tag, std::string_view message) {
  Writer* w = g_writer.load();
  if (w) w->write(tag, message);
}

void info(std::string message) { write("INFO", message); }
void warn(std::string message) { write("WARN", message); }
void error(std::string message) { write("ERR", message); }

}  // namespace vlog
