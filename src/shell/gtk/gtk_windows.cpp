// The backend's windows: making them, their geometry and state, and the
// events the desktop raises on them.
#include "shell/gtk/gtk_shell_impl.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace shell {

using Impl = GtkShell::Impl;

namespace {

int scale_of(GtkWindow* window) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))); }

Point position_of(GtkWindow* window) {
  int x = 0, y = 0, s = scale_of(window);
  gtk_window_get_position(window, &x, &y);
  return {x * s, y * s};
}

Size size_of(GtkWindow* window) {
  int w = 0, h = 0, s = scale_of(window);
  gtk_window_get_size(window, &w, &h);
  return {w * s, h * s};
}

Monitor to_monitor(GdkMonitor* m) {
  GdkRectangle g{}, wa{};
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  int s = std::max(1, gdk_monitor_get_scale_factor(m));
  Monitor out;
  out.position = {g.x * s, g.y * s};
  out.size = {g.width * s, g.height * s};
  out.work_position = {wa.x * s, wa.y * s};
  out.work_size = {wa.width * s, wa.height * s};
  out.scale = s;
  return out;
}

// Brings a window to the front with the keyboard focus. On X11 a real
// server timestamp keeps window managers with focus-stealing prevention from
// refusing the request.
void present(GtkWindow* window) {
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
#endif
  gtk_window_present_with_time(window, time);
}

void show(GtkWindow* window, bool activate) {
  // focus-on-map false tells the window manager not to hand the new window
  // the focus (on X11 it sets a user time of 0).
  gtk_window_set_focus_on_map(window, activate);
  gtk_widget_show(GTK_WIDGET(window));
  if (activate) present(window);
}

bool is_iconified(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

gboolean check_geometry(gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  rec->geometry_check = 0;
  Impl* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(rec->window), "vimble-shell"));
  Point p = position_of(rec->window);
  Size s = size_of(rec->window);
  bool moved = p != rec->position, resized = s != rec->size;
  rec->position = p;
  rec->size = s;
  std::string label = rec->label;
  if (resized) impl->raise(label, WindowEventKind::Resized);
  if (moved && impl->window(label)) impl->raise(label, WindowEventKind::Moved);
  return G_SOURCE_REMOVE;
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  WindowRec* rec = impl->window_of(widget);
  // Read the geometry once GTK has taken in the change; a burst of
  // configure events becomes one check.
  if (rec && !rec->geometry_check) rec->geometry_check = g_idle_add(check_geometry, rec);
  return FALSE;
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  WindowRec* rec = impl->window_of(widget);
  if (!rec) return FALSE;
  if (impl->raise_close_requested(rec->label)) return TRUE;
  // The handler may have closed the window itself.
  return impl->window_of(widget) ? FALSE : TRUE;
}

void on_destroy(GtkWidget* widget, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  WindowRec* rec = impl->window_of(widget);
  if (!rec) return;
  std::string label = rec->label;
  if (rec->geometry_check) g_source_remove(rec->geometry_check);
  // The window's web views go with it.
  for (auto it = impl->views.begin(); it != impl->views.end();) {
    it = it->second->window == label ? impl->views.erase(it) : std::next(it);
  }
  // The window's own handler hears of its end, though its record goes first.
  Shell::WindowEventHandler handler = impl->handler_for(label);
  impl->windows.erase(label);
  if (handler && !impl->tearing_down) handler(WindowEvent{label, WindowEventKind::Destroyed});
}

// A window that shows again, or is no longer minimised, hands its pages
// what waited for them while nobody saw them.
void on_shown(GtkWidget* widget, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (WindowRec* rec = impl->window_of(widget)) impl->release_held(rec->label);
}

gboolean on_mapped(GtkWidget* widget, GdkEvent*, gpointer data) {
  on_shown(widget, data);
  return FALSE;
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) on_shown(widget, data);
  return FALSE;
}

void on_active(GObject* object, GParamSpec*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  WindowRec* rec = impl->window_of(GTK_WIDGET(object));
  if (!rec) return;
  bool active = gtk_window_is_active(rec->window);
  impl->raise(rec->label, active ? WindowEventKind::Focused : WindowEventKind::Unfocused);
}

