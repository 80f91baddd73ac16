/*
 * Carries out the desktop services with GTK, GDK-Pixbuf and GIO, keeping the GTK work on the
 * thread that built the object. Such work goes through on_main, which runs it in place or posts it
 * to the main loop and waits; pick_file posts its dialog and waits for the response signal
 * instead. A tray is made by decoding the icon into pixmaps, filling a NotifierSpec and starting a
 * StatusNotifier, which is then kept by id in a map under mutex_. Opening addresses or folders and
 * the autostart calls stay on the calling thread.
 */
#include "platform/gtk/gtk_desktop.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include "platform/autostart.h"
#include "platform/gtk/status_notifier.h"
#include "platform/runtime.h"
#include "platform/tray_model.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

// The function is moved to the heap, called once by the idle source and deleted by the source's
// destroy notify, so it is freed even when the source is removed before it ran.
void post(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs fn on the main thread and gives its answer to the caller.
template <class T>
T on_main(std::thread::id main, std::function<T()> fn) {
  // On the main thread fn has to run in place: posting it and then waiting would block the very
  // loop that is to run it.
  if (std::this_thread::get_id() == main) return fn();
  rt::OneShot<T> answer;
  post([answer, fn = std::move(fn)] { answer.send(fn()); });
  // The caller's frame stays blocked here until fn has answered, which is why callers may let fn
  // capture their locals by reference.
  return std::move(*answer.recv());
}

// Takes over the error: the message is copied before the error is freed, so a caller must not use
// the pointer afterwards.
std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// The icon in the sizes tray hosts ask for most, up to its own size: they
// pick the nearest and scale less.
Result<std::vector<gtk::Pixmap>> pixmaps_of(const Icon& icon) {
  std::vector<gtk::Pixmap> out;
  // An icon without data is no error and gives a tray without pixmaps, while data that does not
  // decode fails the call.
  if (icon.png.empty()) return out;
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (!loader) return fail(fmt::format("tray icon: {}", error_text(error)));
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon.png.data()), icon.png.size(),
                                    &error) &&
            gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* image = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!image) {
    // Null is passed for the error here, so the one from the failed write or close is kept for the
    // message below.
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return fail(fmt::format("tray icon: {}", ok ? "not an image" : error_text(error)));
  }
  // The loader owns the pixbuf it hands out, so a reference is taken before the loader is let go.
  g_object_ref(image);
  g_object_unref(loader);

  // Gives the converter four-channel pixels whatever the source had. Both branches yield a
  // reference owned here, so the one unref at the end fits either.
  auto add = [&](GdkPixbuf* p) {
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(p) ? GDK_PIXBUF(g_object_ref(p))
                                                  : gdk_pixbuf_add_alpha(p, FALSE, 0, 0, 0);
    int w = gdk_pixbuf_get_width(rgba), h = gdk_pixbuf_get_height(rgba);
    out.push_back({w, h,
                   tray::argb32_from_rgba(gdk_pixbuf_read_pixels(rgba), w, h, gdk_pixbuf_get_rowstride(rgba),
                                          gdk_pixbuf_get_n_channels(rgba))});
    g_object_unref(rgba);
  };
  int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  for (int size : {16, 22, 24, 32, 48, 64}) {
    // Nothing is scaled up: an icon of 40 by 20 gives 16x8, 22x11, 24x12 and 32x16, stops at 48,
    // and is then added itself at 40x20.
    if (size >= width) break;
    // The height is worked out in whole numbers and held at 1 or more: 200 by 5 at size 16 gives
    // 80 / 200 = 0, which is raised to 1.
    GdkPixbuf* small = gdk_pixbuf_scale_simple(image, size, std::max(1, height * size / width), GDK_INTERP_BILINEAR);
    if (small) {
      add(small);
      g_object_unref(small);
    }
  }
  add(image);
  g_object_unref(image);
  return out;
}

// "*.wav" also matches "CHIME.WAV": file-name patterns are case-sensitive
// here, extensions on the user's disk are not.
std::string any_case(const std::string& pattern) {
  // "*.wav" becomes "*.[wW][aA][vV]"; only ASCII letters are bracketed, other bytes pass through
  // unchanged.
  std::string out;
  for (char c : pattern) {
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += g_ascii_tolower(c);
      out += g_ascii_toupper(c);
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// Main thread only. Null without a display.
GtkFileChooserNative* make_chooser(const std::string& title, const std::vector<FileFilter>& filters) {
  if (!gdk_display_get_default()) return nullptr;
  GtkWindow* parent = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (gtk_window_is_active(GTK_WINDOW(w->data))) parent = GTK_WINDOW(w->data);
  }
  g_list_free(windows);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                             nullptr, nullptr);
  // Modal only over a parent, which is the program's active window; with none active the dialog
  // stands alone.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, any_case(p).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // takes the floating reference
  }
  return dialog;
}

// A cancelled or closed dialog and a choice without a local path all become nullopt, so callers
// cannot tell them apart.
std::optional<fs::path> chosen(GtkNativeDialog* dialog, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  if (!name) return std::nullopt;  // not a local file
  fs::path p = name;
  g_free(name);
  return p;
}

using PickAnswer = rt::OneShot<std::optional<fs::path>>;

}  // namespace

// The calling thread's id is what on_main and pick_file compare with, so an object built elsewhere
// would send its GTK calls to the wrong thread.
GtkDesktop::GtkDesktop(std::string identifier, std::string product_name)
    : identifier_(std::move(identifier)),
      product_name_(std::move(product_name)),
      main_thread_(std::this_thread::get_id()) {}

