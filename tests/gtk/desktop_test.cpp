// GtkDesktop in-process: the tray icon on a private session bus, driven as
// a tray host would drive it; autostart, the opener's refusals, the
// clipboard and the file chooser (the last two need a display).
#include "config/app_config.h"
#include "platform/gtk/gtk_desktop.h"

#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "platform/gtk/status_notifier.h"
#include "support/tray_host.h"

namespace fs = std::filesystem;
using platform::MenuItem;

namespace {

// Set once by PrivateBus::SetUp; the clipboard and chooser tests skip themselves when it is false,
// while the tray tests run without a display.
bool g_display = false;

// A session bus of the test's own, up before anything in the process
// connects to one.
class PrivateBus : public ::testing::Environment {
 public:
  // The order matters: the variables are read when GTK and GIO start up, and the bus must be
  // running before gtk_init_check, so that nothing connects to the user's own session bus.
  void SetUp() override {
    // No accessibility bridge, no portal file dialogs and no settings written to disk: each would
    // bring in services or state from outside the test.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_USE_PORTAL", "0", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // Starting the bus clears the display variables; the display stays ours.
    std::string display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    // Unlike gtk_init, this returns false instead of ending the process when there is no display,
    // so the remaining tests still run.
    g_display = gtk_init_check(nullptr, nullptr);
  }
  void TearDown() override {
    g_test_dbus_stop(bus_);
    g_object_unref(bus_);
  }

 private:
  GTestDBus* bus_ = nullptr;
};
// Registered while globals are initialised, before the tests run. GoogleTest owns the environment
// and deletes it, so nothing here may.
const auto* const bus_env = ::testing::AddGlobalTestEnvironment(new PrivateBus);

using support::spin_until;

// A 32 by 32 picture of one half-transparent colour with four different channel bytes, so that a
// mix-up in their order shows when the tray test reads the pixels back.
std::string png_icon() {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  gdk_pixbuf_fill(p, 0x11223380);  // RGBA
  gchar* data = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(p, &data, &size, "png", nullptr, nullptr));
  std::string out(data, size);
  g_free(data);
  g_object_unref(p);
  return out;
}

// The bus name a tray item is expected to take: the process id, then a number. Every test here
// expects number 1, also for a tray made after an earlier test's tray has gone.
std::string item_name(int n = 1) { return fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), n); }

// Records what the tray reports. The handlers point at this fixture, so a desktop using them must
// not outlive it; the tests keep theirs as a local variable. Each test gets a fresh fixture, so
// the counts start at nothing.
class TrayOnBus : public ::testing::Test {
 protected:
  platform::TrayHandlers handlers() {
    return {[this] { ++activations; }, [this](const std::string& id) { chosen.push_back(id); },
            [this](bool on) { shown.push_back(on); }};
  }
  int activations = 0;
  std::vector<std::string> chosen;
  std::vector<bool> shown;  // what on_shown was told, oldest first
};

}  // namespace

TEST_F(TrayOnBus, RegistersWithTheWatcherWhenItAppearsAndAgainAfterARestart) {
  platform::GtkDesktop desktop{config::get().identifier, config::get().product_name};
  auto tray = desktop.create_tray("main", {png_icon()}, "Vimble", handlers());
  ASSERT_TRUE(tray) << tray.error();  // no tray host yet: made all the same
  EXPECT_EQ(desktop.tray("main"), *tray);
  EXPECT_EQ(desktop.tray("other"), nullptr);
  // A label can be used once: a second tray called "main" is refused while the first exists.
  EXPECT_FALSE(desktop.create_tray("main", {}, "", {}));

  // Held by pointer so that reset() can take the watcher off the bus in the middle of the test.
  // The tray must then register again with the second one by itself, under the same name.
  auto first = std::make_unique<support::TrayHost>();
  ASSERT_TRUE(first->start_watcher());
  EXPECT_EQ(first->wait_for_item(), item_name());
  first.reset();

  support::TrayHost second;  // the panel restarted
  ASSERT_TRUE(second.start_watcher());
  EXPECT_EQ(second.wait_for_item(), item_name());
}

