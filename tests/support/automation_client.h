#pragma once
// End-to-end harness: launches the real program (built with
// -DVIMBLE_AUTOMATION) under the current display and session bus, in a
// throw-away home folder, and drives it through its automation socket.
//
//   auto app = e2e::Program::launch({.args = {"--hidden"}});
//   ASSERT_TRUE(app) << app.error();
//   auto title = (*app)->eval("main-ui", "document.title");
//
// Every launch gets a fresh Profile (HOME and the XDG folders in a temporary
// folder) unless the options hand one over, so a test can restart the
// program on the same files. The Program object stops the program (SIGTERM,
// then SIGKILL for the whole process group) and waits for it when it goes;
// the Profile's folder is removed when its last user goes, unless
// VIMBLE_E2E_KEEP=1 is set (then its path is printed, with the program's
// stdout.log and stderr.log inside).
//
// The program's page processes run in WebKit's bubblewrap sandbox. Where the
// sandbox cannot start (some containers forbid the namespaces it needs),
// the harness, and only the harness, switches it off for the programs it
// launches, and says so once on stderr.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace e2e {

using namespace std::chrono_literals;

// The program under test (VIMBLE_BINARY, defined by the e2e build).
std::string binary();

// A home folder for launched programs: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME,
// XDG_CACHE_HOME and XDG_RUNTIME_DIR under one temporary folder.
class Profile {
 public:
  Profile();
  ~Profile();
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;
  const std::string& root() const { return root_; }
  std::map<std::string, std::string> env() const;

 private:
  std::string root_;
};

// A value in LaunchOptions::env that removes the variable.
inline const std::string kUnset = std::string("\x01unset");

struct LaunchOptions {
  std::vector<std::string> args = {};           // after the program path
  std::string program = {};                     // empty: binary()
  std::map<std::string, std::string> env = {};  // set (or, with kUnset, removed) on top of the test's own
  std::shared_ptr<Profile> profile = {};        // none: a fresh one
  bool automation = true;                       // open the automation socket and wait for it
  std::chrono::milliseconds timeout = 30s;      // for the socket to appear
};

// The outcome of a program that ended by itself.
struct Finished {
  std::optional<int> exit_code;  // none: it did not end in time and was killed, or died of a signal
  std::string out, err;
};

class Program {
 public:
  // Starts the program; with automation, returns once its socket answers.
  static Result<std::unique_ptr<Program>> launch(LaunchOptions options = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // One automation request ("op" and its keys); gives the answer's value or
  // its error text. Every wait has a deadline: sending it, and its answer,
  // together take at most `timeout`, so a program whose main thread is
  // blocked fails the test instead of hanging it. A request that could not
  // be sent whole leaves the connection closed (reconnect() opens it again).
  Result<json> request(json request, std::chrono::milliseconds timeout = 30s);
  // The JSON value of a script in a web view; a promise is awaited.
  Result<json> eval(const std::string& webview, const std::string& script, std::chrono::milliseconds timeout = 30s);
  Result<json> windows();
  Result<json> window(const std::string& label);    // one window's state
  Result<> close_window(const std::string& label);  // as the window manager's close button
  Result<json> webviews();
  Result<json> webview(const std::string& label);
  Result<> create_webview(const std::string& window, const std::string& label, const std::string& url,
                          std::optional<json> bounds = std::nullopt);
  Result<> emit(const std::string& event, const json& payload, const std::string& window = "");
  Result<json> stats();
  Result<json> messages(const std::string& webview);  // web messages of a view made by create_webview

  // Asks `fn` until it gives true or the timeout passes.
  static bool wait_until(const std::function<bool()>& fn, std::chrono::milliseconds timeout = 20s);
  // Evaluates the script until its value is neither null nor false; gives
  // that value, or the last failure.
  Result<json> wait_for(const std::string& webview, const std::string& script, std::chrono::milliseconds timeout = 20s);

  // Connects again, for a program that replaced itself (restart keeps the
  // process id).
  Result<> reconnect(std::chrono::milliseconds timeout = 30s);

  // Stops the program (SIGTERM; SIGKILL after 10 s) and gives its exit code.
  std::optional<int> stop();
  // Waits for the program to end by itself.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

  pid_t pid() const { return pid_; }
  const std::shared_ptr<Profile>& profile() const { return profile_; }
  std::string err() const;  // what the program wrote to stderr so far

 private:
  Program() = default;
  Result<> connect(std::chrono::milliseconds timeout);
  Result<std::string> read_line(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  std::optional<int> exit_code_;
  bool ended_ = false;
  std::shared_ptr<Profile> profile_;
  std::string socket_path_;
  int fd_ = -1;
  std::string buffer_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, json> early_;  // answers that came before the one awaited
};

// Runs the program until it ends by itself (or kills it at the timeout),
// without the automation socket.
Finished run_to_end(LaunchOptions options, std::chrono::milliseconds timeout = 60s);

}  // namespace e2e
