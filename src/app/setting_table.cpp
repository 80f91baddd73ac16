#include "app/setting_table.h"

#include <algorithm>

#include "app/globals.h"

namespace app {

namespace {

// The poll's interval stays within these bounds whatever the page sends.
constexpr uint64_t kMinIntervalSecs = 30;
constexpr uint64_t kMaxIntervalSecs = 900;
// The longest time a go-live card may be set to stay.
constexpr uint64_t kMaxPopupSecs = 600;

uint64_t interval_rule(uint64_t secs) { return std::clamp(secs, kMinIntervalSecs, kMaxIntervalSecs); }
uint64_t popup_rule(uint64_t secs) { return std::min(secs, kMaxPopupSecs); }
std::string chat_side_rule(std::string side) { return side == "left" || side == "below" ? side : "right"; }
std::string lang_rule(std::string lang) { return lang == "en" ? "en" : "fi"; }
uint32_t volume_boost_rule(uint32_t percent) {
  return percent == 150 || percent == 200 || percent == 300 ? percent : 100;
}

using Texts = std::vector<std::string>;

}  // namespace

std::span<const Setting> setting_table() {
  // Built on first use, so that a Settings made during static
  // initialization finds its defaults.
  static const Setting rows[] = {
      {"sound", "sound", "sound", Field<std::string>{&Settings::sound, "win:Default"}},
      {"interval_secs", "interval", "interval", Field<uint64_t>{&Settings::interval_secs, 60, interval_rule},
       kWakePoll},
      {"popup_secs", "popupSecs", "popupSecs", Field<uint64_t>{&Settings::popup_secs, 10, popup_rule}},
      {"chat_side", "chatSide", "chatSide", Field<std::string>{&Settings::chat_side, "right", chat_side_rule}},
      {"auto_bonus", "autoBonus", "autoBonus", Field<bool>{&Settings::auto_bonus, true}},
      {"auto_drops", "autoDrops", "autoDrops", Field<bool>{&Settings::auto_drops, true}},
      {"emote_bttv", "emoteBttv", "emoteBttv", Field<bool>{&Settings::emote_bttv, true}, kAddons},
      {"emote_7tv", "emote7tv", "emoteSeventv", Field<bool>{&Settings::emote_7tv, true}, kAddons},
      // Empty in the file while not settled; set_settings only ever stores "fi" or "en".
      {"lang", "lang", "lang", Field<std::string>{&Settings::lang, "", lang_rule}, kNoEffect,
       [](const Settings& s) { LANG_EN.store(s.lang == "en"); }},
      {"multi_audio_both", "multiAudioBoth", "multiAudioBoth", Field<bool>{&Settings::multi_audio_both, false}},
      {"multi_chat_both", "multiChatBoth", "multiChatBoth", Field<bool>{&Settings::multi_chat_both, false}},
      // Read once at start-up: a change takes effect with the next start.
      {"hw_accel", "hwAccel", "hwAccel", Field<bool>{&Settings::hw_accel, true}},
      {"adblock", "adblock", "adblock", Field<bool>{&Settings::adblock, false}},
      {"volume_boost", "volumeBoost", "volumeBoost", Field<uint32_t>{&Settings::volume_boost, 100, volume_boost_rule},
       kRelayout},
      {"mod_view", "modView", "modView", Field<bool>{&Settings::mod_view, false}},
      {"unlimited_tabs", "unlimitedTabs", "unlimitedTabs", Field<bool>{&Settings::unlimited_tabs, false}},
      // Kept in step with the streak channels by the viewer, never set whole by the page.
      {"streak_order", "streakOrder", nullptr, Field<Texts>{&Settings::streak_order, {}}},
  };
  return rows;
}

Settings::Settings() {
  for (const Setting& row : setting_table()) {
    std::visit([this](const auto& f) { this->*f.member = f.fallback; }, row.field);
  }
}

void publish_settings(const Settings& settings) {
  for (const Setting& row : setting_table()) {
    if (row.publish) row.publish(settings);
  }
}

unsigned apply_settings_change(Settings& settings, const SettingsChange& change) {
  unsigned effects = kNoEffect;
  for (const Setting* row : change.given) {
    std::visit(
        [&](const auto& f) {
          auto value = change.values.*f.member;
          settings.*f.member = f.rule ? f.rule(std::move(value)) : std::move(value);
        },
        row->field);
    if (row->publish) row->publish(settings);
    effects |= row->effects;
  }
  return effects;
}

}  // namespace app
