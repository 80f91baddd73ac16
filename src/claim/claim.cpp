#include "claim/claim.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "app/app.h"
#include "config/app_config.h"
#include "log/log.h"
#include "shell/embedded.h"
#include "shell/events.h"
#include "twitch/web_hosts.h"

namespace claim {

namespace {

// The JSON value of a script that answers with one word.
bool answered(const std::optional<json>& answer, std::string_view word) {
  return answer && answer->is_string() && answer->get_ref<const std::string&>() == word;
}

// One answer of a page script for the waiting task. The callback that the
// shell holds keeps the slot; the first answer counts, and a slot the shell
// lets go without answering (a view closed mid-way, a stopped loop) tells
// the waiting task at once that none will come.
class ReplySlot {
 public:
  explicit ReplySlot(rt::OneShot<std::optional<json>> sender) : sender_(std::move(sender)) {}
  ~ReplySlot() { sender_.send(std::nullopt); }
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  void answer(Result<json> result) { sender_.send(result ? std::optional<json>(std::move(*result)) : std::nullopt); }

 private:
  rt::OneShot<std::optional<json>> sender_;
};

}  // namespace

const std::string& script(std::string_view path) {
  static const std::map<std::string, std::string, std::less<>> texts = [] {
    std::map<std::string, std::string, std::less<>> m;
    for (std::string_view p : {kBonusScript, kDropsReadyScript, kDropsScanScript}) {
      auto text = shell::find_script(p);
      if (!text) shell::Shell::fatal(fmt::format("page script missing from this build: {}", p));
      m.emplace(std::string(p), std::move(*text));
    }
    return m;
  }();
  auto it = texts.find(path);
  if (it == texts.end()) shell::Shell::fatal(fmt::format("not a claim script: {}", path));
  return it->second;
}

bool drops_navigation_allowed(std::string_view url, std::string_view web_origin) {
  auto hosts = twitch::service_hosts(web_origin);
  auto target = twitch::parse_address(url);
  return hosts && target && twitch::is_service_web(*hosts, *target);
}

std::string clean_page_text(std::string_view text) {
  std::string out;
  size_t chars = 0;
  size_t i = 0;
  while (i < text.size() && chars < kMaxNameChars) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > text.size()) {
      ++i;  // not UTF-8: dropped
      continue;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    bool valid = true;
    for (size_t k = 1; k < len; ++k) {
      auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xc0) != 0x80) valid = false;
      cp = (cp << 6) | (b & 0x3f);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!valid || cp < least[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      ++i;
      continue;
    }
    // Controls (C0, DEL, C1), line and paragraph separators, and the
    // direction overrides that would make a log line read otherwise.
    bool drop = cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029 ||
                (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
    if (!drop) {
      out.append(text.substr(i, len));
      ++chars;
    }
    i += len;
  }
  return out;
}

std::vector<std::string> scan_names(const json& answer) {
  std::vector<std::string> names;
  if (!answer.is_string()) return names;
  const std::string& text = answer.get_ref<const std::string&>();
  if (text.size() > kMaxScanAnswerBytes) return names;
  json list = json::parse(text, nullptr, false);
  if (!list.is_array()) return names;
  for (const json& item : list) {
    if (names.size() == kMaxNamesPerScan) break;
    if (!item.is_string()) return {};
    std::string name = clean_page_text(item.get_ref<const std::string&>());
    names.push_back(name.empty() ? "Drop" : name);
  }
  return names;
}

Task::Task(shell::Shell& shell, std::shared_ptr<app::App> app, std::shared_ptr<Tabs> tabs, Options options)
    : shell_(shell),
      app_(std::move(app)),
      tabs_(std::move(tabs)),
      options_(std::move(options)),
      next_drops_(options_.clock->now() + options_.first_drops) {
  // The switches and the sign-in change with the state; the chats with the tabs.
  for (const char* event : {events::kState, events::kViewerState}) {
    shell_.listen(event, [changed = changed_](const json&) { changed->notify(); });
  }
}

bool Task::sleep(rt::Duration d) { return rt::sleep_for(d, *options_.clock, stop_); }

void Task::log(std::string_view tag, std::string_view text) {
  if (options_.log) {
    options_.log(tag, text);
  } else {
    vlog::write(tag, text);
  }
}

void Task::run_loop(rt::Event* stop) {
  stop_ = stop;
  rt::Event never;  // stands for a stop that no one sets
  rt::Waitable* items[] = {stop ? stop : &never, changed_.get()};
  rt::TimePoint last = options_.clock->now();
  for (;;) {
    auto woke = rt::wait_any(items, next_pass(last), *options_.clock);
    if (woke == 0u) return;
    if (woke) continue;  // something changed: when is the next pass now?
    last = options_.clock->now();
    pass();
  }
}

std::optional<rt::TimePoint> Task::next_pass(rt::TimePoint last) {
  bool bonus = false, drops = false;
  {
    auto st = app_->state.lock();
    bonus = st->settings.auto_bonus;
    drops = st->settings.auto_drops && (st->settings.auth || st->settings.sealed_auth);
  }
  const rt::TimePoint soonest = last + options_.pass_interval;
  if (bonus && !tabs_->slot_logins().empty()) return soonest;
  if (drops) return std::max(soonest, next_drops_);
  return std::nullopt;
}

