#include "commands/dispatch.h"

#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "app/globals.h"
#include "log/log.h"
#include "platform/runtime.h"

namespace commands {
namespace {

// The command table: name and where its body runs. The order groups the
// commands by subsystem.
constexpr std::pair<std::string_view, Runs> kCommands[] = {
    // application core
    {"get_state", Runs::Main},
    {"set_settings", Runs::Main},
    {"set_autostart", Runs::Main},
    {"refresh_now", Runs::Main},
    {"restart_app", Runs::Main},
    {"take_splash", Runs::Main},
    {"open_log_dir", Runs::Main},
    {"open_website", Runs::Main},
    {"copy_text", Runs::Main},
    {"ui_lang", Runs::Main},
    // sign-in
    {"start_login", Runs::Task},
    {"cancel_login", Runs::Main},
    {"open_login_page", Runs::Task},
    {"logout", Runs::Main},
    // live tracking and notifications
    {"add_channel", Runs::Task},
    {"set_channel", Runs::Main},
    {"remove_channel", Runs::Main},
    {"follow_channel", Runs::Task},
    {"test_notification", Runs::Main},
    {"pick_sound_file", Runs::Task},
    {"popup_take", Runs::Main},
    {"popup_layout", Runs::Main},
    // viewer
    {"viewer_state", Runs::Main},
    {"set_streak_order", Runs::Main},
    {"open_channel", Runs::Task},
    {"viewer_activate", Runs::Task},
    {"viewer_close", Runs::Task},
    {"viewer_close_slot", Runs::Task},
    {"viewer_mute", Runs::Task},
    {"viewer_self_mute", Runs::Task},
    {"viewer_reload_tab", Runs::Task},
    {"viewer_reload", Runs::Task},
    {"viewer_reorder", Runs::Task},
    {"viewer_layout", Runs::Task},
    {"viewer_cover", Runs::Task},
    {"viewer_offline", Runs::Task},
    {"viewer_play", Runs::Task},
    {"viewer_popout", Runs::Task},
    {"viewer_popin", Runs::Task},
    {"viewer_add_partner", Runs::Task},
    {"viewer_remove_partner", Runs::Task},
    {"viewer_multi", Runs::Task},
    {"viewer_swap", Runs::Task},
    {"viewer_twitch_login", Runs::Task},
    {"twitch_web_status", Runs::Task},
    {"open_subscribe", Runs::Task},
    {"open_chat_settings", Runs::Task},
    // discovery, clips and moderation
    {"discover_top_games", Runs::Task},
    {"discover_categories", Runs::Task},
    {"discover_streams", Runs::Task},
    {"discover_channels", Runs::Task},
    {"discover_images", Runs::Task},
    {"search_channels", Runs::Task},
    {"channel_info", Runs::Task},
    {"create_clip", Runs::Task},
    {"mod_channels", Runs::Task},
    {"open_mod_view", Runs::Task},
    {"open_clip", Runs::Main},
    // self-update
    {"check_update", Runs::Task},
    {"install_update", Runs::Task},
    {"update_installable", Runs::Main},
};

std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::string: return fmt::format("string \"{}\"", v.get<std::string>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

// An unsigned integer of at most `max`; the reason for refusing otherwise.
Result<uint64_t> read_unsigned(const json& v, uint64_t max, std::string_view expected) {
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > max) return fail(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
    return n;
  }
  if (v.is_number_integer()) {  // only negative values land here
    return fail(fmt::format("invalid value: integer `{}`, expected {}", v.get<int64_t>(), expected));
  }
  return fail(invalid(v, expected));
}

Result<double> read_number(const json& v) {
  if (!v.is_number()) return fail(invalid(v, "f64"));
  return v.get<double>();
}

}  // namespace

Result<const json*> Args::find(std::string_view key, bool optional) const {
  if (!object_.is_object() && !object_.is_null()) {
    // Only an object carries keys; anything else is not a call of this bridge.
    return fail(refuse(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                        command_, key)));
  }
  if (object_.is_object()) {
    auto it = object_.find(key);
    if (it != object_.end()) {
      if (it->is_null() && optional) return nullptr;
      return &*it;
    }
  }
  if (optional) return nullptr;
  return fail(refuse(key, fmt::format("command {} missing required key {}", command_, key)));
}

