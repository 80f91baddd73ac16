/*
 * Runs the program under test as a separate process in a temporary profile and drives it over a
 * Unix socket, with one JSON object per line each way. Launching builds the environment, spawns
 * the process in its own group and retries the connection until the socket opens; after that the
 * operations go through request(), which matches answers to requests by id. The connection, the
 * bytes read but not yet used and the answers that came for other ids are kept in the Program
 * without a lock, so one thread at a time may use it. The end of the process is collected once and
 * remembered, and stopping also ends the helpers in its group. run_to_end is the path without a
 * socket, for runs that finish by themselves.
 */
#include "support/automation_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A file that is missing or cannot be opened reads as an empty string, so callers cannot tell it
// from an empty log.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Waits for a child without blocking longer than the timeout; none while it runs.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds timeout, bool& ended) {
  // The result has to be read together with `ended`. A value means a normal exit; none with
  // `ended` set means a signal ended the child or it could not be waited for; none with `ended`
  // unset means it still runs. A timeout of 0ms makes exactly one check. The kernel gives a
  // child's status only once, so callers must remember `ended` and not ask again.
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      ended = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    // An interrupted wait is no answer about the child, so it falls through to the deadline and is
    // tried again.
    if (r < 0 && errno != EINTR) {
      ended = true;
      return std::nullopt;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

struct Spawned {
  pid_t pid = -1;
};

// Starts a program in a process group of its own, with stdin from
// /dev/null and stdout/stderr appended to files.
Result<Spawned> spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const std::string& out_path, const std::string& err_path, bool search_path = false) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_lines;
  for (const auto& [k, v] : env) env_lines.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers are taken only once env_lines is complete: adding a line later could move the
  // strings and leave earlier pointers dangling. Both pointer arrays must end in null, and the
  // strings behind them must live until the spawn call returns.
  for (std::string& line : env_lines) envp.push_back(line.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Append mode keeps what an earlier run on the same profile wrote, and lets both streams share
  // one file without overwriting each other.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // A child inherits the signal mask of the thread that starts it. An empty mask makes sure a
  // SIGTERM blocked in the test process still reaches the program.
  posix_spawnattr_setsigmask(&attr, &none);
  // Group 0 means a new group whose id is the child's own pid. That is why kill() with the
  // negative pid later reaches the program and the helpers that stayed in its group.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  Spawned s;
  int rc = search_path ? posix_spawnp(&s.pid, args[0], &actions, &attr, args.data(), envp.data())
                       : posix_spawn(&s.pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno, so `rc` is what gets turned
  // into text.
  if (rc != 0) return fail(fmt::format("cannot start {}: {}", argv[0], std::strerror(rc)));
  return s;
}

std::map<std::string, std::string> current_env() {
  std::map<std::string, std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string line = *e;
    // Only the first '=' separates, so "A=b=c" becomes A with the value "b=c". An entry without
    // '=' is dropped.
    auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Whether WebKit's bubblewrap sandbox can start here; asked once.
bool sandbox_works() {
  static const bool works = [] {
    std::string null = "/dev/null";
    // Running `true` inside new namespaces exercises what the sandbox needs from the system. Only
    // exit code 0 counts: a missing bwrap, a death by signal and a timeout all compare unequal to
    // 0.
    auto s = spawn({"bwrap", "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--unshare-all",
                    "--die-with-parent", "true"},
                   current_env(), null, null, true);
    bool ended = false;
    bool ok = s && reap(s->pid, 10s, ended) == 0;
    if (!ok) {
      std::fprintf(stderr,
                   "e2e: bubblewrap cannot run here; the launched programs run their page processes "
                   "without WebKit's sandbox (WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1)\n");
    }
    return ok;
  }();
  return works;
}

std::map<std::string, std::string> launch_env(const LaunchOptions& options, const Profile& profile,
                                              const std::string& socket_path) {
  // Later layers win: the test's own environment, then the profile's directories, the fixed
  // settings, and last what the test asked for. A test can thus replace VIMBLE_UPDATE_ENDPOINT
  // with its own server, or remove it by giving kUnset.
  std::map<std::string, std::string> env = current_env();
  for (const auto& [k, v] : profile.env()) env[k] = v;
  // Erased first, so that a program launched without automation does not pick up a socket path
  // from the environment the tests run in.
  env.erase("VIMBLE_AUTOMATION_SOCKET");
  if (options.automation) env["VIMBLE_AUTOMATION_SOCKET"] = socket_path;
  // Quieter, quicker starts: no accessibility bus, no settings daemon.
  env["NO_AT_BRIDGE"] = "1";
  env["GSETTINGS_BACKEND"] = "memory";
  // The update check must never reach the maker's host from a test: a
  // closed loopback port unless the test serves releases itself.
  env["VIMBLE_UPDATE_ENDPOINT"] = "http://127.0.0.1:9/vimble/latest.json";
  if (!sandbox_works()) env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
  for (const auto& [k, v] : options.env) {
    if (v == kUnset) {
      env.erase(k);
    } else {
      env[k] = v;
    }
  }
  return env;
}

}  // namespace

std::string binary() {
#ifdef VIMBLE_BINARY
  // A path fixed at build time wins; the environment variable of the same name is read only in
  // builds without it.
  return VIMBLE_BINARY;
#else
  const char* b = std::getenv("VIMBLE_BINARY");
  return b ? b : "vimble";
#endif
}

// --- Profile ---------------------------------------------------------------------

Profile::Profile() {
  char pattern[] = "/tmp/vimble-e2e-XXXXXX";
  const char* made = mkdtemp(pattern);
  root_ = made ? made : "/tmp";
  // The mode is set explicitly because create_directories leaves it to the umask, and a runtime
  // directory is expected to be open to its owner alone.
  for (const char* sub : {"home", "data", "config", "cache", "runtime"}) {
    fs::create_directories(root_ + "/" + sub);
    ::chmod((root_ + "/" + sub).c_str(), 0700);
  }
}

Profile::~Profile() {
  const char* keep = std::getenv("VIMBLE_E2E_KEEP");
  if (keep && std::string(keep) == "1") {
    std::fprintf(stderr, "e2e: kept %s\n", root_.c_str());
    return;
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::map<std::string, std::string> Profile::env() const {
  return {{"HOME", root_ + "/home"},
          {"XDG_DATA_HOME", root_ + "/data"},
          {"XDG_CONFIG_HOME", root_ + "/config"},
          {"XDG_CACHE_HOME", root_ + "/cache"},
          {"XDG_RUNTIME_DIR", root_ + "/runtime"}};
}

// --- Program -----------------------------------------------------------------------

Result<std::unique_ptr<Program>> Program::launch(LaunchOptions options) {
  std::unique_ptr<Program> p(new Program());
  // A profile passed in is shared, so a second program can start on the files the first one left.
  // The directory goes when the last holder lets go of it.
  p->profile_ = options.profile ? options.profile : std::make_shared<Profile>();
  // A socket file left by an earlier program on this profile is removed before the start, so a
  // connection can only reach the new one.
  p->socket_path_ = p->profile_->root() + "/automation.sock";
  ::unlink(p->socket_path_.c_str());
  std::vector<std::string> argv{options.program.empty() ? binary() : options.program};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  auto env = launch_env(options, *p->profile_, p->socket_path_);
  const std::string& root = p->profile_->root();
  auto s = spawn(argv, env, root + "/stdout.log", root + "/stderr.log");
  if (!s) return fail(s.error());
  // The pid is stored before connecting, because a failed connect returns and destroys `p`, whose
  // destructor then stops the process.
  p->pid_ = s->pid;
  if (options.automation) {
    if (auto c = p->connect(options.timeout); !c) return fail(c.error());
  }
  return p;
}

// The profile is a member and is released only after this body, so the processes are stopped
// before their directory can be deleted.
Program::~Program() {
  if (fd_ >= 0) ::close(fd_);
  stop();
}

Result<> Program::connect(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Non-blocking: a program whose main thread hangs stops accepting, and
    // a full backlog must not block this call past its deadline.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf would cut a path that does not fit. A profile root such as /tmp/vimble-e2e-XXXXXX
    // has 22 characters and "/automation.sock" 16, so the 38 fit well within Linux's 108 bytes.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path_.c_str());
    // A socket file not there yet, one nobody listens on and a full backlog are treated alike: the
    // descriptor is closed and a new one tried 20ms later. The connected descriptor stays
    // non-blocking, so reads have to poll first.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      fd_ = fd;
      return {};
    }
    ::close(fd);
    // A look without waiting, so a program that died at its start is reported at once with its
    // exit code and stderr instead of using up the timeout. reap() sets ended_ before the
    // condition tests it.
    if (!ended_) {
      if (auto code = reap(pid_, 0ms, ended_); ended_) exit_code_ = code;
    }
    if (ended_) {
      return fail(fmt::format("the program ended before its automation socket opened (exit {}): {}",
                              exit_code_ ? std::to_string(*exit_code_) : "by signal", err()));
    }
    if (Clock::now() >= deadline) return fail("the automation socket did not open in time: " + err());
    std::this_thread::sleep_for(20ms);
  }
}

Result<> Program::reconnect(std::chrono::milliseconds timeout) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // Half a line or a stored answer from the old connection must not mix with the new one. The id
  // counter goes on, so no id is used twice.
  buffer_.clear();
  early_.clear();
  return connect(timeout);
}