// Whether a tray host shows the icon follows the watcher: none, one
// without a host, a host that registers and goes, and a watcher that goes.
TEST_F(TrayOnBus, KnowsWhetherAHostShowsTheIcon) {
  platform::GtkDesktop desktop{config::get().identifier, config::get().product_name};
  auto tray = desktop.create_tray("main", {png_icon()}, "Vimble", handlers());
  ASSERT_TRUE(tray) << tray.error();
  // The whole list is compared, here and below, so a report repeated without a change would fail
  // the test as surely as a missing one.
  ASSERT_TRUE(spin_until([&] { return shown == std::vector<bool>{false}; }));  // no watcher at all
  EXPECT_FALSE((*tray)->shown());

  support::TrayHost host;
  // Set before the watcher starts, so the tray first meets a watcher that has no host.
  host.set_host(false);
  ASSERT_TRUE(host.start_watcher());
  ASSERT_TRUE(host.wait_for_item());
  // Waits until the tray has asked about the host and been told there is none. The set_host(true)
  // that follows is then a real change, and the list must go straight from false to true, with no
  // second false for the watcher's arrival.
  ASSERT_TRUE(spin_until([&] { return host.host_asked() >= 1; }));
  host.set_host(true);
  ASSERT_TRUE(spin_until([&] { return shown == std::vector<bool>{false, true}; }));
  EXPECT_TRUE((*tray)->shown());
  host.set_host(false);
  ASSERT_TRUE(spin_until([&] { return shown == std::vector<bool>{false, true, false}; }));
  host.set_host(true);
  ASSERT_TRUE(spin_until([&] { return shown.size() == 4; }));
  host.stop_watcher();  // the panel went away
  ASSERT_TRUE(spin_until([&] { return shown == std::vector<bool>{false, true, false, true, false}; }));
  EXPECT_FALSE((*tray)->shown());
}

TEST_F(TrayOnBus, AsksAgainWhileTheHostRefusesTheRegistration) {
  support::TrayHost host;
  ASSERT_TRUE(host.start_watcher());
  // Set before the tray exists, so its first two attempts meet a refusal and the third is
  // accepted. The count at the end shows that both refusals were really used up.
  host.refuse_next(2);  // a panel still starting up
  platform::GtkDesktop desktop{config::get().identifier, config::get().product_name};
  auto tray = desktop.create_tray("main", {png_icon()}, "Vimble", handlers());
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_EQ(host.wait_for_item(), item_name());
  EXPECT_EQ(host.refused(), 2);
}