std::string Args::refuse(std::string_view key, const std::string& reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

Result<std::string> Args::text(std::string_view key) const {
  auto found = find(key, false);
  if (!found) return fail(found.error());
  if (!(*found)->is_string()) return fail(refuse(key, invalid(**found, "a string")));
  return (*found)->get<std::string>();
}

Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
  auto found = find(key, true);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<std::string>();
  if (!(*found)->is_string()) return fail(refuse(key, invalid(**found, "a string")));
  return std::optional<std::string>((*found)->get<std::string>());
}

Result<bool> Args::boolean(std::string_view key) const {
  auto found = find(key, false);
  if (!found) return fail(found.error());
  if (!(*found)->is_boolean()) return fail(refuse(key, invalid(**found, "a boolean")));
  return (*found)->get<bool>();
}

Result<std::optional<bool>> Args::opt_boolean(std::string_view key) const {
  auto found = find(key, true);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<bool>();
  if (!(*found)->is_boolean()) return fail(refuse(key, invalid(**found, "a boolean")));
  return std::optional<bool>((*found)->get<bool>());
}

Result<double> Args::number(std::string_view key) const {
  auto found = find(key, false);
  if (!found) return fail(found.error());
  auto n = read_number(**found);
  if (!n) return fail(refuse(key, n.error()));
  return *n;
}

Result<std::optional<double>> Args::opt_number(std::string_view key) const {
  auto found = find(key, true);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<double>();
  auto n = read_number(**found);
  if (!n) return fail(refuse(key, n.error()));
  return std::optional<double>(*n);
}

Result<uint32_t> Args::id(std::string_view key) const {
  auto found = find(key, false);
  if (!found) return fail(found.error());
  auto n = read_unsigned(**found, std::numeric_limits<uint32_t>::max(), "u32");
  if (!n) return fail(refuse(key, n.error()));
  return static_cast<uint32_t>(*n);
}

Result<std::optional<uint64_t>> Args::opt_integer(std::string_view key) const {
  auto found = find(key, true);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<uint64_t>();
  auto n = read_unsigned(**found, std::numeric_limits<uint64_t>::max(), "u64");
  if (!n) return fail(refuse(key, n.error()));
  return std::optional<uint64_t>(*n);
}

Result<std::optional<uint32_t>> Args::opt_small_integer(std::string_view key) const {
  auto found = find(key, true);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<uint32_t>();
  auto n = read_unsigned(**found, std::numeric_limits<uint32_t>::max(), "u32");
  if (!n) return fail(refuse(key, n.error()));
  return std::optional<uint32_t>(static_cast<uint32_t>(*n));
}

namespace {
Result<viewer::Rect> read_rect(const json& v) {
  if (!v.is_array()) return fail(invalid(v, "a tuple of size 4"));
  if (v.size() != 4) return fail(fmt::format("invalid length {}, expected a tuple of size 4", v.size()));
  double n[4];
  for (size_t i = 0; i < 4; ++i) {
    auto x = read_number(v[i]);
    if (!x) return fail(x.error());
    n[i] = *x;
  }
  return viewer::Rect{n[0], n[1], n[2], n[3]};
}
}  // namespace

Result<viewer::Rect> Args::rect(std::string_view key) const {
  auto found = find(key, false);
  if (!found) return fail(found.error());
  auto r = read_rect(**found);
  if (!r) return fail(refuse(key, r.error()));
  return *r;
}

Result<std::optional<viewer::Rect>> Args::opt_rect(std::string_view key) const {
  auto found = find(key, true);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<viewer::Rect>();
  auto r = read_rect(**found);
  if (!r) return fail(refuse(key, r.error()));
  return std::optional<viewer::Rect>(*r);
}