Result<std::string> Program::read_line(Clock::time_point deadline) {
  for (;;) {
    // One read may bring several lines or part of one: from "a\nb" this returns "a" and keeps "b"
    // for the next call. A complete line already in the buffer is returned even if the deadline
    // has passed.
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail("no answer in time");
    pollfd p{fd_, POLLIN, 0};
    // A single poll lasts at most a second, which also keeps the value within int; the loop then
    // checks the deadline again.
    int r = ::poll(&p, 1, int(std::min<long long>(left, 1000)));
    if (r < 0 && errno != EINTR) return fail("automation socket failed");
    if (r <= 0) continue;
    char chunk[65536];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // Zero bytes means the other end closed the connection. The program's stderr is added because
    // it often tells why.
    if (n <= 0) return fail("the program closed its automation socket: " + err());
    buffer_.append(chunk, size_t(n));
  }
}

Result<json> Program::request(json request, std::chrono::milliseconds timeout) {
  if (fd_ < 0) return fail("not connected");
  uint64_t id = next_id_++;
  request["id"] = id;
  std::string line = request.dump() + "\n";
  // One deadline for the whole request: a program that stopped reading
  // (its main thread blocked) fills the socket, and the send waits no longer
  // than the answer would.
  auto deadline = Clock::now() + timeout;
  for (size_t sent = 0; sent < line.size();) {
    // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end the
    // test process. A full socket gives EAGAIN and goes on to the poll below, and a partial send
    // continues from `sent`.
    ssize_t n = ::send(fd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return fail("cannot send to the program: " + err());
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      // Half a request is on its way: nothing after it could be read right.
      ::close(fd_);
      fd_ = -1;
      return fail("the program took no request in time (is its main thread blocked?)");
    }
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, int(std::min<long long>(left, 1000))) < 0 && errno != EINTR) {
      return fail("automation socket failed");
    }
  }
  for (;;) {
    json answer;
    if (auto early = early_.find(id); early != early_.end()) {
      answer = std::move(early->second);
      early_.erase(early);
    } else {
      auto text = read_line(deadline);
      if (!text) return fail(text.error());
      answer = json::parse(*text, nullptr, false);
      if (!answer.is_object()) return fail("not an answer: " + *text);
      // An answer with another id usually belongs to a request that ran out of time. If request 5
      // timed out, request 6 may read its late answer first: it is stored under 5 and the loop
      // reads on for 6. Answers without a usable id are dropped.
      if (!answer.contains("id") || !answer["id"].is_number_unsigned() || answer["id"].get<uint64_t>() != id) {
        if (answer.contains("id") && answer["id"].is_number_unsigned()) early_[answer["id"].get<uint64_t>()] = answer;
        continue;
      }
    }
    // An answer without "ok" counts as a failure, and a success without "value" gives null.
    if (answer.value("ok", false)) return answer.contains("value") ? answer["value"] : json(nullptr);
    return fail(answer.value("error", std::string("failed")));
  }
}

