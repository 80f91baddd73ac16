#include "app/settings.h"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <span>
#include <sys/stat.h>

#include "app/app.h"
#include "app/setting_table.h"
#include "log/log.h"
#include "platform/files.h"

namespace app {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Parsing that keeps what a plain parse forgets: which objects had a key
// twice. Nesting is capped, so a file of a million "[" costs nothing; the
// place of a fault is only spelled out when there is a fault to name.

// Deeper files are refused as a whole; the program writes four levels.
inline constexpr size_t kMaxDepth = 64;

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
  std::set<const json::object_t*> duplicates;  // objects that had a key twice
  std::optional<size_t> error_at;
  bool too_deep = false;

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
    // A repeated key finds the earlier one's value already in place.
    if (f.value->contains(k)) duplicates.insert(f.value->get_ptr<const json::object_t*>());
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
    std::string key;  // of the member being read, in an object
  };

  // Where the next value goes.
  json* slot() {
    if (frames_.empty()) return &root;
    Frame& f = frames_.back();
    if (f.value->is_object()) {
      json& v = (*f.value)[f.key];  // a repeated key: the later value wins
      v = json();
      return &v;
    }
    f.value->push_back(json());
    return &f.value->back();
  }
  bool put(json v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(json empty) {
    if (frames_.size() >= kMaxDepth) {
      too_deep = true;
      return false;
    }
    json* target = slot();
    *target = std::move(empty);
    frames_.push_back(Frame{target, {}});
    return true;
  }

  std::vector<Frame> frames_;
};

// Where a value sits, as a JSON pointer ("" for the root, "/prefs/123"):
// a chain on the stack, spelled out only for an error.
struct Where {
  const Where* parent = nullptr;
  std::string_view key;  // an object's member
  size_t index = 0;      // an array's element, when !is_key
  bool is_key = true;

  Where operator/(std::string_view k) const { return Where{this, k, 0, true}; }
  Where operator/(size_t i) const { return Where{this, {}, i, false}; }
  std::string text() const {
    if (!parent) return "";
    std::string out = parent->text();
    out += '/';
    out += is_key ? escape_token(key) : std::to_string(index);
    return out;
  }
};

// ---------------------------------------------------------------------------
// Decoding records from the parsed tree.

// The records made of texts only, every key needed: their keys in the
// file's order, and their members.
template <class R>
struct TextKey {
  const char* key;
  std::string R::*member;
};
const TextKey<Auth> kAuthKeys[] = {{"access_token", &Auth::access_token},
                                   {"refresh_token", &Auth::refresh_token},
                                   {"user_id", &Auth::user_id},
                                   {"login", &Auth::login},
                                   {"display_name", &Auth::display_name}};
const TextKey<Manual> kManualKeys[] = {{"id", &Manual::id}, {"login", &Manual::login}, {"name", &Manual::name}};

// The file's keys in their order: the records of their own around the
// rows of the setting table.
std::span<const char* const> settings_keys() {
  static const std::vector<const char*> keys = [] {
    std::vector<const char*> k = {"auth", "prefs", "manual"};
    for (const Setting& row : setting_table()) k.push_back(row.file_key);
    k.push_back("window");
    return k;
  }();
  return keys;
}

class Decoder {
 public:
  explicit Decoder(const std::set<const json::object_t*>& duplicates) : duplicates_(duplicates) {}

  Result<Settings> settings(const json& v) {
    Settings s;
    const Where root;
    auto fields = record(v, root, settings_keys());
    if (!fields) return fail(fields.error());
    Result<> r;
    for (const auto& [key, value] : *fields) {
      const Where at = root / key;
      if (key == "auth") r = optional_auth(*value, at, s.auth);
      else if (key == "prefs") r = prefs(*value, at, s.prefs);
      else if (key == "manual") r = manual(*value, at, s.manual);
      else if (key == "window") r = optional_window(*value, at, s.window);
      else r = plain(*value, at, s);
      if (!r) return fail(r.error());
    }
    return s;
  }

 private:
  using Fields = std::vector<std::pair<std::string_view, const json*>>;