TEST_F(TrayOnBus, AHostReadsItAndItsClicksReachTheHandlers) {
  support::TrayHost host;
  ASSERT_TRUE(host.start_watcher());
  platform::GtkDesktop desktop{config::get().identifier, config::get().product_name};
  auto made = desktop.create_tray("main", {png_icon()}, "Vimble", handlers());
  ASSERT_TRUE(made) << made.error();
  auto tray = *made;
  auto registered = host.wait_for_item();
  ASSERT_TRUE(registered) << registered.error();
  std::string item = *registered;

  // Hosts read every property at once: each must answer.
  for (auto [path, interface] : {std::pair{"/StatusNotifierItem", "org.kde.StatusNotifierItem"},
                                 std::pair{"/MenuBar", "com.canonical.dbusmenu"}}) {
    // The replies of host.call belong to the caller, which is why each one is released after use,
    // here and further down.
    auto all = host.call(item, path, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", interface));
    ASSERT_TRUE(all) << all.error();
    g_variant_unref(*all);
  }

  // The icon, the tooltip and where the menu is.
  ASSERT_TRUE(tray->set_tooltip("Vimble – 2 live"));
  EXPECT_EQ(host.tooltip(item), "Vimble – 2 live");
  auto menu_path = host.item_property(item, "Menu");
  ASSERT_TRUE(menu_path);
  EXPECT_STREQ(g_variant_get_string(*menu_path, nullptr), "/MenuBar");
  g_variant_unref(*menu_path);
  // False tells the host that a left click should call Activate; with true it would open the menu
  // instead, and the activation handler would not run.
  auto is_menu = host.item_property(item, "ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(*is_menu));
  g_variant_unref(*is_menu);
  auto pixmaps = host.item_property(item, "IconPixmap");
  ASSERT_TRUE(pixmaps);
  bool full_size = false;
  for (gsize i = 0; i < g_variant_n_children(*pixmaps); ++i) {
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    // Each entry is a width, a height and the raw pixels at four bytes apiece, so 32 by 32 must
    // come to 4096 bytes. The "@ay" hands out a reference of its own, released at the end of the
    // loop body.
    g_variant_get_child(*pixmaps, i, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    auto* p = static_cast<const unsigned char*>(g_variant_get_fixed_array(bytes, &n, 1));
    EXPECT_EQ(n, size_t(w) * h * 4);
    if (w == 32 && h == 32) {
      full_size = true;
      // The icon was filled with 0x11223380 as red, green, blue, alpha. The tray protocol wants
      // alpha first, so the first pixel must read 80 11 22 33.
      EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{0x80, 0x11, 0x22, 0x33}));  // A, R, G, B
    }
    g_variant_unref(bytes);
  }
  EXPECT_TRUE(full_size);
  g_variant_unref(*pixmaps);

  // The menu, and the host hears of each rebuild.
  std::vector<guint32> revisions;
  // The callback runs only while the main context is iterated, on this thread, so the vector needs
  // no lock. It must be unsubscribed before the vector goes away.
  guint sub = g_dbus_connection_signal_subscribe(
      host.connection(), nullptr, "com.canonical.dbusmenu", "LayoutUpdated", "/MenuBar", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer data) {
        guint32 revision = 0;
        g_variant_get(params, "(ui)", &revision, nullptr);
        static_cast<std::vector<guint32>*>(data)->push_back(revision);
      },
      &revisions, nullptr);
  // Subscribing only sends the match rule and does not wait. The bus handles messages of one
  // connection in order, so once this later call is answered the rule is active and no
  // LayoutUpdated can be missed.
  auto id = host.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr);
  ASSERT_TRUE(id);  // the subscription is in place
  g_variant_unref(*id);
  // The two flags are enabled and separator: a disabled header, a live channel, a separator and
  // Quit. The underscore and the ampersand in the second label are there to test escaping.
  const std::vector<platform::MenuItem> menu{{"noop", "Live now (1)", false, false},
                                             {"live:a_b", "● a_b  ·  R&D", true, false},
                                             {"", "", true, true},
                                             {"quit", "Quit", true, false}};
  ASSERT_TRUE(tray->set_menu(menu));
  ASSERT_TRUE(spin_until([&] { return !revisions.empty() && revisions.back() == 1; }));
  // The same menu again (the program sets it on each of its states) is no
  // news to the host; a changed one is. The program answers a call after
  // the signals it sent before it, and what arrived is all handed over.
  ASSERT_TRUE(tray->set_menu(menu));
  // Revisions so far: 1 for the first menu, none for the repeat, 2 for this one. Setting the long
  // menu again further down gives 3, since it differs from the one shown, though not from an
  // earlier one.
  ASSERT_TRUE(tray->set_menu({{"quit", "Quit", true, false}}));
  ASSERT_TRUE(host.menu(item));
  ASSERT_TRUE(spin_until([&] { return revisions.size() >= 2; }));
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(revisions, (std::vector<guint32>{1, 2}));
  ASSERT_TRUE(tray->set_menu(menu));
  ASSERT_TRUE(spin_until([&] { return revisions.back() == 3; }));
  g_dbus_connection_signal_unsubscribe(host.connection(), sub);

  auto rows = host.menu(item);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 4u);
  EXPECT_EQ((*rows)[0].label, "Live now (1)");
  EXPECT_FALSE((*rows)[0].enabled);
  // Menu labels on the bus use a single underscore to mark an access key, so a literal one must be
  // doubled. The ampersand has no such meaning and stays as it is.
  EXPECT_EQ((*rows)[1].label, "● a__b  ·  R&D");
  EXPECT_TRUE((*rows)[2].separator);
  EXPECT_EQ((*rows)[3].label, "Quit");

  // A left click; the middle click and the host's own menu request do nothing.
  ASSERT_TRUE(host.activate(item));
  EXPECT_EQ(activations, 1);
  for (const char* m : {"SecondaryActivate", "ContextMenu"}) {
    // Both calls must still be answered without an error, though they leave the activation count
    // at 1.
    auto r = host.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", m, g_variant_new("(ii)", 5, 5));
    ASSERT_TRUE(r) << r.error();
    g_variant_unref(*r);
  }
  EXPECT_EQ(activations, 1);

  // Menu clicks: the disabled header and hovering choose nothing.
  ASSERT_TRUE(host.menu_event(item, (*rows)[0].number));
  ASSERT_TRUE(host.menu_event(item, (*rows)[1].number, "hovered"));
  ASSERT_TRUE(host.menu_event(item, (*rows)[1].number));
  ASSERT_TRUE(host.click(item, "Quit"));
  EXPECT_EQ(chosen, (std::vector<std::string>{"live:a_b", "quit"}));

  // A host that asks before showing the menu is told nothing changed.
  auto r = host.call(item, "/MenuBar", "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0));
  ASSERT_TRUE(r) << r.error();
  // Starts as TRUE so that the FALSE checked below can only come from the reply.
  gboolean update = TRUE;
  g_variant_get(*r, "(b)", &update);
  EXPECT_FALSE(update);
  g_variant_unref(*r);
}