Result<json> Program::eval(const std::string& webview, const std::string& script, std::chrono::milliseconds timeout) {
  return request({{"op", "eval"}, {"webview", webview}, {"script", script}}, timeout);
}

Result<json> Program::windows() { return request({{"op", "windows"}}); }

Result<json> Program::window(const std::string& label) {
  auto all = windows();
  if (!all) return all;
  for (const json& w : *all) {
    if (w.value("label", "") == label) return w;
  }
  return fail("no window " + label);
}

Result<> Program::close_window(const std::string& label) {
  auto r = request({{"op", "close_window"}, {"window", label}});
  if (!r) return fail(r.error());
  return {};
}

Result<json> Program::webviews() { return request({{"op", "webviews"}}); }

Result<json> Program::webview(const std::string& label) {
  auto all = webviews();
  if (!all) return all;
  for (const json& v : *all) {
    if (v.value("label", "") == label) return v;
  }
  return fail("no web view " + label);
}

Result<> Program::create_webview(const std::string& window, const std::string& label, const std::string& url,
                                 std::optional<json> bounds) {
  json r{{"op", "create_webview"}, {"window", window}, {"label", label}, {"url", url}};
  // The key is left out when no bounds are given, rather than sent as null.
  if (bounds) r["bounds"] = *bounds;
  auto made = request(r);
  if (!made) return fail(made.error());
  return {};
}

