#include "app/settings.h"

#include <fmt/format.h>

#include <cerrno>
#include <limits>
#include <mutex>
#include <set>
#include <sys/stat.h>

#include "app/app.h"
#include "log/log.h"
#include "platform/files.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Parsing that keeps what a plain parse forgets: which objects had a key
// twice. Objects are named by their path ("" for the root, "/prefs/123").

std::string escape_token(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

class Builder : public nlohmann::json_sax<json> {
 public:
  json root;
  std::set<std::string> duplicates;  // paths of objects that had a key twice
  std::optional<size_t> error_at;

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    if (!f.keys.insert(k).second) duplicates.insert(f.path);
    f.key = k;
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    error_at = position;  // the token itself is not kept: it may be a secret
    return false;
  }

 private:
  struct Frame {
    json* value;
    std::string path;
    std::set<std::string> keys;
    std::string key;
  };

  // Where the next value goes, and its path.
  std::pair<json*, std::string> slot() {
    if (frames_.empty()) return {&root, ""};
    Frame& f = frames_.back();
    if (f.value->is_object()) {
      json& v = (*f.value)[f.key];  // a repeated key: the later value wins
      v = json();
      return {&v, f.path + "/" + escape_token(f.key)};
    }
    size_t index = f.value->size();
    f.value->push_back(json());
    return {&f.value->back(), f.path + "/" + std::to_string(index)};
  }
  bool put(json v) {
    *slot().first = std::move(v);
    return true;
  }
  bool open(json empty) {
    auto [target, path] = slot();
    *target = std::move(empty);
    frames_.push_back(Frame{target, std::move(path), {}, {}});
    return true;
  }

  std::vector<Frame> frames_;
};

// ---------------------------------------------------------------------------
// Decoding records from the parsed tree.

class Decoder {
 public:
  explicit Decoder(const std::set<std::string>& duplicates) : duplicates_(duplicates) {}

  Result<Settings> settings(const json& v) {
    Settings s;
    auto fields = record(v, "", {"auth", "prefs", "manual", "sound", "interval_secs", "popup_secs", "chat_side",
                                 "auto_bonus", "auto_drops", "emote_bttv", "emote_7tv", "lang", "multi_audio_both",
                                 "multi_chat_both", "hw_accel", "adblock", "volume_boost", "mod_view",
                                 "unlimited_tabs", "streak_order", "window"});
    if (!fields) return fail(fields.error());
    Result<> r;
    for (const auto& [key, value] : *fields) {
      std::string path = "/" + key;
      if (key == "auth") r = optional_auth(*value, path, s.auth);
      else if (key == "prefs") r = prefs(*value, path, s.prefs);
      else if (key == "manual") r = manual(*value, path, s.manual);
      else if (key == "sound") r = text(*value, path, s.sound);
      else if (key == "interval_secs") r = unsigned_int(*value, path, s.interval_secs);
      else if (key == "popup_secs") r = unsigned_int(*value, path, s.popup_secs);
      else if (key == "chat_side") r = text(*value, path, s.chat_side);
      else if (key == "auto_bonus") r = boolean(*value, path, s.auto_bonus);
      else if (key == "auto_drops") r = boolean(*value, path, s.auto_drops);
      else if (key == "emote_bttv") r = boolean(*value, path, s.emote_bttv);
      else if (key == "emote_7tv") r = boolean(*value, path, s.emote_7tv);
      else if (key == "lang") r = text(*value, path, s.lang);
      else if (key == "multi_audio_both") r = boolean(*value, path, s.multi_audio_both);
      else if (key == "multi_chat_both") r = boolean(*value, path, s.multi_chat_both);
      else if (key == "hw_accel") r = boolean(*value, path, s.hw_accel);
      else if (key == "adblock") r = boolean(*value, path, s.adblock);
      else if (key == "volume_boost") r = unsigned_int(*value, path, s.volume_boost);
      else if (key == "mod_view") r = boolean(*value, path, s.mod_view);
      else if (key == "unlimited_tabs") r = boolean(*value, path, s.unlimited_tabs);
      else if (key == "streak_order") r = texts(*value, path, s.streak_order);
      else if (key == "window") r = optional_window(*value, path, s.window);
      if (!r) return fail(r.error());
    }
    return s;
  }