// With no connection the tray is still made and its setters succeed, so callers need no special
// case for a system without a session bus.
TEST(TrayWithoutBus, KeepsItsStateAndShowsNothing) {
  auto tray = platform::gtk::StatusNotifier::start(nullptr, {});
  ASSERT_TRUE(tray);
  EXPECT_TRUE((*tray)->set_menu({{"quit", "Quit", true, false}}));
  EXPECT_TRUE((*tray)->set_tooltip("Vimble"));
}

TEST(GtkDesktopAutostart, WritesAndRemovesTheEntry) {
  // mkdtemp writes the chosen name into this array, so it must be writable and not a string
  // literal pointer.
  char tmpl[] = "/tmp/vimble-xdg-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  fs::path home = tmpl;
  // Keeps the entry out of the user's real autostart folder; it has to be set before the desktop
  // looks for its configuration directory.
  setenv("XDG_CONFIG_HOME", tmpl, 1);
  platform::GtkDesktop desktop{config::get().identifier, config::get().product_name};
  fs::path entry = home / "autostart" / "com.morvikstead.vimble.desktop";

  EXPECT_EQ(desktop.autostart_enabled(), false);
  ASSERT_TRUE(desktop.set_autostart(true));
  EXPECT_EQ(desktop.autostart_enabled(), true);
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  // The newlines on both sides make this match one complete line, so an extra argument would fail.
  // The program named is the running test binary itself, started with --hidden.
  EXPECT_NE(text.str().find("\nExec=" + fs::read_symlink("/proc/self/exe").string() + " --hidden\n"), std::string::npos)
      << text.str();
  ASSERT_TRUE(desktop.set_autostart(false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(desktop.autostart_enabled(), false);
  fs::remove_all(home);
}

TEST(GtkDesktopOpener, RefusesWhatIsNotAWebAddressOrAFolder) {
  platform::GtkDesktop desktop{config::get().identifier, config::get().product_name};
  // Wrong schemes, a plain path, an address without a host and one with a space in it. The error
  // must quote the address, so that a log shows what was refused.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "https://", "https://a b.fi",
                          "ftp://example.com/", "vimble://x"}) {
    auto r = desktop.open_url(url);
    ASSERT_FALSE(r) << url;
    EXPECT_NE(r.error().find(url), std::string::npos) << r.error();
  }
  // This path leads to a file that surely exists, so the refusal is for not being a folder; the
  // next line covers one that is missing.
  EXPECT_FALSE(desktop.open_folder("/proc/self/exe"));  // a file
  EXPECT_FALSE(desktop.open_folder("/no/such/folder"));
}

