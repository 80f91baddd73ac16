// CPU time of one relayout with 10 open slots (a two-stream active tab and
// eight in the background), the work after every change and every size
// report of the page, and of the viewer_state answer with 10 tabs, which
// the main page asks for after each. Both run on the recording fake shell,
// so the shell's own work is the fake's; printed only.
//
//   build/test/bench/viewer_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "app/app.h"
#include "main/setup.h"
#include "platform/http.h"
#include "shell/fake/fake_shell.h"
#include "viewer/viewer.h"

namespace {

struct World {
  shell::FakeShell shell;
  std::shared_ptr<app::App> app;
  World() {
    auto dir = std::filesystem::temp_directory_path() / "vimble-viewer-bench";
    std::filesystem::create_directories(dir);
    auto client = http::Client::create();
    app = std::make_shared<app::App>(dir, *client, app::AppState{});
    shell.manage(app);
    app::wire_viewer(shell, app);
    shell::WindowSpec main;
    main.label = "main";
    (void)shell.create_window(main);
    viewer::set_layout(shell, {0, 0, 1280, 720}, viewer::Rect{1280, 0, 340, 720});
    for (int i = 0; i < 9; ++i) (void)viewer::open_tab(shell, "channel_" + std::to_string(i), "", "", true);
    (void)viewer::add_partner(shell, 1, "partner", "Partner", "", true, true);
    viewer::activate(shell, 1);
    shell.clear_records();
  }
};

void Relayout10Slots(benchmark::State& state) {
  World w;
  for (auto _ : state) {
    viewer::relayout(w.shell);
    w.shell.clear_records();
  }
}

void ViewerState10Tabs(benchmark::State& state) {
  World w;
  for (auto _ : state) benchmark::DoNotOptimize(viewer::viewer_state(w.shell, *w.app).dump());
}

}  // namespace

BENCHMARK(Relayout10Slots);
BENCHMARK(ViewerState10Tabs);
BENCHMARK_MAIN();
