#pragma once
// The inside of GtkShell, shared by the backend's own files (the shell and
// the test automation channel). Everything here lives on the main thread
// unless a member says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/gtk_shell.h"

namespace shell {

struct WindowRec {
  std::string label;
  GtkWindow* window = nullptr;
  GtkOverlay* overlay = nullptr;  // holds the window's web views
  std::string title;
  bool always_on_top = false;
  // Not resizable by the user: its size is held by equal minimum and maximum
  // sizes, which set_inner_size moves along.
  bool fixed_size = false;
  // The geometry last reported, to tell moves from resizes.
  Point position;
  Size size;
  guint geometry_check = 0;  // pending idle source
};

struct ViewRec {
  ~ViewRec();  // drops the record's hold on the view and its handlers
  GtkShell::Impl* owner = nullptr;
  std::string label;
  std::string window;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // A page of the program's own scheme: it has the command bridge and can
  // never leave the own scheme. Fixed when the view is made.
  bool own = false;
  std::optional<ViewBounds> bounds;  // none: fills the window
  bool shown = true;
  bool muted = false;
  MemoryLevel memory = MemoryLevel::Normal;
  WebViewSpec spec;  // handlers
};

// Counters that the test automation channel reports.
struct BridgeStats {
  uint64_t calls = 0;     // calls handed to the invoke handler
  uint64_t refused = 0;   // messages refused before any handler saw them
  uint64_t answered = 0;  // answers delivered to pages
  uint64_t navigations_refused = 0;  // page navigations that were kept from happening
  std::optional<int64_t> first_answer_unix_ms;
  std::vector<std::vector<std::string>> second_instances;
};

struct GtkShell::Impl {
  GtkShell* self = nullptr;
  GtkApplication* app = nullptr;
  std::string app_id;
  std::thread::id main_thread;
  std::vector<std::string> args;  // the process's own arguments
  std::vector<std::string> restart_args;  // what restart() starts with

  bool running = false;
  bool exit_requested = false;
  bool restart_requested = false;
  int exit_code = 0;
  std::atomic<bool> stopped{false};  // the loop has ended: nothing posted runs any more
  bool tearing_down = false;

  InvokeHandler invoke_handler;
  WindowEventHandler window_handler;
  SecondInstanceHandler second_instance_handler;
  TerminateHandler terminate_handler;

  WebKitWebContext* context = nullptr;
  WebKitWebsiteDataManager* data_manager = nullptr;
  bool hardware_acceleration = true;
  std::string language;  // of the browser options: "fi" or "en"

  std::map<std::string, std::unique_ptr<WindowRec>> windows;
  std::map<std::string, std::unique_ptr<ViewRec>> views;
  BridgeStats stats;

  WindowRec* window(const std::string& label);
  WindowRec* window_of(GtkWidget* widget);
  ViewRec* view(const std::string& label);
  ViewRec* view_of(WebKitWebView* view);
  ViewRec* view_of_content(WebKitUserContentManager* content);

  bool on_main() const { return std::this_thread::get_id() == main_thread; }
  void post(std::function<void()> fn);
  void raise(const std::string& label, WindowEventKind kind);
  bool raise_close_requested(const std::string& label);
  void eval(const std::string& label, const std::string& script, std::function<void(Result<json>)> done);
  Result<> create_webview(const std::string& window, const WebViewSpec& spec);
  void emit(const std::string* window, const std::string& event, const json& payload);
};

// The test automation channel: listens on the Unix socket named by
// VIMBLE_AUTOMATION_SOCKET, when the build has it and the variable is set.
void start_automation(GtkShell::Impl& impl);

}  // namespace shell