 private:
  using Fields = std::vector<std::pair<std::string, const json*>>;

  // The known keys of an object that is read as a record; unknown keys are
  // skipped with their values.
  Result<Fields> record(const json& v, const std::string& path, std::initializer_list<const char*> known) {
    if (!v.is_object()) return fail(fmt::format("{}: expected an object", where(path)));
    if (duplicates_.count(path)) return fail(fmt::format("{}: a key appears twice", where(path)));
    Fields out;
    for (const char* k : known) {
      auto it = v.find(k);
      if (it != v.end()) out.emplace_back(k, &*it);
    }
    return out;
  }

  static std::string where(const std::string& path) { return path.empty() ? "the file" : path; }

  static Result<> text(const json& v, const std::string& path, std::string& out) {
    if (!v.is_string()) return fail(fmt::format("{}: expected a string", path));
    out = v.get<std::string>();
    return {};
  }
  static Result<> boolean(const json& v, const std::string& path, bool& out) {
    if (!v.is_boolean()) return fail(fmt::format("{}: expected true or false", path));
    out = v.get<bool>();
    return {};
  }
  template <class U>
  static Result<> unsigned_int(const json& v, const std::string& path, U& out) {
    if (!v.is_number_unsigned() || v.get<uint64_t>() > std::numeric_limits<U>::max()) {
      return fail(fmt::format("{}: expected an integer from 0 to {}", path, std::numeric_limits<U>::max()));
    }
    out = static_cast<U>(v.get<uint64_t>());
    return {};
  }
  static Result<> signed_int(const json& v, const std::string& path, int32_t& out) {
    bool ok = false;
    if (v.is_number_unsigned()) {
      ok = v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    } else if (v.is_number_integer()) {
      int64_t n = v.get<int64_t>();
      ok = n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max();
    }
    if (!ok) return fail(fmt::format("{}: expected a 32-bit integer", path));
    out = static_cast<int32_t>(v.get<int64_t>());
    return {};
  }
  static Result<> texts(const json& v, const std::string& path, std::vector<std::string>& out) {
    if (!v.is_array()) return fail(fmt::format("{}: expected an array", path));
    out.clear();
    for (size_t i = 0; i < v.size(); ++i) {
      std::string s;
      if (auto r = text(v[i], fmt::format("{}/{}", path, i), s); !r) return r;
      out.push_back(std::move(s));
    }
    return {};
  }

  Result<> optional_auth(const json& v, const std::string& path, std::optional<Auth>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    auto fields = record(v, path, {"access_token", "refresh_token", "user_id", "login", "display_name"});
    if (!fields) return fail(fields.error());
    if (fields->size() != 5) return fail(fmt::format("{}: a key is missing", path));
    Auth a;
    std::string* targets[] = {&a.access_token, &a.refresh_token, &a.user_id, &a.login, &a.display_name};
    for (size_t i = 0; i < 5; ++i) {
      if (auto r = text(*(*fields)[i].second, path + "/" + (*fields)[i].first, *targets[i]); !r) return r;
    }
    out = std::move(a);
    return {};
  }

  Result<> prefs(const json& v, const std::string& path, std::map<std::string, Pref>& out) {
    if (!v.is_object()) return fail(fmt::format("{}: expected an object", path));
    out.clear();
    for (const auto& [id, value] : v.items()) {
      std::string p = path + "/" + escape_token(id);
      auto fields = record(value, p, {"enabled", "sound", "auto"});
      if (!fields) return fail(fields.error());
      Pref pref;
      for (const auto& [key, field] : *fields) {
        Result<> r;
        if (key == "enabled") r = boolean(*field, p + "/enabled", pref.enabled);
        else if (key == "sound") r = text(*field, p + "/sound", pref.sound);
        else r = boolean(*field, p + "/auto", pref.auto_);
        if (!r) return r;
      }
      out[id] = std::move(pref);
    }
    return {};
  }

