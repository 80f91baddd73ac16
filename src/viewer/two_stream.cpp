// Two-stream tabs: a second stream joins the active tab, and how the two
// are shown and heard.
#include <algorithm>

#include "app/globals.h"
#include "twitch/records.h"
#include "viewer/inner.h"
#include "viewer/viewer.h"

namespace viewer {

// Pairs two slots in one tab: the parent's partner field holds the child's id, and the pair's
// layout, sound and chat choices live on the parent. Pairing runs in steps with the lock free in
// between, since closing a tab and making views happen outside it. Each step therefore finds its
// slots again by id, and the link is checked once more after the views exist. The remaining
// functions change the parent's choices or close the child.
Result<> add_partner(shell::Shell& shell, uint32_t id, const std::string& login, const std::string& name,
                     const std::string& image, bool audio_both, bool chat_both) {
  if (auto checked = twitch::checked_login(login); !checked) return fail(checked.error());
  if (!shell.has_window("main")) return fail(app::tr("Pääikkuna puuttuu", "Main window missing"));
  std::optional<uint32_t> standalone;
  const std::shared_ptr<Viewer> viewer = get(shell);
  // Both settings reads lock the app's state, so they come before the viewer's lock and the two
  // are not held together.
  const std::optional<size_t> limit = viewer->tab_limit();
  const bool adblock = viewer->tab_settings().adblock;
  {
    auto v = viewer->lock();
    Slot* at = find_slot(*v, id);
    // A second stream's slot has no tab of its own to take another stream;
    // refused here, before the added channel's own tab is closed below.
    if (!at || at->child) return fail(tab_not_found_text());
    if (at->partner) {
      return fail(app::tr("Välilehdellä on jo kaksi streamia.", "This tab already has two streams."));
    }
    if (at->popped) {
      return fail(app::tr("Palauta irrotettu stream ensin välilehdelle.",
                          "Bring the popped-out stream back to its tab first."));
    }
    if (at->login == login) {
      return fail(app::tr("Tämä kanava on jo tällä välilehdellä.", "This channel is already on this tab."));
    }
    // Child slots count here as well as tabs.
    if (over_tab_limit(limit, v->slots.size())) return fail(tab_limit_text());
    for (const Slot& s : v->slots) {
      // Just a single-stream tab gives way to the pair; a channel that is already half of another
      // pair stays there.
      if (s.login == login && !s.child && !s.partner) {
        standalone = s.id;
        break;
      }
    }
  }
  if (standalone) close_tab(shell, *standalone);

  uint32_t child_id = 0;
  {
    auto v = get(shell)->lock();
    auto parent = std::find_if(v->slots.begin(), v->slots.end(),
                               [&](const Slot& s) { return s.id == id && !s.child && !s.partner; });
    // The tab closed (or took another stream) while the lock was free: no
    // child is recorded that no tab would show.
    if (parent == v->slots.end()) return fail(tab_not_found_text());
    // The parent is written before the child is appended, because push_back may move the slots and
    // leave this iterator dangling. With last_id at 7, both partner and the child's id become 8.
    parent->partner = child_id = ++v->last_id;
    // A layout chosen for an earlier pair is kept, while the sound and chat choices start afresh.
    if (parent->layout.empty()) parent->layout = "side";
    parent->audio_partner = parent->chat_partner = false;
    parent->audio_both = audio_both;
    parent->chat_both = chat_both;
    parent->mute_self = parent->swapped = false;
    Slot child;
    child.id = child_id;
    child.login = login;
    child.name = name;
    child.image = image;
    child.child = true;
    child.adblock = adblock;
    v->slots.push_back(std::move(child));
    v->active = id;
  }
  // The tiny box is a placeholder until the relayout at the end gives the views their real places.
  auto made = create_slot_webviews(shell, "main", child_id, login, Rect{0, 0, 1, 1});
  if (!made) {
    {
      // Undoes both halves of the link, so the parent is a single-stream tab again and can take
      // another partner.
      auto v = get(shell)->lock();
      std::erase_if(v->slots, [&](const Slot& s) { return s.id == child_id; });
      for (Slot& s : v->slots) {
        if (s.partner == child_id) s.partner.reset();
      }
    }
    return fail(made.error());
  }
  bool recorded = false;
  {
    auto v = get(shell)->lock();
    for (const Slot& s : v->slots) {
      if (s.partner == child_id) recorded = true;
    }
  }
  if (!recorded) {
    // The tab closed while the views were made: they go with it.
    close_tab(shell, child_id);
    return fail(tab_not_found_text());
  }
  relayout(shell);
  return {};
}

// The id is copied out so that close_tab runs with the lock free. An unknown id or a tab without a
// partner changes nothing.
void remove_partner(shell::Shell& shell, uint32_t id) {
  std::optional<uint32_t> partner;
  {
    auto v = get(shell)->lock();
    if (const Slot* s = find_slot(*v, id)) partner = s->partner;
  }
  if (partner) close_tab(shell, *partner);
}

void set_multi(shell::Shell& shell, uint32_t id, const MultiChoice& c) {
  {
    auto v = get(shell)->lock();
    for (Slot& s : v->slots) {
      if (s.id != id) continue;
      // An unset field keeps its old value, and a layout other than "pip" or "stack" becomes
      // "side", so "grid" is stored as "side".
      if (c.layout) s.layout = (*c.layout == "pip" || *c.layout == "stack") ? *c.layout : "side";
      if (c.audio_partner) s.audio_partner = *c.audio_partner;
      if (c.chat_partner) s.chat_partner = *c.chat_partner;
      if (c.audio_both) s.audio_both = *c.audio_both;
      if (c.chat_both) s.chat_both = *c.chat_both;
      break;
    }
  }
  relayout(shell);
}

Result<> toggle_swap(shell::Shell& shell, uint32_t id) {
  {
    auto v = get(shell)->lock();
    Slot* at = find_slot(*v, id);
    if (!at) return fail(tab_not_found_text());
    if (!at->partner) {
      return fail(app::tr("Välilehdellä on vain yksi stream", "This tab has only one stream"));
    }
    // The slots keep their parent and child roles; the flag only changes how they are placed. In
    // "pip" with parent 3 and child 8, swapping makes 3 the small view that is raised on top.
    at->swapped = !at->swapped;
  }
  relayout(shell);
  return {};
}

// This flag is separate from the muted flag that toggle_mute flips, and add_partner clears it for
// a new pair.
void toggle_self_mute(shell::Shell& shell, uint32_t id) {
  {
    auto v = get(shell)->lock();
    if (Slot* s = find_slot(*v, id)) s->mute_self = !s->mute_self;
  }
  relayout(shell);
}

}  // namespace viewer
