#include "app/window.h"

#include <fmt/format.h>

#include <chrono>

#include "app/app.h"
#include "app/tabs.h"
#include "log/log.h"
#include "platform/desktop.h"

namespace app {

void init_web_engine(shell::Shell& shell, const std::string& lang, bool hw_accel) {
  // The language the pages are asked in, and the GPU.
  shell.set_browser_options(lang == "en" ? "en" : "fi", engine_acceleration(shell, hw_accel));
}

bool engine_acceleration(shell::Shell& shell, bool hw_accel) {
  if (!hw_accel) return false;
  auto software = shell.software_renderer();
  if (!software) return true;
  vlog::info(
      fmt::format("Hardware acceleration is off for this run: the only GL renderer is software ({})", *software));
  return false;
}

bool position_on_screen(const std::vector<shell::Monitor>& monitors, int32_t x, int32_t y, uint32_t width) {
  int32_t half = static_cast<int32_t>(width / 2);
  for (const shell::Monitor& m : monitors) {
    int64_t left = m.position.x, top = m.position.y;
    if (x >= left - half && x <= left + m.size.width - 80 && y >= top - 10 && y <= top + m.size.height - 60) {
      return true;
    }
  }
  return false;
}

Result<> create_main_window(shell::Shell& shell, bool visible, const std::optional<WindowBounds>& saved) {
  shell::WindowSpec spec;
  spec.label = "main";
  spec.title = "Vimble";
  spec.inner_size = {1280, 800};
  spec.min_inner_size = shell::Size{820, 520};
  spec.visible = false;
  spec.focus = visible;
  spec.dark = true;
  spec.background = std::array<int, 4>{14, 14, 16, 255};
  if (auto made = shell.create_window(spec); !made) return made;

  if (saved) {
    if (saved->width >= 820 && saved->height >= 520) {
      (void)shell.set_inner_size("main", {static_cast<int>(saved->width), static_cast<int>(saved->height)});
    }
    // Where the system cannot place windows (Wayland) this does nothing:
    // size and maximized state are still restored.
    auto monitors = shell.monitors();
    if (monitors && position_on_screen(*monitors, saved->x, saved->y, saved->width)) {
      (void)shell.set_outer_position("main", {saved->x, saved->y});
    }
    if (saved->maximized) (void)shell.set_maximized("main", true);
  }
  auto size = shell.inner_size("main");
  if (!size) return fail(size.error());
  auto scale = shell.scale_factor("main");
  if (!scale) return fail(scale.error());

  // The page goes in before the window shows, so it never shows empty.
  shell::WebViewSpec view;
  view.label = "main-ui";
  view.url = shell::own_page_url("index.html");
  // No bounds: the page fills the window and follows its size.
  if (auto made = shell.create_webview("main", view); !made) return made;
  if (visible) (void)shell.show_window("main", true);
  return {};
}

std::optional<WindowBounds> capture_window_bounds(shell::Shell& shell, const std::string& label,
                                                  const std::optional<WindowBounds>& old) {
  if (auto minimized = shell.is_minimized(label); minimized && *minimized) return std::nullopt;
  if (auto maximized = shell.is_maximized(label); maximized && *maximized) {
    WindowBounds b = old.value_or(WindowBounds{100, 100, 1280, 800, true});
    b.maximized = true;
    return b;
  }
  auto size = shell.inner_size(label);
  if (!size) return std::nullopt;
  // Where windows cannot learn their position (Wayland), the size is still
  // worth keeping; the position stays what it was.
  auto position = shell.outer_position(label);
  shell::Point p = position ? *position : shell::Point{old ? old->x : 0, old ? old->y : 0};
  if (size->width < 400 || size->height < 300) return std::nullopt;
  return WindowBounds{p.x, p.y, static_cast<uint32_t>(size->width), static_cast<uint32_t>(size->height), false};
}

bool on_window_event(shell::Shell& shell, App& app, const shell::WindowEvent& event) {
  using Kind = shell::WindowEventKind;
  if (event.label == "main" && (event.kind == Kind::Resized || event.kind == Kind::Moved)) {
    bool save = false;
    {
      auto st = app.state.lock();
      auto b = capture_window_bounds(shell, "main", st->settings.window);
      if (!b) return false;
      st->settings.window = *b;
      auto now = app.clock.now();
      if (!st->bounds_saved_at ||
          std::chrono::duration_cast<std::chrono::seconds>(now - *st->bounds_saved_at).count() >= 3) {
        st->bounds_saved_at = now;
        save = true;
      }
    }
    if (save) save_settings(app);
    return false;
  }
  if (event.label == "main" && event.kind == Kind::CloseRequested) {
    {
      auto st = app.state.lock();
      if (auto b = capture_window_bounds(shell, "main", st->settings.window)) st->settings.window = *b;
    }
    save_settings(app);
    // Hidden, the window comes back from the tray icon; where no tray host
    // shows the icon it is minimised instead, so the user can still find it.
    if (tray_shown(app)) {
      (void)shell.hide_window("main");
    } else {
      (void)shell.set_minimized("main", true);
    }
    tabs(app).main_hidden();
    return true;  // the main window is never closed, only hidden
  }
  return tabs(app).window_event(event);
}

bool tray_shown(App& app) {
  auto tray = app.desktop ? app.desktop->tray("main") : nullptr;
  return tray && tray->shown();
}

void on_tray_shown(shell::Shell& shell, App& app, bool shown) {
  if (shown || !shell.has_window("main")) return;
  auto visible = shell.is_visible("main");
  if (!visible || *visible) return;
  vlog::info("No tray host shows the icon: the main window is minimised instead of hidden");
  (void)shell.set_minimized("main", true);
  (void)shell.show_window("main", false);
  tabs(app).relayout();
}

void show_main_window(shell::Shell& shell, App& app) {
  if (shell.has_window("main")) {
    (void)shell.show_window("main", true);
    (void)shell.set_minimized("main", false);
    (void)shell.focus_window("main");
  }
  tabs(app).relayout();
}

}  // namespace app
