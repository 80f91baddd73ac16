// Closing tabs and slots, pop-out windows, and what stays when the main
// window goes to the tray.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "app/actions.h"
#include "app/app.h"
#include "viewer/inner.h"
#include "viewer/viewer.h"

namespace viewer {

namespace {

// The pop-out window: its first size and its smallest, logical px, and the
// program's own dark background.
constexpr shell::Size kPopSize{960, 560};
constexpr shell::Size kPopMinSize{320, 180};
constexpr std::array<int, 4> kBackground{14, 14, 16, 255};

}  // namespace

std::string tab_not_found_text() { return app::tr("Välilehteä ei löydy", "Tab not found"); }
std::string stream_not_found_text() { return app::tr("Streamia ei löydy", "Stream not found"); }

// Children are skipped, as a child is the second half of a pair: with slots 1, 2 and child 3 the
// answer is 2.
std::optional<uint32_t> last_tab_id(const ViewerState& v) {
  for (auto it = v.slots.rbegin(); it != v.slots.rend(); ++it) {
    if (!it->child) return it->id;
  }
  return std::nullopt;
}

// Takes the slot out of the model first, then closes its views and window. A partner goes with it
// through the recursive call, which ends because erased slots yield no partner. That call takes
// the lock itself, so the lock is released before it.
void close_tab(shell::Shell& shell, uint32_t id) {
  std::optional<uint32_t> partner;
  {
    auto v = get(shell)->lock();
    if (const Slot* s = find_slot(*v, id)) partner = s->partner;
    // A slot that had this one as its partner becomes a single tab, so the choices that describe a
    // pair are cleared.
    for (Slot& s : v->slots) {
      if (s.partner == id) {
        s.partner.reset();
        s.audio_partner = s.chat_partner = s.swapped = false;
      }
    }
    std::erase_if(v->slots, [&](const Slot& s) { return s.id == id; });
    if (v->active == id) v->active = last_tab_id(*v);
  }
  if (partner) close_tab(shell, *partner);
  for (const std::string& label : {stream_label(id), chat_label(id)}) {
    if (shell.has_webview(label)) (void)shell.close_webview(label);
  }
  // Closed directly: no close request comes back to bring the tab in.
  if (shell.has_window(pop_label(id))) (void)shell.close_window(pop_label(id));
  relayout(shell);
}

// Closes the whole tab, partner included. Streak logins are copied while the slots still exist,
// and marked as seen before the reconcile task starts, so it runs with the dismissal already
// recorded.
void close(shell::Shell& shell, uint32_t id) {
  std::vector<std::string> dismissed;
  {
    auto v = get(shell)->lock();
    const Slot* found = nullptr;
    for (const Slot& s : v->slots) {
      if (s.id == id) {
        found = &s;
        break;
      }
    }
    if (found) {
      if (found->auto_kind == AutoKind::Streak) dismissed.push_back(found->login);
      if (found->partner) {
        for (const Slot& s : v->slots) {
          if (s.id == *found->partner && s.auto_kind == AutoKind::Streak) dismissed.push_back(s.login);
        }
      }
    }
  }
  for (const std::string& login : dismissed) app::mark_auto_seen(get(shell)->app(), login);
  close_tab(shell, id);
  reconcile_auto_tabs_task(shell);
}

// Closes one stream and lets its partner stay, where close takes both. An unknown id returns
// without a relayout or a reconcile.
void close_slot(shell::Shell& shell, uint32_t id) {
  std::optional<std::string> dismissed;
  {
    auto v = get(shell)->lock();
    auto at = std::find_if(v->slots.begin(), v->slots.end(), [&](const Slot& s) { return s.id == id; });
    if (at == v->slots.end()) return;
    if (at->auto_kind == AutoKind::Streak) dismissed = at->login;
    if (at->partner) {
      uint32_t pid = *at->partner;
      bool muted = at->muted;
      auto p = std::find_if(v->slots.begin(), v->slots.end(), [&](const Slot& s) { return s.id == pid; });
      if (p != v->slots.end()) {
        // The partner is promoted into the closing tab's place. With slots 1 (partner 2), 2 and 3,
        // closing 1 gives 1, 3 after the erase and 2, 1, 3 after the insert; close_tab then leaves
        // 2, 3. The erase can shift the closing slot, so it is searched for again.
        Slot heir = std::move(*p);
        v->slots.erase(p);
        heir.child = false;
        // A tab's mute is read from its first slot, so the heir takes it over; mute_self counts
        // only within a pair.
        heir.muted = muted;
        heir.mute_self = false;
        heir.partner.reset();
        at = std::find_if(v->slots.begin(), v->slots.end(), [&](const Slot& s) { return s.id == id; });
        at = v->slots.insert(at, std::move(heir));
        ++at;
        if (v->active == id) v->active = pid;
      }
      // With the link still set, close_tab would follow it and close the promoted partner too.
      at->partner.reset();
    }
  }
  if (dismissed) app::mark_auto_seen(get(shell)->app(), *dismissed);
  close_tab(shell, id);
  reconcile_auto_tabs_task(shell);
}

// Moves the stream view into a window of its own. The slot is marked popped only after both the
// window and the move have succeeded, so a failure leaves the model unchanged.
Result<> popout(shell::Shell& shell, uint32_t id) {
  std::string name;
  {
    auto v = get(shell)->lock();
    Slot* at = find_slot(*v, id);
    if (!at) return fail(tab_not_found_text());
    if (at->popped) return {};
    if (at->partner || at->child) {
      return fail(app::tr("Multistream-välilehteä ei voi irrottaa. Poista toinen stream ensin.",
                          "A multistream tab can't be popped out. Remove the second stream first."));
    }
    name = at->name;
  }
  const std::string label = stream_label(id);
  const std::string window = pop_label(id);
  if (!shell.has_webview(label)) return fail(stream_not_found_text());
  shell::WindowSpec spec;
  spec.label = window;
  spec.title = fmt::format("{} – Vimble", name);
  spec.inner_size = kPopSize;
  spec.min_inner_size = kPopMinSize;
  spec.dark = true;
  spec.background = kBackground;
  // The window's own events: a resize fits the stream to it, a close brings
  // the stream back into its tab.
  spec.on_event = [&shell, id](const shell::WindowEvent& event) {
    if (event.kind == shell::WindowEventKind::Resized) fit_popped(shell, id);
    if (event.kind == shell::WindowEventKind::CloseRequested) {
      popin(shell, id);
      return true;
    }
    return false;
  };
  if (auto made = shell.create_window(spec); !made) return fail(made.error());
  if (auto moved = shell.reparent_webview(label, window); !moved) {
    // A window without its stream is of no use: it goes again.
    (void)shell.close_window(window);
    return fail(moved.error());
  }
  bool still_open = false;
  {
    auto v = get(shell)->lock();
    if (Slot* s = find_slot(*v, id)) {
      s->popped = true;
      still_open = true;
    }
  }
  if (!still_open) {
    // The tab closed while its stream was moving: nothing of it stays.
    if (shell.has_webview(label)) (void)shell.close_webview(label);
    (void)shell.close_window(window);
  }
  relayout(shell);
  return {};
}

// Undoes popout. The view moves back to the main window first, so it has left the pop-out window
// before that closes.
void popin(shell::Shell& shell, uint32_t id) {
  const std::string label = stream_label(id);
  if (shell.has_webview(label) && shell.has_window("main")) (void)shell.reparent_webview(label, "main");
  {
    auto v = get(shell)->lock();
    for (Slot& s : v->slots) {
      if (s.id != id) continue;
      s.popped = false;
      // The tab comes back as the active one; an id of no tab changes nothing.
      if (!s.child) v->active = id;
    }
  }
  if (shell.has_window(pop_label(id))) (void)shell.close_window(pop_label(id));
  relayout(shell);
}

// Closes manual tabs and the partners of automatic ones; the automatic tabs themselves stay. Ids
// are gathered first, because close_tab changes the slot list.
void on_main_hidden(shell::Shell& shell) {
  std::vector<uint32_t> manual, added;
  {
    auto v = get(shell)->lock();
    for (const Slot& s : v->slots) {
      if (s.auto_kind == AutoKind::Manual && !s.child) manual.push_back(s.id);
      if (s.auto_kind != AutoKind::Manual && s.partner) added.push_back(*s.partner);
    }
  }
  for (uint32_t id : added) close_tab(shell, id);
  for (uint32_t id : manual) close_tab(shell, id);
  // Gathered after the closing, so only tabs that stay are brought back. Each popin activates its
  // tab, so the last in slot order wins.
  std::vector<uint32_t> popped;
  {
    auto v = get(shell)->lock();
    for (const Slot& s : v->slots) {
      if (s.popped) popped.push_back(s.id);
    }
  }
  for (uint32_t id : popped) popin(shell, id);
  reconcile_auto_tabs_task(shell);
}

void close_all(shell::Shell& shell) {
  std::vector<uint32_t> ids;
  {
    auto v = get(shell)->lock();
    // Children are listed too; if a child already went with its first slot, close_tab finds
    // nothing to close and only lays out again.
    for (const Slot& s : v->slots) ids.push_back(s.id);
  }
  for (uint32_t id : ids) close_tab(shell, id);
  if (ids.empty()) relayout(shell);
}

}  // namespace viewer
