// The "vimble:" messages of the slots' page scripts: matched here on the
// main thread, carried out by a task each, so no page can stall the loop.
#include <fmt/format.h>

#include "log/log.h"
#include "platform/runtime.h"
#include "viewer/inner.h"
#include "viewer/message_budget.h"
#include "viewer/viewer.h"

namespace viewer {

namespace {
constexpr std::string_view kHello = "vimble:hello";
constexpr std::string_view kClose = "vimble:close";
constexpr std::string_view kMute = "vimble:mute";
constexpr std::string_view kNav = "vimble:nav:";
constexpr std::string_view kOpen = "vimble:open:";
constexpr std::string_view kChatSettings = "vimble:ffzsettings";
}  // namespace

std::optional<PageMessage> parse_page_message(const std::string& text) {
  using Kind = PageMessage::Kind;
  std::string_view t = text;
  if (t.find('\0') != std::string_view::npos) return std::nullopt;  // never read up to a NUL only
  if (t == kHello) return PageMessage{Kind::Hello, {}};
  if (t == kClose) return PageMessage{Kind::Close, {}};
  if (t == kMute) return PageMessage{Kind::Mute, {}};
  if (t == kChatSettings) return PageMessage{Kind::ChatSettings, {}};
  if (t.starts_with(kOpen)) return PageMessage{Kind::Open, std::string(t.substr(kOpen.size()))};
  if (t.starts_with(kNav)) return PageMessage{Kind::Nav, std::string(t.substr(kNav.size()))};
  return std::nullopt;
}

namespace {

// The budget of every view's messages, for the life of the process.
MessageBudget& budget() {
  static MessageBudget b;
  return b;
}

// Within the view's budget; the first drop of a minute is logged.
bool within_budget(const std::string& label) {
  MessageBudget::Verdict v = budget().take(label);
  if (v.warn) {
    vlog::write("WARN", fmt::format("page messages of {} dropped: more than {} a second ({} dropped)", label,
                                    kMessagesPerSecond, v.dropped));
  }
  return v.allowed;
}

}  // namespace

void on_slot_message(shell::Shell& shell, uint32_t id, const std::string& label, const std::string& text,
                     const std::string& page_url) {
  if (!within_budget(label) || !message_from_service(page_url)) return;
  auto message = parse_page_message(text);
  if (!message) return;
  using Kind = PageMessage::Kind;
  switch (message->kind) {
    case Kind::Hello:
      // A new document: it has none of the page state yet.
      rt::spawn([&shell, id] {
        {
          auto v = get(shell)->lock();
          if (Slot* s = find_slot(*v, id)) s->page_state.clear();
        }
        relayout(shell);
      });
      break;
    case Kind::Close: rt::spawn([&shell, id] { close_slot(shell, id); }); break;
    case Kind::Mute: rt::spawn([&shell, id] { toggle_self_mute(shell, id); }); break;
    case Kind::Nav: rt::spawn([&shell, id, login = message->rest] { follow_page_channel(shell, id, login); }); break;
    case Kind::Open: rt::spawn([&shell, label, url = message->rest] { open_link(shell, label, url); }); break;
    case Kind::ChatSettings:
      // A window, so only on the user's own click in the chat.
      if (user_just_acted(shell, label)) rt::spawn([&shell] { (void)open_chat_settings_window(shell); });
      break;
  }
}

void on_chat_settings_message(shell::Shell& shell, const std::string& label, const std::string& text,
                              const std::string& page_url) {
  if (!within_budget(label) || !message_from_service(page_url)) return;
  // The add-on's settings page only hands over links.
  auto message = parse_page_message(text);
  if (!message || message->kind != PageMessage::Kind::Open) return;
  rt::spawn([&shell, label, url = message->rest] { open_link(shell, label, url); });
}

}  // namespace viewer
