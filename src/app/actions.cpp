/*
 * Carries out the program's small commands on the shared App, the shell and the desktop. What
 * touches AppState directly takes its lock for a few lines only, and save_settings and emit_state
 * are called with no lock held, since save_settings takes it itself. Failures the user can act on
 * come back as a Result.
 */
#include "app/actions.h"

#include <filesystem>

#include "app/instance.h"
#include "app/state.h"
#include "app/tray.h"
#include "config/app_config.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/text.h"

namespace app {

void quit(shell::Shell& shell, App& app) {
  save_settings(app);
  shell.exit(0);
}

void refresh_now(App& app) {
  {
    // The inner block frees the lock before the notify, and the reset comes first so that the
    // woken poll finds the time absent.
    auto st = app.state.lock();
    st->followed_at.reset();
  }
  app.poll_wake.notify();
}

void restart_app(shell::Shell& shell, App& app) {
  save_settings(app);
  shell.restart(app.restart_args);
}

bool take_splash(App& app) {
  auto st = app.state.lock();
  // Read and cleared under one lock: of two callers at once, one gets true and the other false.
  return std::exchange(st->splash, false);
}

Result<> open_log_dir(platform::Desktop& desktop, App& app) {
  (void)platform::ensure_private_dir(app.data_dir);
  std::error_code ec;
  // Follows symbolic links, so a link to a folder passes the directory check below.
  auto status = std::filesystem::status(app.data_dir, ec);
  if (ec) return fail(ec.message());
  if (!std::filesystem::is_directory(status)) return fail(std::make_error_code(std::errc::not_a_directory).message());
  return desktop.open_folder(app.data_dir);
}

void open_website(platform::Desktop& desktop) { (void)desktop.open_url(config::get().website); }

Result<> set_autostart(shell::Shell& shell, platform::Desktop& desktop, bool on) {
  if (auto r = desktop.set_autostart(on); !r) {
    // Only this error gets a translated explanation; others go back unchanged, and no failure
    // emits the state.
    if (r.error() == platform::autostart::kNotLaunchable) {
      return fail(
          tr("Käynnistystä järjestelmän mukana ei voi ottaa käyttöön: Vimblen kansion polussa on %-merkki, "
             "jota työpöydän käynnistin ei osaa käynnistää. Siirrä Vimble kansioon, jonka nimessä ei ole %-merkkiä.",
             "Start with the system cannot be switched on: the path of Vimble's folder holds a '%', which the "
             "desktop's launcher cannot start. Move Vimble to a folder without '%' in its name."));
    }
    return r;
  }
  emit_state(shell);
  return {};
}

Result<> copy_text(platform::Desktop& desktop, const std::string& text) { return desktop.copy_text(text); }

std::string ui_lang() { return LANG_EN.load() ? "en" : "fi"; }

void mark_auto_seen(App& app, const std::string& login) {
  auto st = app.state.lock();
  // Lower-cased to match the set's keys: "FooBar" and "foobar" make one entry, and a repeat
  // changes nothing.
  st->auto_seen.insert(platform::lower_text(login));
}

}  // namespace app
