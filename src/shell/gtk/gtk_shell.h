#pragma once
// The desktop backend of the shell: GTK 3 windows and WebKitGTK web views.
//
// This header includes no GTK or WebKit header, so the program's entry can
// create the shell without seeing the toolkit.
#include <memory>

#include "shell/shell.h"

namespace shell {

class GtkShell final : public Shell {
 public:
  // Connects to the display and claims the application id (the single-
  // instance lock) on the session bus. A failure is the reason the program
  // cannot start. An empty pointer means another instance already runs: it
  // has been handed this process's arguments, and this process should exit
  // with code 0. Without a session bus the program runs without the
  // single-instance lock.
  static Result<std::unique_ptr<GtkShell>> start(int argc, char** argv);
  ~GtkShell() override;

  // Runs the event loop until exit(); gives the exit code. restart() does not
  // return from here: the process image is replaced.
  int run();

  // --- Shell ---------------------------------------------------------------
  void post(std::function<void()> fn) override;
  bool on_main_thread() const override;
  void exit(int code) override;
  void restart(std::vector<std::string> args) override;

  void set_invoke_handler(InvokeHandler handler) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_second_instance_handler(SecondInstanceHandler handler) override;
  void set_terminate_handler(TerminateHandler handler) override;
  void set_cookies_changed_handler(CookiesChangedHandler handler) override;

  // Creating windows and web views (and moving a web view) waits for the
  // main thread even when called from another thread, so the caller learns
  // whether it worked.
  Result<> create_window(const WindowSpec& spec) override;
  bool has_window(const std::string& label) override;
  Posted show_window(const std::string& label, bool activate) override;
  Posted hide_window(const std::string& label) override;
  Posted focus_window(const std::string& label) override;
  Posted close_window(const std::string& label) override;
  Posted set_title(const std::string& label, const std::string& title) override;
  Posted set_always_on_top(const std::string& label, bool on) override;
  Posted set_minimized(const std::string& label, bool minimized) override;
  Posted set_maximized(const std::string& label, bool maximized) override;
  Result<bool> is_minimized(const std::string& label) override;
  Result<bool> is_maximized(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) override;
  Result<bool> is_focused(const std::string& label) override;
  Result<Point> outer_position(const std::string& label) override;
  Result<Size> inner_size(const std::string& label) override;
  Result<double> scale_factor(const std::string& label) override;
  Posted set_outer_position(const std::string& label, Point p) override;
  Posted set_inner_size(const std::string& label, Size s) override;
  Result<std::vector<Monitor>> monitors() override;
  Result<Monitor> current_monitor(const std::string& label) override;
  std::vector<std::string> window_labels() override;

  Result<> create_webview(const std::string& window, const WebViewSpec& spec) override;
  bool has_webview(const std::string& label) override;
  Posted set_webview_bounds(const std::string& label, ViewBounds b) override;
  Posted show_webview(const std::string& label, bool shown) override;
  Posted navigate(const std::string& label, const std::string& url) override;
  Posted set_init_scripts(const std::string& label, const std::vector<std::string>& scripts) override;
  Result<std::string> webview_url(const std::string& label) override;
  // A script that is one expression gives its value, and a promise is
  // awaited (write an async arrow called at once to await several steps). A
  // script of several statements gives its completion value, which cannot
  // be awaited: a promise there is a failure ("Unsupported result type").
  void eval(const std::string& label, const std::string& script, std::function<void(Result<json>)> done) override;
  void eval_in_world(const std::string& label, const std::string& world, const std::string& script,
                     std::function<void(Result<json>)> done) override;
  Posted raise_webview(const std::string& label) override;
  Posted set_muted(const std::string& label, bool muted) override;
  // WebKitGTK has no memory target per web view: the level is only kept.
  Posted set_memory_level(const std::string& label, MemoryLevel level) override;
  Result<> reparent_webview(const std::string& label, const std::string& window) override;
  Posted close_webview(const std::string& label) override;
  std::vector<std::string> webview_labels() override;

  void cookies(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) override;
  void delete_all_cookies(std::function<void()> done = {}) override;
  void set_browser_options(const std::string& language, bool hardware_acceleration) override;
  // Asks the display once, with a throw-away GL context; later calls give
  // the first answer.
  std::optional<std::string> software_renderer() override;

  void emit(const std::string& event, const json& payload) override;
  void emit_to(const std::string& window, const std::string& event, const json& payload) override;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