// Web views without bounds fill the window; the others sit at their logical
// position inside it, above the filling ones.
gboolean on_child_position(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* out, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (!WEBKIT_IS_WEB_VIEW(child)) return FALSE;
  ViewRec* v = impl->view_of(WEBKIT_WEB_VIEW(child));
  if (!v) return FALSE;
  GtkAllocation area;
  gtk_widget_get_allocation(GTK_WIDGET(overlay), &area);
  if (!v->bounds || v->covering) {
    *out = {0, 0, std::max(1, area.width), std::max(1, area.height)};
  } else {
    // Asked again whenever the window's size changes, so a view stays
    // inside its window whatever box the page gave.
    const ViewBounds b = placed_in(*v->bounds, area.width, area.height);
    const int x = int(std::lround(b.x)), y = int(std::lround(b.y));
    const int width = std::max(1, int(std::lround(b.width))), height = std::max(1, int(std::lround(b.height)));
    const bool inside = x < area.width && y < area.height;  // else out of sight on purpose
    *out = {x, y, inside ? std::min(width, std::max(1, area.width - x)) : width,
            inside ? std::min(height, std::max(1, area.height - y)) : height};
  }
  return TRUE;
}

// Holds a window at one logical size. GTK never makes a window that is not
// resizable smaller than its natural size, which for a window whose web views
// ask for nothing is 200 x 200: the notification window must shrink to a
// single card, so its size is held by equal minimum and maximum instead.
void hold_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

}  // namespace

void place(GtkOverlay* overlay, ViewRec& v) {
  gtk_overlay_add_overlay(overlay, GTK_WIDGET(v.view));
  if (!v.bounds) gtk_overlay_reorder_overlay(overlay, GTK_WIDGET(v.view), 0);
}

void cover_window(Impl*, ViewRec& v, bool on) {
  if (v.covering == on) return;
  v.covering = on;
  GtkWidget* widget = GTK_WIDGET(v.view);
  GtkWidget* parent = gtk_widget_get_parent(widget);
  if (!parent || !GTK_IS_OVERLAY(parent)) return;
  if (on) {
    int index = -1;
    gtk_container_child_get(GTK_CONTAINER(parent), widget, "index", &index, nullptr);
    v.stack_before_cover = index;
    gtk_overlay_reorder_overlay(GTK_OVERLAY(parent), widget, -1);
  } else {
    gtk_overlay_reorder_overlay(GTK_OVERLAY(parent), widget, v.stack_before_cover);
  }
  gtk_widget_queue_allocate(parent);
}

void end_fullscreen(Impl* impl, ViewRec& v) {
  if (!v.covering) return;
  cover_window(impl, v, false);
  // The engine made the window fullscreen and will not hear of it again.
  if (WindowRec* w = impl->window(v.window)) gtk_window_unfullscreen(w->window);
}

namespace {

Result<> create_window(Impl& impl, const WindowSpec& spec) {
  if (spec.label.empty()) return fail("a window needs a label");
  if (impl.windows.count(spec.label)) return fail(fmt::format("a window with label `{}` already exists", spec.label));
  auto rec = std::make_unique<WindowRec>();
  rec->label = spec.label;
  rec->title = spec.title;
  rec->always_on_top = spec.always_on_top;
  rec->on_event = spec.on_event;

  // An offscreen window is mapped without ever reaching the screen, so the
  // engine counts its views as visible and does not throttle their pages.
  GtkWidget* widget = spec.offscreen ? gtk_offscreen_window_new() : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(widget);
  rec->window = window;
  g_object_set_data(G_OBJECT(widget), "vimble-shell", &impl);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, std::max(1, spec.inner_size.width), std::max(1, spec.inner_size.height));
  rec->fixed_size = !spec.resizable;
  if (rec->fixed_size) {
    hold_size(window, std::max(1, spec.inner_size.width), std::max(1, spec.inner_size.height));
  } else if (spec.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = spec.min_inner_size->width;
    hints.min_height = spec.min_inner_size->height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, spec.decorations);
  gtk_window_set_keep_above(window, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, spec.skip_taskbar);
  gtk_window_set_focus_on_map(window, spec.focus);
  // A window that must never become the active one (the notification
  // cards) refuses the focus also when clicked.
  gtk_window_set_accept_focus(window, spec.focusable);
  // A notification window is placed by the program itself; the type tells
  // window managers not to place it, decorate it or hand it the focus.
  if (spec.notification) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  if (spec.dark) {
    // GTK 3 has one theme variant per process; the program's windows are
    // all dark, so asking once is enough.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  if (spec.background) {
    const auto& c = *spec.background;
    if (c[3] < 255) {
      // See-through corners need a visual with alpha (a compositing desktop).
      GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget));
      if (rgba) gtk_widget_set_visual(widget, rgba);
      gtk_widget_set_app_paintable(widget, TRUE);
    }
    std::string css = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", c[0], c[1], c[2], c[3] / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    g_object_set_data_full(G_OBJECT(widget), "vimble-background",
                           new GdkRGBA{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0},
                           [](gpointer p) { delete static_cast<GdkRGBA*>(p); });
  }
  if (spec.position) {
    int s = scale_of(window);
    gtk_window_move(window, spec.position->x / s, spec.position->y / s);
  } else if (spec.centered) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }

  GtkWidget* overlay = gtk_overlay_new();
  rec->overlay = GTK_OVERLAY(overlay);
  gtk_container_add(GTK_CONTAINER(overlay), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(widget), overlay);
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_child_position), &impl);
  gtk_widget_show_all(overlay);

  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), &impl);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), &impl);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), &impl);
  g_signal_connect(widget, "notify::is-active", G_CALLBACK(on_active), &impl);
  g_signal_connect_after(widget, "show", G_CALLBACK(on_shown), &impl);
  g_signal_connect_after(widget, "map-event", G_CALLBACK(on_mapped), &impl);
  g_signal_connect_after(widget, "window-state-event", G_CALLBACK(on_window_state), &impl);

  rec->position = position_of(window);
  rec->size = size_of(window);
  WindowRec& stored = *rec;
  impl.windows[spec.label] = std::move(rec);
  if (spec.offscreen) {
    gtk_widget_show(widget);
  } else if (spec.visible) {
    show(stored.window, spec.focus);
  }
  return {};
}

}  // namespace