  Result<> manual(const json& v, const std::string& path, std::vector<Manual>& out) {
    if (!v.is_array()) return fail(fmt::format("{}: expected an array", path));
    out.clear();
    for (size_t i = 0; i < v.size(); ++i) {
      std::string p = fmt::format("{}/{}", path, i);
      auto fields = record(v[i], p, {"id", "login", "name"});
      if (!fields) return fail(fields.error());
      if (fields->size() != 3) return fail(fmt::format("{}: a key is missing", p));
      Manual m;
      std::string* targets[] = {&m.id, &m.login, &m.name};
      for (size_t k = 0; k < 3; ++k) {
        if (auto r = text(*(*fields)[k].second, p + "/" + (*fields)[k].first, *targets[k]); !r) return r;
      }
      out.push_back(std::move(m));
    }
    return {};
  }

  Result<> optional_window(const json& v, const std::string& path, std::optional<WindowBounds>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    auto fields = record(v, path, {"x", "y", "width", "height", "maximized"});
    if (!fields) return fail(fields.error());
    WindowBounds b;
    for (const auto& [key, field] : *fields) {
      std::string p = path + "/" + key;
      Result<> r;
      if (key == "x") r = signed_int(*field, p, b.x);
      else if (key == "y") r = signed_int(*field, p, b.y);
      else if (key == "width") r = unsigned_int(*field, p, b.width);
      else if (key == "height") r = unsigned_int(*field, p, b.height);
      else r = boolean(*field, p, b.maximized);
      if (!r) return r;
    }
    out = b;
    return {};
  }

  const std::set<std::string>& duplicates_;
};

std::mutex g_save_mutex;  // one save at a time, from the copy to the rename

}  // namespace

Result<Settings> decode_settings(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return fail("the file starts with a byte-order mark");
  Builder builder;
  bool ok = json::sax_parse(bytes.begin(), bytes.end(), &builder, json::input_format_t::json, true, false);
  if (!ok) {
    return fail(builder.error_at ? fmt::format("not one JSON value (at byte {})", *builder.error_at)
                                 : std::string("not one JSON value"));
  }
  return Decoder(builder.duplicates).settings(builder.root);
}

Result<std::string> encode_settings(const Settings& s, TokenVault& vault) {
  ojson o = ojson::object();
  if (s.auth) {
    auto access = vault.seal(s.auth->access_token);
    if (!access) return fail(access.error());
    auto refresh = vault.seal(s.auth->refresh_token);
    if (!refresh) return fail(refresh.error());
    ojson a = ojson::object();
    a["access_token"] = *access;
    a["refresh_token"] = *refresh;
    a["user_id"] = s.auth->user_id;
    a["login"] = s.auth->login;
    a["display_name"] = s.auth->display_name;
    o["auth"] = std::move(a);
  } else {
    o["auth"] = nullptr;
  }
  ojson prefs = ojson::object();
  for (const auto& [id, p] : s.prefs) {
    ojson e = ojson::object();
    e["enabled"] = p.enabled;
    e["sound"] = p.sound;
    e["auto"] = p.auto_;
    prefs[id] = std::move(e);
  }
  o["prefs"] = std::move(prefs);
  ojson manual = ojson::array();
  for (const auto& m : s.manual) {
    ojson e = ojson::object();
    e["id"] = m.id;
    e["login"] = m.login;
    e["name"] = m.name;
    manual.push_back(std::move(e));
  }
  o["manual"] = std::move(manual);
  o["sound"] = s.sound;
  o["interval_secs"] = s.interval_secs;
  o["popup_secs"] = s.popup_secs;
  o["chat_side"] = s.chat_side;
  o["auto_bonus"] = s.auto_bonus;
  o["auto_drops"] = s.auto_drops;
  o["emote_bttv"] = s.emote_bttv;
  o["emote_7tv"] = s.emote_7tv;
  o["lang"] = s.lang;
  o["multi_audio_both"] = s.multi_audio_both;
  o["multi_chat_both"] = s.multi_chat_both;
  o["hw_accel"] = s.hw_accel;
  o["adblock"] = s.adblock;
  o["volume_boost"] = s.volume_boost;
  o["mod_view"] = s.mod_view;
  o["unlimited_tabs"] = s.unlimited_tabs;
  o["streak_order"] = s.streak_order;
  if (s.window) {
    ojson w = ojson::object();
    w["x"] = s.window->x;
    w["y"] = s.window->y;
    w["width"] = s.window->width;
    w["height"] = s.window->height;
    w["maximized"] = s.window->maximized;
    o["window"] = std::move(w);
  } else {
    o["window"] = nullptr;
  }
  // Texts that are not valid UTF-8 cannot be written as such; they get the
  // replacement character instead of failing the whole save.
  return o.dump(2, ' ', false, ojson::error_handler_t::replace);
}