Result<std::vector<std::string>> Args::texts(std::string_view key) const {
  auto found = find(key, false);
  if (!found) return fail(found.error());
  const json& v = **found;
  if (!v.is_array()) return fail(refuse(key, invalid(v, "a sequence")));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const json& item : v) {
    if (!item.is_string()) return fail(refuse(key, invalid(item, "a string")));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::vector<uint32_t>> Args::ids(std::string_view key) const {
  auto found = find(key, false);
  if (!found) return fail(found.error());
  const json& v = **found;
  if (!v.is_array()) return fail(refuse(key, invalid(v, "a sequence")));
  std::vector<uint32_t> out;
  out.reserve(v.size());
  for (const json& item : v) {
    auto n = read_unsigned(item, std::numeric_limits<uint32_t>::max(), "u32");
    if (!n) return fail(refuse(key, n.error()));
    out.push_back(static_cast<uint32_t>(*n));
  }
  return out;
}

Table::Table() {
  for (auto [name, runs] : kCommands) {
    by_length_[name.size()].push_back(commands_.size());
    commands_.push_back(Command{name, runs, {}});
  }
}

Command* Table::find(std::string_view name) {
  if (name.size() >= by_length_.size()) return nullptr;
  for (size_t i : by_length_[name.size()]) {
    if (commands_[i].name == name) return &commands_[i];
  }
  return nullptr;
}

void Table::define(std::string_view name, Body body) {
  Command* c = find(name);
  if (!c) shell::Shell::fatal(fmt::format("no command named {}", name));
  c->body = std::move(body);
}

namespace {

// The answer to a body that threw: what the user reads, and the log's line.
Result<json> unexpected_failure(std::string_view command, const char* what, bool out_of_memory) noexcept {
  try {
    vlog::error(fmt::format("command {} failed: {}", command, what));
    std::string reason = out_of_memory ? app::tr("muisti loppui", "out of memory") : std::string(what);
    return fail(
        fmt::format(fmt::runtime(app::tr("Toiminto {} epäonnistui odottamattomasti ({}). Vimble toimii edelleen.",
                                         "The action {} failed unexpectedly ({}). Vimble keeps running.")),
                    command, reason));
  } catch (...) {
    // Not even the text could be made: the fixed words still answer.
    return fail(app::tr("Toiminto epäonnistui odottamattomasti.", "The action failed unexpectedly."));
  }
}

void run(shell::Shell& shell, const Command& command, const shell::Invocation& inv) {
  Result<json> outcome = guarded(command.name, [&]() -> Result<json> {
    Call call{shell, Args(command.name, inv.args), inv};
    if (command.body) return command.body(call);
    return fail(fmt::format(fmt::runtime(app::tr("Tämä toiminto ei ole vielä käytettävissä ({}).",
                                                 "This feature is not available yet ({}).")),
                            command.name));
  });
  try {
    if (outcome) {
      inv.responder->resolve(std::move(*outcome));
    } else {
      inv.responder->reject(json(outcome.error()));
    }
  } catch (...) {
    // The answer itself failed (out of memory): the page's call stays
    // open, but the program goes on.
    try {
      vlog::error(fmt::format("command {} could not be answered", command.name));
    } catch (...) {
    }
  }
}

}  // namespace

Result<json> guarded(std::string_view command, const std::function<Result<json>()>& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc& e) {
    return unexpected_failure(command, e.what(), true);
  } catch (const std::exception& e) {
    return unexpected_failure(command, e.what(), false);
  } catch (...) {
    return unexpected_failure(command, "an exception of unknown type", false);
  }
}

bool invoke_handler(shell::Shell& shell, Table& table, shell::Invocation inv) {
  Command* command = table.find(inv.command);
  if (!command) return false;
  if (command->runs == Runs::Main) {
    run(shell, *command, inv);
  } else {
    // The task owns the call; it lives on even when the page has gone.
    rt::spawn([&shell, command, inv = std::move(inv)] { run(shell, *command, inv); });
  }
  return true;
}

}  // namespace commands
