#include "live/popup.h"

#include "app/app.h"
#include "app/globals.h"

namespace live {

Result<> create_popup_window(shell::Shell& shell) {
  shell::WindowSpec spec;
  spec.label = "popup";
  spec.title = "Vimble-ilmoitus";
  spec.inner_size = {400, 140};
  spec.visible = false;
  spec.focus = false;
  spec.decorations = false;
  spec.resizable = false;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  if (auto made = shell.create_window(spec); !made) return made;
  shell::WebViewSpec view;
  view.label = "popup";
  view.url = shell::own_page_url("popup.html");
  view.transparent = true;
  return shell.create_webview("popup", view);
}

void push_popup(app::App& app, shell::Shell& shell, PopupItem item, const std::string& sound) {
  {
    auto st = app.state.lock();
    item.secs = st->settings.popup_secs;
    st->popups.push_back(std::move(item));
  }
  play_sound(sound);
  shell.emit_to("popup", "popup-poke", nullptr);
}

PopupItem sample_popup_item() {
  PopupItem p;
  p.name = app::tr("Testikanava", "Test channel");
  p.title = app::tr("Tältä ilmoitus näyttää, kun kanava menee liveen.",
                    "This is how a notification looks when a channel goes live.");
  p.game = "Just Chatting";
  p.viewers = 1234;
  return p;
}

void play_sound(const std::string&) {
  // Notification sounds come with the sound player; silent until then.
}

void register_auto_claimed_listener(shell::Shell&) {
  // Claimed drops become cards once the auto-claim task sends them.
}

}  // namespace live
