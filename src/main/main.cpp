// The process entry: builds the configuration, starts the desktop shell
// (which hands the arguments to an already running instance, if any),
// sets the application up and runs the event loop.
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/instance.h"
#include "config/app_config.h"
#include "main/setup.h"
#include "platform/gtk/gtk_desktop.h"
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);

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

  // The application: the hand-over of a second start and the window events
  // first, so that nothing arriving early is lost; then the setup of
  // everything else (log, settings, page bridge, tray, windows, tasks).
  app::install_handlers(shell);
  if (auto ready = app::setup(
          shell, std::make_shared<platform::GtkDesktop>(config::get().identifier, config::get().product_name),
          app::is_hidden(args), args);
      !ready) {
    std::fprintf(stderr, "Vimble ei käynnistynyt: %s\n", ready.error().c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  int code = shell.run();
  // Worker threads may still run: leave without the global destructors.
  std::fflush(nullptr);
  std::_Exit(code);
}