Result<> Program::emit(const std::string& event, const json& payload, const std::string& window) {
  json r{{"op", "emit"}, {"event", event}, {"payload", payload}};
  if (!window.empty()) r["window"] = window;
  auto sent = request(r);
  if (!sent) return fail(sent.error());
  return {};
}

Result<json> Program::stats() { return request({{"op", "stats"}}); }

Result<json> Program::messages(const std::string& webview) {
  return request({{"op", "messages"}, {"webview", webview}});
}

bool Program::wait_until(const std::function<bool()>& fn, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // The condition is tried before the deadline is checked, so it runs at least once even with a
    // timeout of zero. The deadline does not interrupt it, so a slow `fn` makes the wait longer.
    if (fn()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

Result<json> Program::wait_for(const std::string& webview, const std::string& script,
                               std::chrono::milliseconds timeout) {
  Result<json> last = fail("not asked");
  auto deadline = Clock::now() + timeout;
  wait_until(
      [&] {
        // Each try gets only what is left, so the whole wait keeps its bound.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The last try can start with nothing left or less, so it is given at least 1ms.
        last = eval(webview, script, std::max(left, 1ms));
        // Only null, false and errors are tried again; 0 and an empty string end the wait. After a
        // timeout the last result is returned as it was, so a success holding null or false means
        // the condition never came true.
        return last && !last->is_null() && *last != json(false);
      },
      timeout);
  return last;
}

std::optional<int> Program::wait_exit(std::chrono::milliseconds timeout) {
  // Once the child has been collected, later calls return the remembered code without waiting. No
  // code means that it still runs or that it ended without a normal exit; ended_ tells these
  // apart.
  if (!ended_) {
    auto code = reap(pid_, timeout, ended_);
    if (ended_) exit_code_ = code;
  }
  return exit_code_;
}

std::optional<int> Program::stop() {
  // SIGTERM goes to the program alone, so it can shut down in its own way. Only if it is still
  // there after 10 seconds is the whole group killed. A program already collected skips this and
  // goes straight to its helpers.
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGTERM);
    wait_exit(10s);
    if (!ended_) {
      ::kill(-pid_, SIGKILL);
      wait_exit(10s);
    }
  }
  // The program's helper processes (the network process writes the
  // profile's storage) end by themselves once it is gone; give them the
  // time, then end whatever is left so nothing holds the profile's files.
  if (pid_ > 0) {
    // Signal 0 delivers nothing and only asks whether the group still has a member; the call fails
    // once it is empty, which ends the wait early.
    Program::wait_until([&] { return ::kill(-pid_, 0) != 0; }, 10s);
    ::kill(-pid_, SIGKILL);
  }
  return exit_code_;
}

std::string Program::err() const { return profile_ ? read_file(profile_->root() + "/stderr.log") : ""; }

// --- run_to_end ----------------------------------------------------------------------

Finished run_to_end(LaunchOptions options, std::chrono::milliseconds timeout) {
  auto profile = options.profile ? options.profile : std::make_shared<Profile>();
  // With automation off, launch_env removes the socket variable and does not use the empty path
  // passed below.
  options.automation = false;
  std::string out_path = profile->root() + "/run.out";
  std::string err_path = profile->root() + "/run.err";
  ::unlink(out_path.c_str());
  ::unlink(err_path.c_str());
  // Both output files were removed first because spawn appends, so on a shared profile the result
  // holds this run's output only.
  std::vector<std::string> argv{binary()};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  Finished f;
  auto s = spawn(argv, launch_env(options, *profile, ""), out_path, err_path);
  if (!s) {
    // A program that could not be started is reported through `err`, with no exit code.
    f.err = s.error();
    return f;
  }
  bool ended = false;
  f.exit_code = reap(s->pid, timeout, ended);
  // On a timeout the group is killed and the child collected so that it does not stay a zombie.
  // The exit code is left empty, as it is after a death by signal.
  if (!ended) {
    ::kill(-s->pid, SIGKILL);
    reap(s->pid, 10s, ended);
    f.exit_code.reset();
  }
  // The output is read only after the helpers have gone or been killed, so late lines from them
  // are included.
  Program::wait_until([&] { return ::kill(-s->pid, 0) != 0; }, 10s);
  ::kill(-s->pid, SIGKILL);
  f.out = read_file(out_path);
  f.err = read_file(err_path);
  return f;
}

}  // namespace e2e