WindowRec* Impl::window(const std::string& label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

WindowRec* Impl::window_of(GtkWidget* widget) {
  for (auto& [label, w] : windows) {
    if (GTK_WIDGET(w->window) == widget) return w.get();
  }
  return nullptr;
}

bool Impl::unseen(const std::string& label) {
  WindowRec* w = window(label);
  if (!w || (gtk_widget_get_visible(GTK_WIDGET(w->window)) && !is_iconified(w->window))) return false;
  for (auto& [view_label, v] : views) {
    if (v->window == label && !v->own) return false;
  }
  return true;
}

Shell::WindowEventHandler Impl::handler_for(const std::string& label) {
  WindowRec* w = window(label);
  return w && w->on_event ? w->on_event : window_handler;
}

void Impl::raise(const std::string& label, WindowEventKind kind) {
  if (tearing_down) return;
  if (auto handler = handler_for(label)) handler(WindowEvent{label, kind});
}

bool Impl::raise_close_requested(const std::string& label) {
  if (tearing_down) return false;
  auto handler = handler_for(label);
  return handler && handler(WindowEvent{label, WindowEventKind::CloseRequested});
}

// --- windows -----------------------------------------------------------------------

Result<> GtkShell::create_window(const WindowSpec& spec) {
  // Waits even off the main thread: the caller learns whether it worked.
  return ask<Result<>>(*impl_, stopped_error(), [this, spec] { return shell::create_window(*impl_, spec); });
}

bool GtkShell::has_window(const std::string& label) {
  return ask<bool>(*impl_, false, [this, label] { return impl_->window(label) != nullptr; });
}

// A window operation: the window is looked up on the main thread.
#define WINDOW_ACT(label, body)             \
  act(*impl_, [this, label]() -> Result<> { \
    WindowRec* w = impl_->window(label);    \
    if (!w) return fail(not_window(label)); \
    body;                                   \
    return {};                              \
  })

Posted GtkShell::show_window(const std::string& label, bool activate) {
  return act(*impl_, [this, label, activate]() -> Result<> {
    WindowRec* w = impl_->window(label);
    if (!w) return fail(not_window(label));
    show(w->window, activate);
    return {};
  });
}

Posted GtkShell::hide_window(const std::string& label) {
  return WINDOW_ACT(label, gtk_widget_hide(GTK_WIDGET(w->window)));
}

Posted GtkShell::focus_window(const std::string& label) { return WINDOW_ACT(label, present(w->window)); }

Posted GtkShell::close_window(const std::string& label) {
  // A close by the program is not a close request: the window just goes.
  return WINDOW_ACT(label, gtk_widget_destroy(GTK_WIDGET(w->window)));
}

Posted GtkShell::set_title(const std::string& label, const std::string& title) {
  return act(*impl_, [this, label, title]() -> Result<> {
    WindowRec* w = impl_->window(label);
    if (!w) return fail(not_window(label));
    w->title = title;
    gtk_window_set_title(w->window, title.c_str());
    return {};
  });
}

Posted GtkShell::set_always_on_top(const std::string& label, bool on) {
  return act(*impl_, [this, label, on]() -> Result<> {
    WindowRec* w = impl_->window(label);
    if (!w) return fail(not_window(label));
    w->always_on_top = on;
    gtk_window_set_keep_above(w->window, on);
    return {};
  });
}

Posted GtkShell::set_minimized(const std::string& label, bool minimized) {
  return act(*impl_, [this, label, minimized]() -> Result<> {
    WindowRec* w = impl_->window(label);
    if (!w) return fail(not_window(label));
    if (minimized) {
      gtk_window_iconify(w->window);
    } else {
      gtk_window_deiconify(w->window);
    }
    return {};
  });
}

Posted GtkShell::set_maximized(const std::string& label, bool maximized) {
  return act(*impl_, [this, label, maximized]() -> Result<> {
    WindowRec* w = impl_->window(label);
    if (!w) return fail(not_window(label));
    if (maximized) {
      gtk_window_maximize(w->window);
    } else {
      gtk_window_unmaximize(w->window);
    }
    return {};
  });
}

// A question about one window, answered on the main thread.
template <class T, class F>
Result<T> ask_window(GtkShell::Impl& impl, const std::string& label, F fn,
                     std::source_location where = std::source_location::current()) {
  return ask<Result<T>>(
      impl, fail("the shell has stopped"),
      [&impl, label, fn]() -> Result<T> {
        WindowRec* w = impl.window(label);
        if (!w) return fail(not_window(label));
        return fn(*w);
      },
      where);
}

Result<bool> GtkShell::is_minimized(const std::string& label) {
  return ask_window<bool>(*impl_, label, [](WindowRec& w) { return is_iconified(w.window); });
}

Result<bool> GtkShell::is_maximized(const std::string& label) {
  return ask_window<bool>(*impl_, label, [](WindowRec& w) { return bool(gtk_window_is_maximized(w.window)); });
}

Result<bool> GtkShell::is_visible(const std::string& label) {
  return ask_window<bool>(*impl_, label,
                          [](WindowRec& w) { return bool(gtk_widget_get_visible(GTK_WIDGET(w.window))); });
}

Result<bool> GtkShell::is_focused(const std::string& label) {
  return ask_window<bool>(*impl_, label, [](WindowRec& w) { return bool(gtk_window_is_active(w.window)); });
}

Result<Point> GtkShell::outer_position(const std::string& label) {
  return ask_window<Point>(*impl_, label, [](WindowRec& w) { return position_of(w.window); });
}

Result<Size> GtkShell::inner_size(const std::string& label) {
  return ask_window<Size>(*impl_, label, [](WindowRec& w) { return size_of(w.window); });
}

Result<double> GtkShell::scale_factor(const std::string& label) {
  return ask_window<double>(*impl_, label, [](WindowRec& w) { return double(scale_of(w.window)); });
}

Posted GtkShell::set_outer_position(const std::string& label, Point p) {
  return act(*impl_, [this, label, p]() -> Result<> {
    WindowRec* w = impl_->window(label);
    if (!w) return fail(not_window(label));
    int s = scale_of(w->window);
    gtk_window_move(w->window, p.x / s, p.y / s);
    return {};
  });
}

Posted GtkShell::set_inner_size(const std::string& label, Size size) {
  return act(*impl_, [this, label, size]() -> Result<> {
    WindowRec* w = impl_->window(label);
    if (!w) return fail(not_window(label));
    int s = scale_of(w->window);
    int width = std::max(1, size.width / s), height = std::max(1, size.height / s);
    if (w->fixed_size) hold_size(w->window, width, height);
    gtk_window_resize(w->window, width, height);
    return {};
  });
}

Result<std::vector<Monitor>> GtkShell::monitors() {
  using R = Result<std::vector<Monitor>>;
  return ask<R>(*impl_, fail("the shell has stopped"), []() -> R {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("no display");
    std::vector<Monitor> out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      out.push_back(to_monitor(gdk_display_get_monitor(display, i)));
    }
    return out;
  });
}

Result<Monitor> GtkShell::current_monitor(const std::string& label) {
  return ask_window<Monitor>(*impl_, label, [](WindowRec& w) -> Result<Monitor> {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!m) m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return fail("no monitor");
    return to_monitor(m);
  });
}

std::vector<std::string> GtkShell::window_labels() {
  return ask<std::vector<std::string>>(*impl_, {}, [this] {
    std::vector<std::string> out;
    for (auto& [label, w] : impl_->windows) out.push_back(label);
    return out;
  });
}

}  // namespace shell
