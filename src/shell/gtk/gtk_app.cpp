// The GTK 3 + WebKitGTK backend of the shell: the application, its single
// instance and event loop, and the handlers the program sets.
//
// Everything that touches GTK or WebKit runs on the main thread. Public
// methods called from other threads post their work there: operations that
// only change something return at once, questions wait for the answer.
// The backend's other concerns have files of their own: gtk_windows.cpp,
// gtk_webviews.cpp, gtk_bridge.cpp (the own scheme and the page bridge),
// gtk_dialogs.cpp and gtk_profile.cpp (the shared browser profile).
#include "shell/gtk/gtk_shell_impl.h"

#include <gio/gio.h>
#include <glib-unix.h>

#include <fmt/format.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/app_config.h"
#include "shell/window_icon.h"

namespace shell {

using Impl = GtkShell::Impl;

namespace {

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

gint on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  // The first instance's own command line passes here too; main has it.
  if (!g_application_command_line_get_is_remote(line)) return 0;
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  impl->stats.second_instances.push_back(args);
  if (auto handler = impl->second_instance_handler) handler(std::move(args));
  return 0;
}

// The signals come through the main loop, so the handler may save and
// touch windows like any other event.
gboolean on_terminate(gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (!impl->self) return G_SOURCE_CONTINUE;
  if (impl->terminate_handler && !impl->exit_requested) {
    impl->terminate_handler();
  } else {
    impl->self->exit(0);
  }
  return G_SOURCE_CONTINUE;
}

std::string display_failure() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
  return fmt::format("cannot open display {}", x11 && *x11 ? x11 : wayland);
}

// Gives up the single-instance name at once, so a new process started right
// now does not hand its arguments to this one.
void release_instance_name(Impl& impl) {
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(impl.app));
  if (!bus) return;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", impl.app_id.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

}  // namespace

void Impl::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

// --- GtkShell --------------------------------------------------------------------

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

GtkShell::~GtkShell() {
  Impl* impl = impl_.release();
  // The state stays allocated until the process ends: answers from worker
  // threads and late toolkit callbacks may still refer to it.
  impl->stopped = true;
  impl->self = nullptr;
  if (!impl->on_main()) return;
  impl->tearing_down = true;
  std::vector<GtkWidget*> windows;
  for (auto& [label, w] : impl->windows) windows.push_back(GTK_WIDGET(w->window));
  for (GtkWidget* w : windows) gtk_widget_destroy(w);
}

// Every window of the program carries its icon (_NET_WM_ICON), so panels
// and task switchers show it also where no icon theme names it (a copy run
// from its build folder). Scaled copies at the usual sizes, so no panel has
// to scale the large one.
static void set_default_window_icon() {
  static constexpr int kSizes[] = {16, 32, 48, 64, 128};  // pixels, the panels' usual sizes
  auto png = shell::window_icon_png();
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr);
  read = gdk_pixbuf_loader_close(loader, nullptr) && read;
  GdkPixbuf* full = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (full) {
    GList* icons = nullptr;
    for (int size : kSizes) {
      if (GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR)) {
        icons = g_list_append(icons, scaled);
      }
    }
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
  }
  g_object_unref(loader);
}

Result<std::unique_ptr<GtkShell>> GtkShell::start(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // X11 first, where an X server answers (XWayland on a Wayland desktop):
  // GTK 3 on Wayland ignores the placement and keep-above of windows, which
  // the notification cards and the restored main window need. Without one,
  // the other backends in GTK's order; a GDK_BACKEND set by the user still
  // chooses among them.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr)) return fail(display_failure());

  const config::AppConfig& cfg = config::get();
  auto impl = std::make_unique<Impl>();
  impl->main_thread = std::this_thread::get_id();
  impl->args = args;
  impl->app_id = cfg.identifier;
  static bool named = false;  // GLib takes the names once per process
  if (!named) {
    g_set_prgname(cfg.product_name.c_str());
    g_set_application_name(cfg.product_name.c_str());
    named = true;
  }

  auto make_app = [&](GApplicationFlags extra) {
    impl->app = gtk_application_new(impl->app_id.c_str(),
                                    GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | extra));
    g_signal_connect(impl->app, "command-line", G_CALLBACK(on_command_line), impl.get());
  };
  make_app(G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(impl->app), nullptr, &error)) {
    // The bus refused us; run alone rather than not at all.
    std::fprintf(stderr, "single instance unavailable: %s\n", error ? error->message : "unknown");
    if (error) g_error_free(error);
    g_object_unref(impl->app);
    make_app(G_APPLICATION_NON_UNIQUE);
    if (!g_application_register(G_APPLICATION(impl->app), nullptr, nullptr))
      return fail("cannot start the application");
  }

  if (g_application_get_is_remote(G_APPLICATION(impl->app))) {
    // Another instance runs: it takes our arguments and we end.
    int status = g_application_run(G_APPLICATION(impl->app), argc, argv);
    g_object_unref(impl->app);
    if (status != 0) return fail(fmt::format("the running instance did not take the arguments ({})", status));
    return std::unique_ptr<GtkShell>();
  }
  if (!g_application_get_dbus_connection(G_APPLICATION(impl->app))) {
    // The session bus named in the environment cannot be reached. The page
    // processes' sandbox would try to pass it through and fail; nothing of
    // the program needs it, so it is forgotten.
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // The program lives on without any window (in the tray), so the
  // application is held until exit().
  g_application_hold(G_APPLICATION(impl->app));
  set_default_window_icon();
  make_web_context(*impl);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_terminate, impl.get());

  std::unique_ptr<GtkShell> shell(new GtkShell(std::move(impl)));
  start_automation(*shell->impl_);
  return shell;
}

