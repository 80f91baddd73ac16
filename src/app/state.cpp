#include "app/state.h"

#include <algorithm>

#include "config/app_config.h"
#include "live/channel_list.h"
#include "platform/desktop.h"
#include "viewer/viewer.h"

namespace app {

json StateSnapshot::to_json() const {
  json o = json::object();
  o["clientIdSet"] = client_id_set;
  o["user"] = user ? json{{"login", user->login}, {"name", user->name}, {"image", user->image}} : json(nullptr);
  o["loginPending"] = login_pending ? json{{"code", login_pending->code}, {"uri", login_pending->uri}} : json(nullptr);
  o["status"] = status;
  o["sound"] = sound;
  o["interval"] = interval;
  o["popupSecs"] = popup_secs;
  o["chatSide"] = chat_side;
  o["autoBonus"] = auto_bonus;
  o["autoDrops"] = auto_drops;
  o["lang"] = lang;
  o["version"] = version;
  o["emoteBttv"] = emote_bttv;
  o["emote7tv"] = emote_7tv;
  o["multiAudioBoth"] = multi_audio_both;
  o["multiChatBoth"] = multi_chat_both;
  o["hwAccel"] = hw_accel;
  o["adblock"] = adblock;
  o["volumeBoost"] = volume_boost;
  o["modView"] = mod_view;
  o["unlimitedTabs"] = unlimited_tabs;
  o["streakOrder"] = streak_order;
  o["hwAccelActive"] = hw_accel_active;
  o["autostart"] = autostart;
  o["loaded"] = loaded;
  o["channels"] = channels;
  return o;
}

StateSnapshot get_state(shell::Shell& shell, App& app) {
  bool autostart = false;
  if (auto desktop = shell.try_state<platform::Desktop>()) {
    auto on = desktop->autostart_enabled();
    autostart = on && *on;
  }
  StateSnapshot s;
  s.client_id_set = config::get().client_id_set();
  s.version = config::get().version.text();
  s.hw_accel_active = webview_args().find("--disable-gpu") == std::string::npos;
  s.autostart = autostart;

  auto st = app.state.lock();
  s.channels = live::channel_list_json(*st);
  const Settings& set = st->settings;
  if (set.auth) s.user = StateSnapshot::User{set.auth->login, set.auth->display_name, st->avatar};
  if (st->pending_login) {
    s.login_pending = StateSnapshot::LoginPending{st->pending_login->user_code, st->pending_login->verification_uri};
  }
  s.status = st->status;
  s.sound = set.sound;
  s.interval = set.interval_secs;
  s.popup_secs = set.popup_secs;
  s.chat_side = set.chat_side;
  s.auto_bonus = set.auto_bonus;
  s.auto_drops = set.auto_drops;
  s.lang = set.lang;
  s.emote_bttv = set.emote_bttv;
  s.emote_7tv = set.emote_7tv;
  s.multi_audio_both = set.multi_audio_both;
  s.multi_chat_both = set.multi_chat_both;
  s.hw_accel = set.hw_accel;
  s.adblock = set.adblock;
  s.volume_boost = set.volume_boost;
  s.mod_view = set.mod_view;
  s.unlimited_tabs = set.unlimited_tabs;
  s.streak_order = set.streak_order;
  s.loaded = st->loaded;
  return s;
}

Result<SettingsChange> SettingsChange::from_args(const commands::Args& a) {
  SettingsChange c;
  // Read in the table's order, so that the first bad key is the one named.
  auto sound = a.opt_text("sound");
  if (!sound) return fail(sound.error());
  c.sound = *sound;
  auto interval = a.opt_integer("interval");
  if (!interval) return fail(interval.error());
  c.interval = *interval;
  auto popup = a.opt_integer("popupSecs");
  if (!popup) return fail(popup.error());
  c.popup_secs = *popup;
  auto side = a.opt_text("chatSide");
  if (!side) return fail(side.error());
  c.chat_side = *side;
  struct Flag {
    const char* key;
    std::optional<bool>* field;
  };
  for (Flag f : {Flag{"autoBonus", &c.auto_bonus}, Flag{"autoDrops", &c.auto_drops}, Flag{"emoteBttv", &c.emote_bttv},
                 Flag{"emoteSeventv", &c.emote_seventv}}) {
    auto v = a.opt_boolean(f.key);
    if (!v) return fail(v.error());
    *f.field = *v;
  }
  auto lang = a.opt_text("lang");
  if (!lang) return fail(lang.error());
  c.lang = *lang;
  for (Flag f : {Flag{"multiAudioBoth", &c.multi_audio_both}, Flag{"multiChatBoth", &c.multi_chat_both},
                 Flag{"hwAccel", &c.hw_accel}, Flag{"adblock", &c.adblock}}) {
    auto v = a.opt_boolean(f.key);
    if (!v) return fail(v.error());
    *f.field = *v;
  }
  auto boost = a.opt_small_integer("volumeBoost");
  if (!boost) return fail(boost.error());
  c.volume_boost = *boost;
  for (Flag f : {Flag{"modView", &c.mod_view}, Flag{"unlimitedTabs", &c.unlimited_tabs}}) {
    auto v = a.opt_boolean(f.key);
    if (!v) return fail(v.error());
    *f.field = *v;
  }
  return c;
}

void apply_settings_change(Settings& s, const SettingsChange& c) {
  if (c.sound) s.sound = *c.sound;
  if (c.interval) s.interval_secs = std::clamp<uint64_t>(*c.interval, 30, 900);
  if (c.popup_secs) s.popup_secs = std::min<uint64_t>(*c.popup_secs, 600);
  if (c.chat_side) s.chat_side = (*c.chat_side == "left" || *c.chat_side == "below") ? *c.chat_side : "right";
  if (c.auto_bonus) s.auto_bonus = *c.auto_bonus;
  if (c.auto_drops) s.auto_drops = *c.auto_drops;
  if (c.emote_bttv) s.emote_bttv = *c.emote_bttv;
  if (c.emote_seventv) s.emote_7tv = *c.emote_seventv;
  if (c.lang) s.lang = *c.lang == "en" ? "en" : "fi";
  if (c.multi_audio_both) s.multi_audio_both = *c.multi_audio_both;
  if (c.multi_chat_both) s.multi_chat_both = *c.multi_chat_both;
  if (c.hw_accel) s.hw_accel = *c.hw_accel;
  if (c.adblock) s.adblock = *c.adblock;
  if (c.volume_boost) {
    uint32_t v = *c.volume_boost;
    s.volume_boost = (v == 150 || v == 200 || v == 300) ? v : 100;
  }
  if (c.mod_view) s.mod_view = *c.mod_view;
  if (c.unlimited_tabs) s.unlimited_tabs = *c.unlimited_tabs;
}

void set_settings(shell::Shell& shell, App& app, const SettingsChange& change) {
  {
    auto st = app.state.lock();
    apply_settings_change(st->settings, change);
    if (change.lang) LANG_EN.store(st->settings.lang == "en");
    if (change.adblock) ADBLOCK.store(st->settings.adblock);
    if (change.unlimited_tabs) UNLIMITED_TABS.store(st->settings.unlimited_tabs);
  }
  save_settings(app);
  if (change.interval) app.poll_wake.notify();
  if (change.volume_boost) {
    uint32_t boost;
    {
      auto st = app.state.lock();
      boost = st->settings.volume_boost;
    }
    VOLUME_BOOST.store(clamp_volume_boost(boost));
    viewer::relayout(shell);
  }
  if (change.emote_bttv || change.emote_seventv) {
    bool bttv, seventv;
    {
      auto st = app.state.lock();
      bttv = st->settings.emote_bttv;
      seventv = st->settings.emote_7tv;
    }
    viewer::apply_emote_addons(shell, bttv, seventv, true);
  }
  emit_state(shell);
}

}  // namespace app