bool open_tokens(Settings& settings, TokenVault& vault) {
  if (!settings.auth) return true;
  auto access = vault.open(settings.auth->access_token);
  auto refresh = vault.open(settings.auth->refresh_token);
  if (!access || !refresh) {
    settings.auth.reset();
    return false;
  }
  settings.auth->access_token = std::move(*access);
  settings.auth->refresh_token = std::move(*refresh);
  return true;
}

Settings load_settings(const fs::path& data_dir, TokenVault& vault) {
  fs::path file = data_dir / "settings.json";
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return Settings();

  auto bytes = platform::read_file(file, kMaxSettingsFile);
  Result<Settings> decoded = bytes ? decode_settings(*bytes) : Result<Settings>(fail(bytes.error()));
  if (!decoded) {
    fs::path kept = data_dir / "settings.json.invalid";
    std::error_code ec;
    fs::rename(file, kept, ec);
    if (ec) {
      vlog::warn(fmt::format("settings.json could not be used ({}) nor kept aside ({}); starting from the defaults",
                             decoded.error(), ec.message()));
    } else {
      vlog::warn(fmt::format("settings.json could not be used ({}); kept as settings.json.invalid; "
                             "starting from the defaults",
                             decoded.error()));
    }
    return Settings();
  }
  if (!open_tokens(*decoded, vault)) {
    vlog::warn("the stored sign-in could not be unsealed with this user's key; signed out");
  }
  return std::move(*decoded);
}

Settings load_settings(const fs::path& data_dir) { return load_settings(data_dir, *vault_for(data_dir)); }

Result<> write_settings(const fs::path& data_dir, const Settings& settings, TokenVault& vault) {
  (void)platform::ensure_private_dir(data_dir);
  auto text = encode_settings(settings, vault);
  if (!text) return fail(text.error());
  return platform::replace_file(data_dir / "settings.json", *text);
}

void save_settings(App& app) {
  std::lock_guard saving(g_save_mutex);  // taken before the App lock, never inside it
  Settings copy;
  {
    auto st = app.state.lock();
    copy = st->settings;
  }
  auto vault = vault_for(app.data_dir);
  auto text = encode_settings(copy, *vault);
  if (!text) {
    // Without a key the sign-in cannot be protected, and it is never
    // written in the clear: the previous file stays as it was.
    vlog::warn(fmt::format("settings not saved: {}", text.error()));
    return;
  }
  (void)platform::ensure_private_dir(app.data_dir);
  (void)platform::replace_file(app.data_dir / "settings.json", *text);  // a failed write changes nothing
}

}  // namespace app