TEST(GtkDesktopClipboard, TextFromAWorkerReachesTheClipboard) {
  if (!g_display) GTEST_SKIP() << "no display";
  platform::GtkDesktop desktop{config::get().identifier, config::get().product_name};
  Result<> done;
  std::atomic<bool> finished = false;
  std::thread worker([&] {
    // The result is stored before the flag is raised, and the main thread reads it only after the
    // join, so the plain variable is never shared unguarded.
    done = desktop.copy_text("hei_&ää");
    finished = true;
  });
  // The worker waits for the main thread, which must keep running.
  EXPECT_TRUE(spin_until([&] { return finished.load(); }));
  worker.join();
  ASSERT_TRUE(done) << done.error();
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_TRUE(text);
  EXPECT_STREQ(text, "hei_&ää");
  g_free(text);
  // Bytes that are not valid UTF-8 are refused. This call comes from the main thread itself, so it
  // must not wait for that thread to run something.
  EXPECT_FALSE(desktop.copy_text("\xff\xfe"));  // not text
}

TEST(GtkDesktopChooser, AWorkerGetsTheChosenFileOrNothing) {
  if (!g_display) GTEST_SKIP() << "no display";
  platform::GtkDesktop desktop{config::get().identifier, config::get().product_name};
  // Runs one whole choice: the worker blocks in pick_file while this thread keeps GTK running,
  // finds the dialog, answers it and collects the result.
  auto pick = [&](bool accept) -> std::optional<fs::path> {
    std::optional<fs::path> answer;
    std::atomic<bool> finished = false;
    std::thread worker([&] {
      answer = desktop.pick_file("Choose notification sound", {{"Sound files", {"*.wav", "*.ogg"}}});
      finished = true;
    });
    GtkFileChooserDialog* dialog = nullptr;
    EXPECT_TRUE(spin_until([&] {
      // The list belongs to the caller but the windows in it do not, so only the list is freed.
      // The visibility check leaves out a dialog that is hidden but not yet destroyed, such as one
      // from an earlier choice.
      GList* all = gtk_window_list_toplevels();
      for (GList* w = all; w; w = w->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
          dialog = GTK_FILE_CHOOSER_DIALOG(w->data);
        }
      }
      g_list_free(all);
      return dialog != nullptr;
    }));
    if (dialog) {
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Choose notification sound");
      GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
      EXPECT_EQ(g_slist_length(filters), 1u);
      if (filters) {
        EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Sound files");
      }
      g_slist_free(filters);
      if (accept) {
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), "/etc/hostname");
        // The chooser loads the folder before it accepts a name in it.
        EXPECT_TRUE(spin_until([&] {
          // The name is a fresh copy on each try and null until the chooser has a selection, hence
          // the check before comparing and the free in every round.
          gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
          bool there = name && std::string(name) == "/etc/hostname";
          g_free(name);
          return there;
        }));
      }
      // Stands in for the user's button press; it is what lets the worker's pick_file return.
      gtk_dialog_response(GTK_DIALOG(dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    }
    EXPECT_TRUE(spin_until([&] { return finished.load(); }));
    worker.join();
    return answer;
  };
  // Cancelling must give nothing rather than an empty path, and the second run shows that the
  // chooser works again after a cancelled one.
  EXPECT_EQ(pick(false), std::nullopt);
  EXPECT_EQ(pick(true), fs::path("/etc/hostname"));
}
