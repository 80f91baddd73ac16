#pragma once
// The CPU time of a process tree, read from /proc: what the benches that
// compare the program with MiniBrowser measure. Each process's utime +
// stime (its threads', the ended ones' included) at two moments; a process
// started in between counts from zero, one ended in between is not seen.
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace bench {

struct Proc {
  pid_t ppid = 0;
  std::string name;
  long long ticks = 0;  // utime + stime
};

inline std::map<pid_t, Proc> all_procs() {
  std::map<pid_t, Proc> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    // After the name: state ppid pgrp session tty tpgid flags minflt
    // cminflt majflt cmajflt utime stime.
    std::string state;
    long long f[12] = {};
    rest >> state;
    for (long long& v : f) rest >> v;
    if (!rest) continue;
    out[static_cast<pid_t>(pid)] = {static_cast<pid_t>(f[0]), stat.substr(open + 1, close - open - 1), f[10] + f[11]};
  }
  ::closedir(dir);
  return out;
}

// The root and every process below it.
inline std::map<pid_t, Proc> tree(pid_t root) {
  auto procs = all_procs();
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, p] : procs) children.emplace(p.ppid, pid);
  std::map<pid_t, Proc> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t pid = todo.back();
    todo.pop_back();
    if (auto it = procs.find(pid); it != procs.end()) out[pid] = it->second;
    auto [lo, hi] = children.equal_range(pid);
    for (auto it = lo; it != hi; ++it) todo.push_back(it->second);
  }
  return out;
}

// The CPU seconds each process of `after` used since `before`.
inline std::map<pid_t, double> cpu_seconds(const std::map<pid_t, Proc>& before, const std::map<pid_t, Proc>& after) {
  static const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::map<pid_t, double> out;
  for (const auto& [pid, p] : after) {
    auto was = before.find(pid);
    out[pid] = static_cast<double>(p.ticks - (was == before.end() ? 0 : was->second.ticks)) / tick;
  }
  return out;
}

}  // namespace bench
