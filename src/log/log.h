#pragma once
// The program's log: "vimble.log" in the data folder, one line per entry,
//   2024-02-29T23:59:59Z [INFO] text
// in UTC. Each line opens, appends to and closes the file under one lock;
// a log over 524288 bytes first becomes "vimble.log.old". Nothing ever
// fails towards the caller, and nothing is written before init().
//
// (The namespace is vlog because the C library owns the global name log.)
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vlog {

inline constexpr uint64_t kRotateAbove = 524288;

// Seconds since 1970-01-01T00:00:00Z; earlier times count as 0.
using WallClock = std::function<int64_t()>;
int64_t system_seconds();

// "YYYY-MM-DDTHH:MM:SSZ" for seconds since the epoch (negative gives 0).
std::string format_time(int64_t seconds);
// One whole line, with its line feed.
std::string format_line(int64_t seconds, std::string_view tag, std::string_view message);

// One log file. The process has one (see init); tests make their own.
class Writer {
 public:
  // A link, a FIFO or anything else that is not a regular file in the
  // log's place is never written to; the first line refused says so on
  // standard error, once.
  explicit Writer(std::filesystem::path file, WallClock clock = system_seconds);
  void write(std::string_view tag, std::string_view message);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_, old_path_;
  WallClock clock_;
  std::mutex mutex_;
  void refused(std::string_view what);  // with mutex_ held
  bool told_refused_ = false;           // said on stderr that the file is not one to write to
};

// Creates the folder (failures ignored) and sets the process's log to
// "vimble.log" in it; only the first call counts.
void init(const std::filesystem::path& data_dir);
// The process's log file; empty before init().
std::filesystem::path path();

void write(std::string_view tag, std::string_view message);
void info(std::string message);
void warn(std::string message);
void error(std::string message);

}  // namespace vlog