  // The known keys of an object that is read as a record; unknown keys are
  // skipped with their values.
  Result<Fields> record(const json& v, const Where& at, std::initializer_list<const char*> known) {
    return record(v, at, std::span(known.begin(), known.size()));
  }
  Result<Fields> record(const json& v, const Where& at, std::span<const char* const> known) {
    if (!v.is_object()) return fail(fmt::format("{}: expected an object", where(at)));
    if (duplicates_.count(v.get_ptr<const json::object_t*>())) {
      return fail(fmt::format("{}: a key appears twice", where(at)));
    }
    Fields out;
    for (const char* k : known) {
      auto it = v.find(k);
      if (it != v.end()) out.emplace_back(k, &*it);
    }
    return out;
  }

  static std::string where(const Where& at) {
    std::string text = at.text();
    return text.empty() ? "the file" : text;
  }

  static Result<> text(const json& v, const Where& at, std::string& out) {
    if (!v.is_string()) return fail(fmt::format("{}: expected a string", at.text()));
    out = v.get<std::string>();
    return {};
  }
  static Result<> boolean(const json& v, const Where& at, bool& out) {
    if (!v.is_boolean()) return fail(fmt::format("{}: expected true or false", at.text()));
    out = v.get<bool>();
    return {};
  }
  template <class U>
  static Result<> unsigned_int(const json& v, const Where& at, U& out) {
    if (!v.is_number_unsigned() || v.get<uint64_t>() > std::numeric_limits<U>::max()) {
      return fail(fmt::format("{}: expected an integer from 0 to {}", at.text(), std::numeric_limits<U>::max()));
    }
    out = static_cast<U>(v.get<uint64_t>());
    return {};
  }
  static Result<> signed_int(const json& v, const Where& at, int32_t& out) {
    bool ok = false;
    if (v.is_number_unsigned()) {
      ok = v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    } else if (v.is_number_integer()) {
      int64_t n = v.get<int64_t>();
      ok = n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max();
    }
    if (!ok) return fail(fmt::format("{}: expected a 32-bit integer", at.text()));
    out = static_cast<int32_t>(v.get<int64_t>());
    return {};
  }
  static Result<> read_into(const json& v, const Where& at, std::string& out) { return text(v, at, out); }
  static Result<> read_into(const json& v, const Where& at, bool& out) { return boolean(v, at, out); }
  static Result<> read_into(const json& v, const Where& at, uint64_t& out) { return unsigned_int(v, at, out); }
  static Result<> read_into(const json& v, const Where& at, uint32_t& out) { return unsigned_int(v, at, out); }
  static Result<> read_into(const json& v, const Where& at, std::vector<std::string>& out) { return texts(v, at, out); }

  // A row of the setting table, found by the key `at` ends in.
  static Result<> plain(const json& v, const Where& at, Settings& s) {
    for (const Setting& row : setting_table()) {
      if (at.key != row.file_key) continue;
      return std::visit([&](const auto& f) { return read_into(v, at, s.*f.member); }, row.field);
    }
    return {};
  }

  static Result<> texts(const json& v, const Where& at, std::vector<std::string>& out) {
    if (!v.is_array()) return fail(fmt::format("{}: expected an array", at.text()));
    out.clear();
    for (size_t i = 0; i < v.size(); ++i) {
      std::string s;
      if (auto r = text(v[i], at / i, s); !r) return r;
      out.push_back(std::move(s));
    }
    return {};
  }

  // A record of texts that needs every key.
  template <class R, size_t N>
  Result<> all_texts(const json& v, const Where& at, const TextKey<R> (&keys)[N], R& out) {
    const char* names[N];
    for (size_t i = 0; i < N; ++i) names[i] = keys[i].key;
    auto fields = record(v, at, std::span<const char* const>(names));
    if (!fields) return fail(fields.error());
    if (fields->size() != N) return fail(fmt::format("{}: a key is missing", at.text()));
    for (size_t i = 0; i < N; ++i) {
      if (auto r = text(*(*fields)[i].second, at / (*fields)[i].first, out.*keys[i].member); !r) return r;
    }
    return {};
  }

  Result<> optional_auth(const json& v, const Where& at, std::optional<Auth>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    Auth a;
    if (auto r = all_texts(v, at, kAuthKeys, a); !r) return r;
    out = std::move(a);
    return {};
  }

  Result<> prefs(const json& v, const Where& at, std::map<std::string, Pref>& out) {
    if (!v.is_object()) return fail(fmt::format("{}: expected an object", at.text()));
    out.clear();
    for (const auto& [id, value] : v.get_ref<const json::object_t&>()) {
      const Where p = at / id;
      auto fields = record(value, p, {"enabled", "sound", "auto"});
      if (!fields) return fail(fields.error());
      Pref pref;
      for (const auto& [key, field] : *fields) {
        Result<> r;
        if (key == "enabled") r = boolean(*field, p / key, pref.enabled);
        else if (key == "sound") r = text(*field, p / key, pref.sound);
        else r = boolean(*field, p / key, pref.auto_);
        if (!r) return r;
      }
      out.emplace_hint(out.end(), id, std::move(pref));  // the parsed object is in key order already
    }
    return {};
  }