fs::path GtkDesktop::autostart_file() const { return autostart::entry_path(autostart::config_home(), identifier_); }

GtkDesktop::~GtkDesktop() = default;

Result<std::shared_ptr<Tray>> GtkDesktop::create_tray(const std::string& id, const Icon& icon,
                                                      const std::string& tooltip, TrayHandlers handlers) {
  using Answer = Result<std::shared_ptr<Tray>>;
  return on_main<Answer>(main_thread_, [&]() -> Answer {
    // Locked inside the posted function, not before it: a caller that held the lock while waiting
    // would deadlock with main-thread code calling tray().
    std::lock_guard lock(mutex_);
    if (trays_.contains(id)) return fail(fmt::format("tray exists: {}", id));
    auto pixmaps = pixmaps_of(icon);
    if (!pixmaps) return fail(pixmaps.error());

    gtk::NotifierSpec spec;
    spec.item_id = fmt::format("{}-{}", identifier_, id);
    spec.title = product_name_;
    spec.tooltip = tooltip;
    spec.pixmaps = std::move(*pixmaps);
    // The count goes up only after a start that worked, so after a failed first attempt the next
    // one is still number 1 and gets the plain object paths.
    spec.number = trays_made_ + 1;
    spec.handlers = std::move(handlers);

    // Without a session bus the program runs all the same, only without
    // an icon; a second start then brings the window back.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) std::fprintf(stderr, "tray: no session bus: %s\n", error_text(error).c_str());
    auto tray = gtk::StatusNotifier::start(bus, std::move(spec));
    // The tray has taken its own reference to the bus by now, so this one can go.
    if (bus) g_object_unref(bus);
    if (!tray) return fail(tray.error());
    ++trays_made_;
    // The map holds a share of its own, so the icon stays when the caller drops the returned
    // pointer.
    trays_[id] = *tray;
    return std::shared_ptr<Tray>(*tray);
  });
}

std::shared_ptr<Tray> GtkDesktop::tray(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

Result<> GtkDesktop::open_url(const std::string& url) {
  if (auto ok = check_web_url(url); !ok) return ok;
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return fail(error_text(error));
  return {};
}

Result<> GtkDesktop::open_folder(const fs::path& folder) {
  // Only folders: a file handed to its default program could be run.
  std::error_code ec;
  bool is_folder = fs::is_directory(folder, ec);
  if (ec) return fail(fmt::format("{}: {}", folder.string(), ec.message()));
  if (!is_folder) return fail(fmt::format("{}: not a folder", folder.string()));
  GError* error = nullptr;
  // A file URI needs an absolute path, so a relative folder is resolved against the working
  // directory first.
  gchar* uri = g_filename_to_uri(fs::absolute(folder).c_str(), nullptr, &error);
  if (!uri) return fail(error_text(error));
  bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!ok) return fail(error_text(error));
  return {};
}

Result<> GtkDesktop::copy_text(const std::string& text) {
  return on_main<Result<>>(main_thread_, [&]() -> Result<> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("no display: the clipboard is not available");
    // GTK takes the length as an int and the text as UTF-8, so both are checked before the size is
    // narrowed. Validation with an explicit length also refuses a zero byte within the text.
    if (text.size() > INT_MAX || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      return fail("the text cannot go on the clipboard");
    }
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    // Hand it to the clipboard manager at once, so it stays after the
    // program has ended, however it ends.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    gtk_clipboard_store(clipboard);
    return {};
  });
}

std::optional<fs::path> GtkDesktop::pick_file(const std::string& title, const std::vector<FileFilter>& filters) {
  if (std::this_thread::get_id() == main_thread_) {
    // Not meant for the main thread, but work there too: GTK runs a loop
    // of its own until the dialog is answered.
    GtkFileChooserNative* dialog = make_chooser(title, filters);
    if (!dialog) return std::nullopt;
    gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
    auto path = chosen(GTK_NATIVE_DIALOG(dialog), response);
    g_object_unref(dialog);
    return path;
  }
  PickAnswer answer;
  post([answer, title, filters] {
    GtkFileChooserNative* dialog = make_chooser(title, filters);
    if (!dialog) {
      answer.send(std::nullopt);
      return;
    }
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          // The real answer goes out before the unref, because the end of the dialog runs the
          // destroy notify below, which sends an empty one; the first answer has to be the one
          // that counts.
          static_cast<PickAnswer*>(data)->send(chosen(d, response));
          g_object_unref(d);  // the reference the dialog was made with
        }),
        new PickAnswer(answer),
        [](gpointer data, GClosure*) {
          // Gone without an answer: the waiting thread must not wait forever.
          auto* a = static_cast<PickAnswer*>(data);
          a->send(std::nullopt);
          delete a;
        },
        G_CONNECT_DEFAULT);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  // Waits for as long as the dialog is open. The main loop stays free meanwhile, since the posted
  // function returns as soon as the dialog is shown.
  return *answer.recv();
}

Result<bool> GtkDesktop::autostart_enabled() {
  auto program = autostart::current_program();
  // The entry is judged against the program now running, so failing to learn which one that is
  // gives an error, not false.
  if (!program) return fail(program.error());
  return autostart::entry_runs(autostart_file(), *program);
}

Result<> GtkDesktop::set_autostart(bool on) {
  // Switching off needs no program, so it comes first and works even where current_program would
  // fail.
  if (!on) return autostart::remove_entry(autostart_file());
  auto program = autostart::current_program();
  if (!program) return fail(program.error());
  return autostart::write_entry(autostart_file(), *program, product_name_);
}

}  // namespace platform