namespace {
// The program file to start again. When the running file was replaced on
// disk (an update installed a new version), the new file at the same path
// is started, not the old one that /proc/self/exe still names.
std::string restart_program() {
  constexpr std::string_view kDeleted = " (deleted)";
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "/proc/self/exe";
  std::string path(buf, static_cast<size_t>(n));
  if (path.ends_with(kDeleted)) {
    path.resize(path.size() - kDeleted.size());
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "/proc/self/exe";
}
}  // namespace

int GtkShell::run() {
  Impl& impl = *impl_;
  if (!impl.exit_requested) {
    std::vector<char*> argv;
    for (std::string& a : impl.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    impl.running = true;
    g_application_run(G_APPLICATION(impl.app), int(impl.args.size()), argv.data());
    impl.running = false;
  }
  impl.stopped = true;
  if (impl.restart_requested) {
    release_instance_name(impl);
    std::fflush(nullptr);
    std::vector<std::string>& args = impl.restart_args;
    if (args.empty()) args.push_back(impl.args.empty() ? std::string("vimble") : impl.args.front());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(restart_program().c_str(), argv.data());
    std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
    return 1;
  }
  return impl.exit_code;
}

void GtkShell::post(std::function<void()> fn) { impl_->post(std::move(fn)); }

bool GtkShell::on_main_thread() const { return impl_->on_main(); }

void GtkShell::exit(int code) {
  if (!on_main_thread()) {
    post([this, code] { exit(code); });
    return;
  }
  Impl& impl = *impl_;
  if (impl.exit_requested) return;
  impl.exit_requested = true;
  impl.exit_code = code;
  if (impl.running) {
    g_application_release(G_APPLICATION(impl.app));
    g_application_quit(G_APPLICATION(impl.app));
  }
}

void GtkShell::restart(std::vector<std::string> args) {
  if (!on_main_thread()) {
    post([this, args = std::move(args)]() mutable { restart(std::move(args)); });
    return;
  }
  impl_->restart_requested = true;
  impl_->restart_args = std::move(args);
  exit(0);
}

namespace {

// The handlers are read on the main thread, and set there too: from another
// thread the change is posted.
template <class Handler>
void set_handler(GtkShell& shell, Handler& slot, Handler handler) {
  if (!shell.on_main_thread()) {
    shell.post([&slot, handler = std::move(handler)]() mutable { slot = std::move(handler); });
    return;
  }
  slot = std::move(handler);
}

}  // namespace

void GtkShell::set_invoke_handler(InvokeHandler handler) {
  set_handler(*this, impl_->invoke_handler, std::move(handler));
}

void GtkShell::set_terminate_handler(TerminateHandler handler) {
  set_handler(*this, impl_->terminate_handler, std::move(handler));
}

void GtkShell::set_cookies_changed_handler(CookiesChangedHandler handler) {
  set_handler(*this, impl_->cookies_changed_handler, std::move(handler));
}

void GtkShell::set_window_event_handler(WindowEventHandler handler) {
  set_handler(*this, impl_->window_handler, std::move(handler));
}

void GtkShell::set_second_instance_handler(SecondInstanceHandler handler) {
  set_handler(*this, impl_->second_instance_handler, std::move(handler));
}

}  // namespace shell
