// The commands on one tab: activating, muting, the page's boxes, the cover,
// offline and clips, reloading and the tab order.
#include <algorithm>

#include "shell/events.h"
#include "viewer/inner.h"
#include "viewer/viewer.h"

namespace viewer {

// Commands that change tab state edit it under the viewer's lock and call relayout only after that
// scope ends, because the placement pass takes the same lock itself. That pass turns the stored
// boxes and flags into view positions, visibility and sound. play and reload_tab work through the
// tab's stream view and navigate it, while reorder just publishes the new state, as the order
// moves no view.
void activate(shell::Shell& shell, uint32_t id) {
  bool took_over = false;
  {
    auto v = get(shell)->lock();
    Slot* at = find_slot(*v, id);
    // An id of no slot changes nothing: the active tab always names a tab.
    if (!at) return;
    if (at->auto_kind == AutoKind::RaidGuest) {
      at->auto_kind = AutoKind::Manual;
      at->raid_seq = 0;
      took_over = true;
    }
    uint32_t target = id;
    // A second stream has no tab of its own, so its parent becomes active: if slot 3 has partner
    // 5, asking for 5 activates 3.
    if (at->child) {
      for (const Slot& s : v->slots) {
        if (s.partner == id) target = s.id;
      }
    }
    v->active = target;
    v->cover = false;
  }
  relayout(shell);
  if (took_over) reconcile_auto_tabs_task(shell);
}

void toggle_mute(shell::Shell& shell, uint32_t id) {
  {
    auto v = get(shell)->lock();
    if (Slot* s = find_slot(*v, id)) s->muted = !s->muted;
  }
  relayout(shell);
}

void set_layout(shell::Shell& shell, const Rect& video, const std::optional<Rect>& chat) {
  {
    auto v = get(shell)->lock();
    v->video = video;
    // With no chat box here, the placement pass hides the chat views.
    v->chat = chat;
  }
  relayout(shell);
}

void set_cover(shell::Shell& shell, bool on) {
  {
    auto v = get(shell)->lock();
    v->cover = on;
  }
  relayout(shell);
}

void set_offline(shell::Shell& shell, uint32_t id, bool offline) {
  {
    auto v = get(shell)->lock();
    Slot* at = find_slot(*v, id);
    if (!at || at->offline == offline) return;
    at->offline = offline;
  }
  relayout(shell);
}

Result<> play(shell::Shell& shell, uint32_t id, const std::optional<std::string>& url) {
  auto login = slot_login(shell, id);
  if (!login) return fail(tab_not_found_text());
  std::string target = url ? *url : channel_page_url(*login);
  const std::string label = stream_label(id);
  if (!shell.has_webview(label)) return fail(stream_not_found_text());
  auto checked = checked_stream_url(target);
  if (!checked) return fail(checked.error());
  auto posted = shell.navigate(label, target);
  if (posted.failed()) return fail(posted.error());
  // Without a url the view returns to the channel page and the slot counts as offline, which parks
  // a single stream's view; a given url clears the flag.
  set_offline(shell, id, !url.has_value());
  return {};
}

void reload_tab(shell::Shell& shell, uint32_t id) {
  auto login = slot_login(shell, id);
  if (!login) return;
  const std::string label = stream_label(id);
  if (shell.has_webview(label)) (void)shell.navigate(label, channel_page_url(*login));
}

// Listed tabs come first, then unlisted tabs in their old order, then second streams, so no slot
// is lost. Unknown and repeated ids are skipped: tabs 1, 2, 3 and child 9 with ids {3, 3, 7}
// become 3, 1, 2, 9.
void reorder(shell::Shell& shell, const std::vector<uint32_t>& ids) {
  {
    auto v = get(shell)->lock();
    std::vector<Slot> old = std::move(v->slots);
    std::vector<bool> placed(old.size(), false);
    std::vector<Slot> order;
    order.reserve(old.size());
    for (uint32_t id : ids) {
      for (size_t i = 0; i < old.size(); ++i) {
        if (!placed[i] && !old[i].child && old[i].id == id) {
          placed[i] = true;
          order.push_back(old[i]);
          break;
        }
      }
    }
    for (size_t i = 0; i < old.size(); ++i) {
      if (!placed[i] && !old[i].child) order.push_back(old[i]);
    }
    for (size_t i = 0; i < old.size(); ++i) {
      if (old[i].child) order.push_back(old[i]);
    }
    v->slots = std::move(order);
  }
  shell.publish(events::kViewerState, nullptr);
}

}  // namespace viewer
