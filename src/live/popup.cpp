#include "live/popup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "app/app.h"
#include "app/globals.h"
#include "app/records.h"
#include "shell/events.h"

namespace live {

namespace {

// Logical width of the window, and the gap kept to the work area's right
// and bottom edges.
constexpr double kWidth = 400;
constexpr double kGap = 6;

int32_t round_i32(double value) { return truncate_i32(std::round(value)); }

void poke(shell::Shell& shell) { shell.emit_to(kPopupLabel, events::kPopupPoke, nullptr); }

}  // namespace

Result<> create_popup_window(shell::Shell& shell) {
  shell::WindowSpec spec;
  spec.label = kPopupLabel;
  spec.title = "Vimble-ilmoitus";
  spec.inner_size = {400, 140};
  spec.visible = false;
  spec.focus = false;
  spec.focusable = false;
  spec.decorations = false;
  spec.resizable = false;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.notification = true;
  spec.background = std::array<int, 4>{0, 0, 0, 0};  // the page draws its cards on a clear window
  // The notification window's own events: none needs an answer (the
  // program places and sizes it, and nothing keeps it from closing).
  spec.on_event = [](const shell::WindowEvent&) { return false; };
  if (auto made = shell.create_window(spec); !made) return made;
  shell::WebViewSpec view;
  view.label = kPopupLabel;
  view.url = shell::own_page_url("popup.html");
  view.transparent = true;
  return shell.create_webview(kPopupLabel, view);
}

void push_popup(app::App& app, shell::Shell& shell, app::PopupItem item, const std::string& sound) {
  {
    auto st = app.state.lock();
    item.secs = st->settings.popup_secs;
    st->popups.push_back(std::move(item));
  }
  if (app.play_sound) app.play_sound(sound);
  poke(shell);
}

json popup_take(app::App& app) {
  std::vector<app::PopupItem> cards;
  {
    auto st = app.state.lock();
    cards.swap(st->popups);
  }
  json out = json::array();
  for (const app::PopupItem& card : cards) out.push_back(json(card.to_json()));
  return out;
}

int32_t truncate_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);  // truncates toward zero
}

PopupPlacement popup_placement(double height, const shell::Monitor& m) {
  const double s = m.scale > 0 ? m.scale : 1.0;
  // Never taller than the work area: a window far beyond the screen's size
  // is refused by the display server, and nothing of it could be seen.
  height = std::min(height, m.work_size.height / s);
  PopupPlacement p;
  p.size = {round_i32(kWidth * s), round_i32(height * s)};
  // In 64 bits, so that a work area at the far end of the range cannot wrap.
  // Never before the work area's start: a window as high (or as wide) as
  // the work area stands wholly inside it rather than under a panel.
  auto place = [](int64_t start, int64_t extent, int32_t back) {
    int64_t v = std::max(start, start + extent - back);
    return static_cast<int>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  };
  p.position = {place(m.work_position.x, m.work_size.width, truncate_i32((kWidth + kGap) * s)),
                place(m.work_position.y, m.work_size.height, truncate_i32((height + kGap) * s))};
  return p;
}

void popup_layout(shell::Shell& shell, double height) {
  if (!shell.has_window(kPopupLabel)) return;
  if (!(height > 0)) {
    (void)shell.hide_window(kPopupLabel);
    return;
  }
  std::optional<shell::Monitor> monitor;
  if (auto current = shell.current_monitor(kPopupLabel)) {
    monitor = *current;
  } else if (auto all = shell.monitors(); all && !all->empty()) {
    monitor = all->front();
  }
  if (!monitor) return;
  PopupPlacement p = popup_placement(height, *monitor);
  // Each step on its own: one that fails leaves the others to run.
  (void)shell.set_inner_size(kPopupLabel, p.size);
  (void)shell.set_outer_position(kPopupLabel, p.position);
  (void)shell.show_window(kPopupLabel, false);
  (void)shell.set_always_on_top(kPopupLabel, true);
}

uint64_t lasting_secs(uint64_t popup_secs) {
  if (popup_secs == 0) return 0;
  return popup_secs < 8 ? 8 : popup_secs;
}

app::PopupItem sample_popup_item() {
  app::PopupItem p;
  p.name = app::tr("Testikanava", "Test channel");
  p.title = app::tr("Tältä ilmoitus näyttää, kun kanava menee liveen.",
                    "This is how a notification looks when a channel goes live.");
  p.game = "Just Chatting";
  p.viewers = 1234;
  return p;
}

void test_notification(app::App& app, shell::Shell& shell, const std::optional<std::string>& id,
                       const std::optional<std::string>& sound) {
  app::PopupItem card;
  std::string spec;
  {
    auto st = app.state.lock();
    const app::Channel* channel = nullptr;
    const twitch::LiveStream* stream = nullptr;
    const app::Pref* pref = nullptr;
    if (id) {
      channel = st->channel_by_id(*id);
      if (auto it = st->live.find(*id); it != st->live.end()) stream = &it->second;
      if (auto it = st->settings.prefs.find(*id); it != st->settings.prefs.end()) pref = &it->second;
    }
    if (sound && !sound->empty()) {
      spec = *sound;
    } else if (pref && !pref->sound.empty()) {
      spec = pref->sound;
    } else {
      spec = st->settings.sound;
    }
    if (channel) {
      card.name = channel->name;
      card.login = channel->login;
      card.image = channel->image;
      if (stream) {
        card.title = stream->title;
        card.game = stream->game_name;
        card.viewers = stream->viewer_count;
      } else {
        card.title = app::tr("Testi-ilmoitus – tältä se näyttää, kun kanava menee liveen.",
                             "Test notification – this is how it looks when a channel goes live.");
      }
    } else {
      card = sample_popup_item();
    }
  }
  push_popup(app, shell, std::move(card), spec);
}

void push_update_popup(shell::Shell& shell, app::App& app, const std::string& version, const std::string& notes) {
  std::string spec;
  {
    auto st = app.state.lock();
    app::PopupItem card;
    card.name = version;
    card.title = notes;
    card.kind = "update";
    card.secs = 0;  // stays until closed or installed
    st->popups.push_back(std::move(card));
    spec = st->settings.sound;
  }
  if (app.play_sound) app.play_sound(spec);
  poke(shell);
}

void register_auto_claimed_listener(shell::Shell& shell, const std::shared_ptr<app::App>& app) {
  shell.listen(events::kAutoClaimed, [&shell, app](const json& payload) { on_auto_claimed(shell, *app, payload); });
}

void on_auto_claimed(shell::Shell& shell, app::App& app, const json& payload) {
  // A payload that arrives as text is read as JSON; text that is not JSON
  // counts as nothing.
  json value = payload.is_string() ? json::parse(payload.get<std::string>(), nullptr, false) : payload;
  if (!value.is_object()) return;
  auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string() || kind->get<std::string>() != "drop") return;
  {
    auto st = app.state.lock();
    app::PopupItem card;
    auto name = value.find("name");
    card.name = name != value.end() && name->is_string() ? name->get<std::string>() : std::string("Drop");
    card.kind = "drop";
    card.secs = lasting_secs(st->settings.popup_secs);
    st->popups.push_back(std::move(card));
  }
  poke(shell);  // a drop comes without a sound
}

}  // namespace live
