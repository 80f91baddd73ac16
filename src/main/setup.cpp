#include "main/setup.h"

#include <cstdio>
#include <fmt/format.h>

#include "app/actions.h"
#include "app/app.h"
#include "app/instance.h"
#include "app/language.h"
#include "app/setting_table.h"
#include "app/state.h"
#include "app/tray.h"
#include "app/window.h"
#include "claim/claim.h"
#include "commands/shell_commands.h"
#include "config/app_config.h"
#include "live/poll.h"
#include "live/popup.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "shell/window_icon.h"
#include "update/update.h"
#include "viewer/viewer.h"
#include "viewer/web_session.h"

namespace app {

void install_handlers(shell::Shell& shell) {
  shell.set_second_instance_handler([&shell](std::vector<std::string> args) { on_second_instance(shell, args); });
  shell.set_window_event_handler([&shell](const shell::WindowEvent& e) { return on_window_event(shell, e); });
  // Logging out of the desktop ends us with SIGTERM: the window's last
  // bounds, which a throttled save may not have written yet, go too.
  shell.set_terminate_handler([&shell] { quit(shell); });
}

void startup_open(shell::Shell& shell, std::string login) {
  rt::sleep_for(std::chrono::milliseconds(800));
  (void)viewer::open_channel_tab(shell, login, std::nullopt, std::nullopt);
}

Result<> setup(shell::Shell& shell, std::shared_ptr<platform::Desktop> desktop, bool hidden,
               std::vector<std::string> args) {
  const config::AppConfig& cfg = config::get();
  shell.manage(desktop);

  // 1-2: the data folder (private to the user) and the log in it.
  auto dir = platform::app_data_dir(cfg.identifier);
  if (!dir) return fail(fmt::format("data folder: {}", dir.error()));
  const std::filesystem::path data_dir = *dir;
  (void)platform::ensure_private_dir(data_dir);
  vlog::init(data_dir);
  rt::set_task_failure_handler([](const std::string& text) { vlog::error(text); });

  // 3: the settings, with the streak order in line with the channels. The
  // sign-in stays sealed here: its key may wait on the keyring, and the live
  // poll opens it off the main thread before its first pass.
  Settings settings = read_settings(data_dir);
  app::sync_streak_order(settings);

  // 4: the interface language.
  LanguageChoice language;
  if (auto key_file = language_key_file()) {
    language = settle_language(*key_file, settings.lang);
  } else {
    language = choose_language(std::nullopt, settings.lang, "en");
  }
  settings.lang = language.lang;

  // 5: the start line.
  vlog::info(fmt::format("Vimble {} started (lang={}, hw_accel={}, adblock={}, hidden={})", cfg.version.text(),
                         language.lang, settings.hw_accel, settings.adblock, hidden));

  // 6: the process-wide values.
  publish_settings(settings);
  init_web_engine(shell, language.lang, settings.hw_accel);

  // 7-10: the shared state, the HTTP client and App.
  const std::optional<WindowBounds> bounds = settings.window;
  const bool emote_bttv = settings.emote_bttv, emote_7tv = settings.emote_7tv;
  AppState state;
  state.settings = std::move(settings);
  state.splash = !hidden;
  http::Options options;
  options.user_agent = cfg.user_agent;
  options.timeout = std::chrono::seconds(20);
  auto client = http::Client::create(options);
  if (!client) shell::Shell::fatal(fmt::format("http client: {}", client.error()));
  auto app = std::make_shared<App>(data_dir, *client, std::move(state));
  app->restart_args = restart_args(args);
  app->start_args = args;
  watch_saves(shell, app);

  // 11-15: the shared objects, the update task, the settled language.
  shell.manage(app);
  // The page bridge, over the objects its commands work on; before any page.
  commands::install({shell, app, desktop});
  shell.manage(std::make_shared<update::UpdSt>());
  update::start(shell, [&shell](const std::string& version, const std::string& notes) {
    live::push_update_popup(shell, version, notes);
  });
  if (language.anew) save_settings(*app);
  viewer::register_viewer(shell);
  // Outside the state's lock: the viewer's lock is never taken inside it.
  viewer::apply_emote_addons(shell, emote_bttv, emote_7tv, false);

  // 16-19: the tray icon, the main window, the tray menu, the notification window.
  auto icon = shell::window_icon_png();
  if (!icon) shell::Shell::fatal("the program's icon is missing from this build");
  auto tray = desktop->create_tray("main", platform::Icon{*icon}, "Vimble", tray_handlers(shell));
  if (!tray) return fail(fmt::format("tray: {}", tray.error()));
  if (auto r = create_main_window(shell, !hidden, bounds); !r) return fail(fmt::format("main window: {}", r.error()));
  if (auto r = update_tray(shell); !r) return fail(fmt::format("tray menu: {}", r.error()));
  follow_state_in_tray(shell);
  if (auto r = live::create_popup_window(shell); !r) return fail(fmt::format("notification window: {}", r.error()));

  // 20-24: the background tasks and the switches.
  claim::start(shell, [&shell] { return viewer::web_logged_in(shell, config::get().web_origin); });
  live::register_auto_claimed_listener(shell);
  if (auto login = parse_open_arg(args)) {
    rt::spawn([&shell, login = *login] { startup_open(shell, login); });
  }
  if (wants_test_popup(args)) {
    std::string sound;
    {
      auto st = app->state.lock();
      sound = st->settings.sound;
    }
    live::push_popup(*app, shell, live::sample_popup_item(), sound);
  }
  rt::spawn_thread([&shell, app] { live::poll_loop(shell, app); });
  return {};
}

}  // namespace app
