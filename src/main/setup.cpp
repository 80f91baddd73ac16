#include "main/setup.h"

#include <cstdio>
#include <fmt/format.h>

#include "app/actions.h"
#include "app/app.h"
#include "app/instance.h"
#include "app/language.h"
#include "app/setting_table.h"
#include "app/state.h"
#include "app/tabs.h"
#include "app/tray.h"
#include "app/window.h"
#include "claim/claim.h"
#include "commands/shell_commands.h"
#include "config/app_config.h"
#include "live/poll.h"
#include "live/popup.h"
#include "live/sounds.h"
#include "live/tabs.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "shell/window_icon.h"
#include "update/update.h"
#include "viewer/viewer.h"
#include "viewer/web_session.h"

namespace app {

namespace {

// The faces of the one viewer that the floors below it hold. Each holds
// the viewer weakly: the viewer holds the App that holds the App's face.
class ViewerFace {
 public:
  explicit ViewerFace(const std::shared_ptr<viewer::Viewer>& viewer) : viewer_(viewer) {}

 protected:
  std::shared_ptr<viewer::Viewer> viewer() const { return viewer_.lock(); }

 private:
  std::weak_ptr<viewer::Viewer> viewer_;
};

std::vector<viewer::Slot> slots_of(const std::shared_ptr<viewer::Viewer>& v) {
  return v ? viewer::slot_copy(v->shell()) : std::vector<viewer::Slot>{};
}

class AppTabs final : public Tabs, ViewerFace {
 public:
  using ViewerFace::ViewerFace;
  Result<> open_channel(const std::string& login) override {
    auto v = viewer();
    if (!v) return fail("no viewer");
    return viewer::open_channel_tab(v->shell(), login, std::nullopt, std::nullopt);
  }
  void close_all() override {
    if (auto v = viewer()) viewer::close_all(v->shell());
  }
  void main_hidden() override {
    if (auto v = viewer()) viewer::on_main_hidden(v->shell());
  }
  void relayout() override {
    if (auto v = viewer()) viewer::relayout(v->shell());
  }
  bool window_event(const shell::WindowEvent& event) override {
    auto v = viewer();
    auto id = viewer::parse_pop_label(event.label);
    if (!v || !id) return false;
    if (event.kind == shell::WindowEventKind::Resized) viewer::fit_popped(v->shell(), *id);
    if (event.kind == shell::WindowEventKind::CloseRequested) {
      viewer::popin(v->shell(), *id);
      return true;
    }
    return false;
  }
  Result<> open_login_window(const std::string& url) override {
    auto v = viewer();
    if (!v) return fail("no viewer");
    return viewer::open_twitch_login_window(v->shell(), url);
  }
  void close_login_window() override {
    if (auto v = viewer()) viewer::close_twitch_login_window(v->shell());
  }
};

class LiveTabs final : public live::Tabs, ViewerFace {
 public:
  using ViewerFace::ViewerFace;
  void reconcile_auto_tabs_task() override {
    if (auto v = viewer()) viewer::reconcile_auto_tabs_task(v->shell());
  }
  void reconcile_auto_tabs(App& app) override {
    if (auto v = viewer()) viewer::reconcile_auto_tabs(v->shell(), app);
  }
  std::vector<std::string> raid_guest_logins() override {
    std::vector<std::string> logins;
    for (const viewer::Slot& s : slots_of(viewer())) {
      if (s.auto_kind == viewer::AutoKind::RaidGuest) logins.push_back(s.login);
    }
    return logins;
  }
  Result<> follow_in_page(uint32_t id, bool want) override {
    auto v = viewer();
    if (!v) return fail("no viewer");
    return viewer::follow_in_page(v->shell(), id, want);
  }
};

class ClaimTabs final : public claim::Tabs, ViewerFace {
 public:
  using ViewerFace::ViewerFace;
  std::vector<std::pair<uint32_t, std::string>> slot_logins() override {
    std::vector<std::pair<uint32_t, std::string>> pairs;
    for (const viewer::Slot& s : slots_of(viewer())) pairs.emplace_back(s.id, s.login);
    return pairs;
  }
};

class UpdateTabs final : public update::Tabs, ViewerFace {
 public:
  using ViewerFace::ViewerFace;
  void close_all() override {
    if (auto v = viewer()) viewer::close_all(v->shell());
  }
};

}  // namespace

void install_handlers(shell::Shell& shell) {
  shell.set_second_instance_handler([](std::vector<std::string>) {});
  // No window is made before setup; the main window is never closed.
  shell.set_window_event_handler([](const shell::WindowEvent& e) {
    return e.label == "main" && e.kind == shell::WindowEventKind::CloseRequested;
  });
  shell.set_terminate_handler([&shell] { shell.exit(0); });  // nothing to save yet
}

void install_handlers(shell::Shell& shell, const std::shared_ptr<App>& app) {
  shell.set_second_instance_handler(
      [&shell, app](std::vector<std::string> args) { on_second_instance(shell, app, args); });
  shell.set_window_event_handler(
      [&shell, app](const shell::WindowEvent& e) { return on_window_event(shell, *app, e); });
  // Logging out of the desktop ends us with SIGTERM: the window's last
  // bounds, which a throttled save may not have written yet, go too.
  shell.set_terminate_handler([&shell, app] { quit(shell, *app); });
}

std::shared_ptr<viewer::Viewer> wire_viewer(shell::Shell& shell, const std::shared_ptr<App>& app) {
  auto made = viewer::register_viewer(shell, app);
  app->tabs = std::make_shared<AppTabs>(made);
  shell.manage<live::Tabs>(std::make_shared<LiveTabs>(made));
  return made;
}

std::shared_ptr<claim::Tabs> claim_tabs(const std::shared_ptr<viewer::Viewer>& viewer) {
  return std::make_shared<ClaimTabs>(viewer);
}

std::shared_ptr<update::Tabs> update_tabs(const std::shared_ptr<viewer::Viewer>& viewer) {
  return std::make_shared<UpdateTabs>(viewer);
}

void startup_open(shell::Shell& shell, std::string login) {
  rt::sleep_for(std::chrono::milliseconds(800));
  (void)viewer::open_channel_tab(shell, login, std::nullopt, std::nullopt);
}

Result<> setup(shell::Shell& shell, std::shared_ptr<platform::Desktop> desktop, bool hidden,
               std::vector<std::string> args) {
  const config::AppConfig& cfg = config::get();
  shell.manage(desktop);  // the page commands find it there

  // The data folder (private to the user) and the log in it.
  auto dir = platform::app_data_dir(cfg.identifier);
  if (!dir) return fail(fmt::format("data folder: {}", dir.error()));
  const std::filesystem::path data_dir = *dir;
  (void)platform::ensure_private_dir(data_dir);
  vlog::init(data_dir);
  rt::pool().set_failure_handler([](const std::string& text) { vlog::error(text); });

  // The settings, with the streak order in line with the channels. The
  // sign-in stays sealed here: its key may wait on the keyring, and the live
  // poll opens it off the main thread before its first pass.
  Settings settings = read_settings(data_dir);
  app::sync_streak_order(settings);

  // The interface language: the one kept beside the settings, else the
  // settings' own, else the desktop's.
  LanguageChoice language;
  if (auto key_file = language_key_file()) {
    language = settle_language(*key_file, settings.lang);
  } else {
    language = choose_language(std::nullopt, settings.lang, "en");
  }
  settings.lang = language.lang;

  vlog::info(fmt::format("Vimble {} started (lang={}, hw_accel={}, adblock={}, hidden={})", cfg.version.text(),
                         language.lang, settings.hw_accel, settings.adblock, hidden));

  // The copies of the settings that every thread reads without a lock, and
  // the web engine's language and acceleration for every view to come.
  publish_settings(settings);
  init_web_engine(shell, language.lang, settings.hw_accel);

  // The App, with the HTTP client and the desktop it hands on. What the
  // rest of start-up needs of the settings is read before they move in.
  const std::optional<WindowBounds> bounds = settings.window;
  const bool emote_bttv = settings.emote_bttv, emote_7tv = settings.emote_7tv;
  const std::string sound = settings.sound;
  AppState state;
  state.settings = std::move(settings);
  state.splash = !hidden;
  http::Options options;
  options.user_agent = cfg.user_agent;
  options.timeout = std::chrono::seconds(20);
  auto client = http::Client::create(options);
  if (!client) shell::Shell::fatal(fmt::format("http client: {}", client.error()));
  auto app = std::make_shared<App>(data_dir, *client, std::move(state), rt::system_clock(),
                                   [](const std::string& spec) { live::play_sound(spec); });
  app->restart_args = restart_args(args);
  app->start_args = args;
  app->desktop = desktop;
  auto tabs_viewer = wire_viewer(shell, app);
  shell.manage(app);  // lives as long as the shell, whatever still holds it at exit
  install_handlers(shell, app);
  watch_saves(shell, app);

  // The page bridge, over the objects its commands work on; before any page.
  commands::install({shell, app, desktop});
  // The daily update check; an offer raises its card.
  shell.manage(std::make_shared<update::UpdSt>(app, update_tabs(tabs_viewer)));
  update::start(shell, [&shell, app](const std::string& version, const std::string& notes) {
    live::push_update_popup(shell, *app, version, notes);
  });
  if (language.anew) save_settings(*app);
  viewer::apply_emote_addons(shell, emote_bttv, emote_7tv, false);

  // The tray icon, the main window, the tray menu, the notification window.
  auto icon = shell::window_icon_png();
  if (!icon) shell::Shell::fatal("the program's icon is missing from this build");
  auto tray = desktop->create_tray("main", platform::Icon{*icon}, "Vimble", tray_handlers(shell, app));
  if (!tray) return fail(fmt::format("tray: {}", tray.error()));
  if (auto r = create_main_window(shell, !hidden, bounds); !r) return fail(fmt::format("main window: {}", r.error()));
  if (auto r = update_tray(*app); !r) return fail(fmt::format("tray menu: {}", r.error()));
  follow_state_in_tray(shell, app);
  if (auto r = live::create_popup_window(shell); !r) return fail(fmt::format("notification window: {}", r.error()));

  // The background tasks, and what this start's switches ask for.
  claim::start(shell, app, claim_tabs(tabs_viewer),
               [&shell] { return viewer::web_logged_in(shell, config::get().web_origin); });
  live::register_auto_claimed_listener(shell, app);
  if (auto login = parse_open_arg(args)) {
    rt::spawn([&shell, login = *login] { startup_open(shell, login); });
  }
  if (wants_test_popup(args)) live::push_popup(*app, shell, live::sample_popup_item(), sound);
  rt::spawn_thread([&shell, app] { live::poll_loop(shell, app); });
  return {};
}

}  // namespace app