void Task::pass() {
  bool bonus = false, drops = false;
  {
    auto st = app_->state.lock();
    bonus = st->settings.auto_bonus;
    drops = st->settings.auto_drops && (st->settings.auth || st->settings.sealed_auth);
  }
  if (bonus) bonus_pass();
  if (!drops) return close_drops_view();
  if (options_.clock->now() >= next_drops_) {
    next_drops_ = options_.clock->now() + kDropsInterval;
    claim_drops();
  }
}

void Task::bonus_pass() {
  for (const auto& [id, login] : tabs_->slot_logins()) {
    auto last = last_bonus_.find(login);
    if (last != last_bonus_.end() &&
        std::chrono::floor<std::chrono::seconds>(options_.clock->now() - last->second) < kBonusCooldown) {
      continue;
    }
    if (!answered(eval_script(fmt::format("c{}", id), script(kBonusScript)), "claimed")) continue;
    last_bonus_[login] = options_.clock->now();
    log("INFO", fmt::format("bonus claimed: {}", login));
    shell_.publish(events::kAutoClaimed, json{{"kind", "bonus"}, {"login", login}});
  }
}

void Task::claim_drops() {
  if (!options_.web_signed_in || !options_.web_signed_in()) return;
  close_drops_view();

  // The view lives in an offscreen window: the engine counts it as shown,
  // so the page renders and runs at full speed, yet nothing is on screen.
  shell::WindowSpec window;
  window.label = kDropsLabel;
  window.title = kDropsLabel;
  window.inner_size = {1, 1};
  window.offscreen = true;
  window.focus = false;
  window.focusable = false;
  window.decorations = false;
  window.resizable = false;
  window.skip_taskbar = true;
  // Its events concern nobody else: the task closes it itself.
  window.on_event = [](const shell::WindowEvent&) { return false; };
  shell::WebViewSpec view;
  view.label = kDropsLabel;
  view.url = options_.web_origin + "/drops/inventory";
  view.muted = true;
  view.on_navigation = [origin = options_.web_origin](const shell::Navigation& n) {
    return drops_navigation_allowed(n.url, origin);
  };
  auto made = shell_.create_window(window);
  if (made) {
    made = shell_.create_webview(kDropsLabel, view);
    if (!made) (void)shell_.close_window(kDropsLabel);
  }
  if (!made) return log("WARN", fmt::format("drops webview create failed: {}", made.error()));
  (void)shell_.set_muted(kDropsLabel, true);

  // A stopped task (tests) leaves no view behind.
  auto wait = [this](rt::Duration d) {
    if (sleep(d)) return true;
    close_drops_view();
    return false;
  };
  if (!wait(kDropsSettle)) return;
  for (int check = 0; check < kReadyChecks; ++check) {
    if (answered(eval_script(kDropsLabel, script(kDropsReadyScript)), "ready")) break;
    if (!wait(kReadyRetry)) return;
  }
  auto answer = eval_script(kDropsLabel, script(kDropsScanScript));
  std::vector<std::string> names = answer ? scan_names(*answer) : std::vector<std::string>{};
  if (!names.empty() && !wait(kClaimsSettle)) return;
  close_drops_view();

  for (const std::string& name : names) {
    log("INFO", fmt::format("drop claimed: {}", name));
    bool fresh = false;
    {
      auto announced = announced_.lock();
      if (std::find(announced->begin(), announced->end(), name) == announced->end()) {
        announced->push_back(name);
        fresh = true;
      }
    }
    if (fresh) shell_.publish(events::kAutoClaimed, json{{"kind", "drop"}, {"name", name}});
  }
}

std::optional<json> Task::eval_script(const std::string& label, const std::string& text) {
  if (!shell_.has_webview(label)) return std::nullopt;
  rt::OneShot<std::optional<json>> channel;
  auto slot = std::make_shared<ReplySlot>(channel);
  shell_.eval_in_world(label, kClaimWorld, text, [slot](Result<json> result) { slot->answer(std::move(result)); });
  slot.reset();  // only the shell's callback holds it now
  auto got = channel.recv_for(kEvalDeadline, *options_.clock);
  return got ? *got : std::nullopt;
}

void Task::close_drops_view() {
  if (shell_.has_window(kDropsLabel)) (void)shell_.close_window(kDropsLabel);
}

void start(shell::Shell& shell, std::shared_ptr<app::App> app, std::shared_ptr<Tabs> tabs,
           std::function<bool()> web_signed_in) {
  Options options;
  options.web_origin = config::get().web_origin;
  options.web_signed_in = std::move(web_signed_in);
  // A test build may bring the passes and the first drops run forward
  // (config::ClaimTimes); never later than the real schedule.
  const config::ClaimTimes& times = config::get().claim_times;
  if (times.pass) options.pass_interval = std::min<rt::Duration>(*times.pass, kPassInterval);
  if (times.first_drops) options.first_drops = std::min<rt::Duration>(*times.first_drops, kFirstDrops);
  rt::spawn_thread([&shell, app = std::move(app), tabs = std::move(tabs), options = std::move(options)] {
    Task task(shell, app, tabs, options);
    task.run_loop();
  });
}

}  // namespace claim
