// The process entry: builds the configuration, starts the desktop shell
// (which hands the arguments to an already running instance, if any),
// creates the main window and runs the event loop.
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands/bridge.h"
#include "commands/shell_commands.h"
#include "config/app_config.h"
#include "shell/gtk/gtk_shell.h"

namespace {

// Builds the configuration on a thread with an 8 MiB stack and waits for it.
Result<config::AppConfig> build_config() {
  struct Job {
    std::optional<Result<config::AppConfig>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t(8) << 20);
  pthread_t thread;
  int made = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        static_cast<Job*>(data)->result = config::build();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (made != 0) shell::Shell::fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result) return fail("no configuration");
  return std::move(*job.result);
}

Result<> create_main_window(shell::Shell& shell, bool hidden) {
  shell::WindowSpec window;
  window.label = "main";
  window.title = "Vimble";
  window.inner_size = {1280, 800};
  window.min_inner_size = shell::Size{820, 520};
  window.visible = false;  // shown once its page view exists
  window.focus = !hidden;
  window.dark = true;
  window.background = std::array<int, 4>{14, 14, 16, 255};
  if (auto made = shell.create_window(window); !made) return made;

  shell::WebViewSpec page;
  page.label = "main-ui";
  page.url = shell::own_page_url("index.html");
  if (auto made = shell.create_webview("main", page); !made) return made;

  if (!hidden) (void)shell.show_window("main", true);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  bool hidden = std::find(args.begin(), args.end(), "--hidden") != args.end();

  auto built = build_config();
  if (!built) {
    std::fprintf(stderr, "the generated configuration failed during creation: %s\n", built.error().c_str());
    return 101;
  }
  config::install(std::move(*built));

  auto started = shell::GtkShell::start(argc, argv);
  if (!started) shell::Shell::fatal("Vimble ei käynnistynyt: " + started.error());
  if (!*started) return 0;  // the running instance took our arguments
  shell::GtkShell& shell = **started;

  shell.set_second_instance_handler([&shell](std::vector<std::string>) { (void)shell.show_window("main", true); });
  shell.set_window_event_handler([&shell](const shell::WindowEvent& event) {
    // Until the tray exists, closing the main window ends the program.
    if (event.label == "main" && event.kind == shell::WindowEventKind::CloseRequested) shell.exit(0);
    return false;
  });
  shell.set_invoke_handler([&shell](shell::Invocation invocation) {
    return commands::dispatch(shell, commands::table(), std::move(invocation));
  });

  if (auto made = create_main_window(shell, hidden); !made) {
    shell::Shell::fatal("Vimble ei käynnistynyt: " + made.error());
  }
  return shell.run();
}