  Result<> manual(const json& v, const Where& at, std::vector<Manual>& out) {
    if (!v.is_array()) return fail(fmt::format("{}: expected an array", at.text()));
    out.clear();
    for (size_t i = 0; i < v.size(); ++i) {
      const Where p = at / i;
      Manual m;
      if (auto r = all_texts(v[i], p, kManualKeys, m); !r) return r;
      out.push_back(std::move(m));
    }
    return {};
  }

  Result<> optional_window(const json& v, const Where& at, std::optional<WindowBounds>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    auto fields = record(v, at, {"x", "y", "width", "height", "maximized"});
    if (!fields) return fail(fields.error());
    WindowBounds b;
    for (const auto& [key, field] : *fields) {
      const Where p = at / key;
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

  const std::set<const json::object_t*>& duplicates_;
};

std::mutex g_save_mutex;  // one save at a time, from the copy to the rename

void save_step(const App& app, SaveStep step) {
  if (app.saves.on_step) app.saves.on_step(step);
}

template <class R, size_t N>
ojson texts_json(const TextKey<R> (&keys)[N], const R& r) {
  ojson o = ojson::object();
  for (const auto& k : keys) o[k.key] = r.*k.member;
  return o;
}

ojson stored_auth(Auth a, std::string access, std::string refresh) {
  a.access_token = std::move(access);
  a.refresh_token = std::move(refresh);
  return texts_json(kAuthKeys, a);
}

}  // namespace

Result<Settings> decode_settings(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return fail("the file starts with a byte-order mark");
  Builder builder;
  bool ok = json::sax_parse(bytes.begin(), bytes.end(), &builder, json::input_format_t::json, true, false);
  if (!ok) {
    if (builder.too_deep) return fail(fmt::format("nested deeper than {} levels", kMaxDepth));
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
    o["auth"] = stored_auth(*s.auth, std::move(*access), std::move(*refresh));
  } else if (s.sealed_auth) {
    // Not opened yet: written back exactly as it was read.
    o["auth"] = stored_auth(*s.sealed_auth, s.sealed_auth->access_token, s.sealed_auth->refresh_token);
  } else {
    o["auth"] = nullptr;
  }
  ojson prefs = ojson::object();
  // The ordered object looks every new key up among the earlier ones; the
  // map's keys are unique already, so they are appended as they come.
  auto& entries = prefs.get_ref<ojson::object_t&>();
  entries.reserve(s.prefs.size());
  for (const auto& [id, p] : s.prefs) {
    ojson e = ojson::object();
    e["enabled"] = p.enabled;
    e["sound"] = p.sound;
    e["auto"] = p.auto_;
    entries.ojson::object_t::Container::emplace_back(id, std::move(e));
  }
  o["prefs"] = std::move(prefs);
  ojson manual = ojson::array();
  for (const auto& m : s.manual) manual.push_back(texts_json(kManualKeys, m));
  o["manual"] = std::move(manual);
  for (const Setting& row : setting_table()) {
    std::visit([&](const auto& f) { o[row.file_key] = s.*f.member; }, row.field);
  }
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

Unsealed unseal_sign_in(Settings& settings, TokenVault& vault) {
  if (settings.auth) {
    settings.sealed_auth.reset();  // a session in hand supersedes what is stored
    return Unsealed::Nothing;
  }
  if (!settings.sealed_auth) return Unsealed::Nothing;
  auto access = vault.open(settings.sealed_auth->access_token);
  if (!access) return Unsealed::Later;
  auto refresh = vault.open(settings.sealed_auth->refresh_token);
  if (!refresh) return Unsealed::Later;
  if (!*access || !*refresh) {
    settings.sealed_auth.reset();
    return Unsealed::Dropped;
  }
  Auth auth = std::move(*settings.sealed_auth);
  settings.sealed_auth.reset();
  auth.access_token = std::move(**access);
  auth.refresh_token = std::move(**refresh);
  settings.auth = std::move(auth);
  return Unsealed::SignedIn;
}

namespace {

void log_unsealed(Unsealed outcome) {
  if (outcome == Unsealed::Dropped) {
    vlog::warn("the stored sign-in could not be unsealed with this user's key; signed out");
  } else if (outcome == Unsealed::Later) {
    vlog::warn(
        "the sign-in key is not available yet (no keyring answered); the stored sign-in is kept and "
        "tried again later");
  }
}

}  // namespace

Settings read_settings(const fs::path& data_dir) {
  fs::path file = data_dir / "settings.json";
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return Settings();

  auto bytes = platform::read_file(file, kMaxSettingsFile);
  Result<Settings> decoded = bytes ? decode_settings(*bytes) : Result<Settings>(fail(bytes.error()));
  if (!decoded) {
    auto kept = platform::keep_aside(file, ".invalid");
    if (!kept) {
      vlog::warn(fmt::format("settings.json could not be used ({}) nor kept aside ({}); starting from the defaults",
                             decoded.error(), kept.error()));
    } else {
      vlog::warn(fmt::format("settings.json could not be used ({}); kept as {}; starting from the defaults",
                             decoded.error(), kept->filename().string()));
    }
    return Settings();
  }
  // Opened later, off the start's path: the key may wait on the keyring.
  decoded->sealed_auth = std::move(decoded->auth);
  decoded->auth.reset();
  return std::move(*decoded);
}

Settings load_settings(const fs::path& data_dir, TokenVault& vault) {
  Settings settings = read_settings(data_dir);
  log_unsealed(unseal_sign_in(settings, vault));
  return settings;
}

Settings load_settings(const fs::path& data_dir) { return load_settings(data_dir, *vault_for(data_dir)); }

bool resume_sign_in(App& app) {
  std::optional<Auth> stored;
  {
    auto st = app.state.lock();
    if (st->settings.auth) st->settings.sealed_auth.reset();
    if (!st->settings.sealed_auth) return false;
    stored = st->settings.sealed_auth;
  }
  Settings trial;
  trial.sealed_auth = stored;
  const bool in_clear = !is_sealed(stored->access_token) || !is_sealed(stored->refresh_token);
  const Unsealed outcome = unseal_sign_in(trial, *vault_for(app.data_dir));  // may wait: no lock held
  if (outcome == Unsealed::Later) {
    static std::atomic<bool> told{false};  // every poll asks again; one line says it
    if (!told.exchange(true)) log_unsealed(outcome);
    return false;
  }
  {
    auto st = app.state.lock();
    // A sign-in or a sign-out while the keyring was asked has decided already.
    if (st->settings.auth || st->settings.sealed_auth != stored) return false;
    st->settings.sealed_auth.reset();
    if (outcome == Unsealed::SignedIn) st->settings.auth = std::move(trial.auth);
  }
  log_unsealed(outcome);
  if (outcome != Unsealed::SignedIn) return false;
  // Tokens found in the clear are sealed now, here off the main thread,
  // where settling the key may wait for the keyring.
  if (in_clear) save_settings(app);
  return true;
}

void save_settings(App& app) {
  std::unique_lock saving(g_save_mutex, std::try_to_lock);  // taken before the App lock, never inside it
  if (!saving.owns_lock()) {
    save_step(app, SaveStep::WaitingForTurn);
    saving.lock();
  }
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
  save_step(app, SaveStep::Replacing);
  (void)platform::ensure_private_dir(app.data_dir);
  auto written = platform::replace_file(app.data_dir / "settings.json", *text, platform::LinkRule::Follow);
  if (!written) vlog::warn(fmt::format("settings not saved: {}", written.error()));  // the previous file stays
  const bool failing = !written;
  const bool changed = app.saves.failing.exchange(failing) != failing;  // in the order the saves ran
  saving.unlock();                                                      // whoever hears of it may save again
  if (changed && app.saves.on_change) app.saves.on_change(failing);
}

void sync_streak_order(Settings& settings) {
  std::set<std::string> seen;
  std::vector<std::string> order;
  for (const std::string& id : settings.streak_order) {
    auto p = settings.prefs.find(id);
    if (p == settings.prefs.end() || !p->second.auto_) continue;
    if (seen.insert(id).second) order.push_back(id);
  }
  // The map is ordered, so the missing ones come in ascending text order.
  for (const auto& [id, pref] : settings.prefs) {
    if (pref.auto_ && !seen.count(id)) order.push_back(id);
  }
  settings.streak_order = std::move(order);
}

}  // namespace app
