// Opening a channel's tab, and the stream and chat views of a slot.
#include <fmt/format.h>

#include "app/app.h"
#include "app/globals.h"
#include "app/window.h"
#include "platform/runtime.h"
#include "shell/events.h"
#include "twitch/records.h"
#include "viewer/inner.h"
#include "viewer/layout.h"
#include "viewer/navigation.h"
#include "viewer/viewer.h"

namespace viewer {

std::string tab_limit_text() {
  return fmt::format(
      fmt::runtime(app::tr("Auki voi olla enintään {} streamia. Sulje ensin jokin välilehti tai poista raja: "
                           "Asetukset → Katselu.",
                           "You can have at most {} streams open. Close a tab first, or remove the limit in "
                           "Settings → Viewing.")),
      kTabLimit);
}

std::string channel_page_url(const std::string& login) { return channel_page_url(*hosts(), login); }

std::string chat_page_url(const std::string& login) { return popout_chat_url(*hosts(), login); }

std::optional<std::string> slot_login(shell::Shell& shell, uint32_t id) {
  auto v = get(shell)->lock();
  if (const Slot* s = find_slot(*v, id)) return s->login;
  return std::nullopt;
}

std::vector<std::pair<uint32_t, std::string>> slot_logins(shell::Shell& shell) {
  std::vector<std::pair<uint32_t, std::string>> out;
  auto v = get(shell)->lock();
  for (const Slot& s : v->slots) out.emplace_back(s.id, s.login);
  return out;
}

Result<> create_slot_webviews(shell::Shell& shell, const std::string& window, uint32_t id, const std::string& login,
                              const Rect& box) {
  shell::WebViewSpec stream;
  stream.label = stream_label(id);
  stream.url = channel_page_url(login);
  stream.bounds = view_bounds(box);
  stream.muted = true;  // heard only once the relayout says so
  stream.init_scripts = stream_init_scripts(shell);
  give_private_world(stream);
  stream.on_message = [&shell, id](const std::string& text, const std::string& page_url) {
    on_slot_message(shell, id, stream_label(id), text, page_url);
  };
  stream.on_new_window = [&shell, label = stream.label](const std::string& url) {
    route_new_window(shell, label, url);
  };
  stream.on_navigation = [&shell, label = stream.label](const shell::Navigation& n) {
    return allow_navigation(shell, label, true, n);
  };
  stream.on_process_ended = [&shell, id] { on_page_process_ended(shell, id, true); };
  stream.fullscreen = true;  // the player's button: the one kind of view that may go fullscreen
  if (auto made = shell.create_webview(window, stream); !made) return fail(made.error());

  std::optional<Rect> chat_box;
  {
    auto v = get(shell)->lock();
    chat_box = v->chat;
  }
  shell::WebViewSpec chat;
  chat.label = chat_label(id);
  chat.url = chat_page_url(login);
  chat.bounds = view_bounds(chat_box ? *chat_box : box);
  const ChatScripts chat_scripts = chat_init_scripts(shell);
  chat.init_scripts = chat_scripts.scripts;
  give_private_world(chat);
  chat.on_message = [&shell, id](const std::string& text, const std::string& page_url) {
    on_slot_message(shell, id, chat_label(id), text, page_url);
  };
  chat.on_new_window = [&shell, label = chat.label](const std::string& url) { route_new_window(shell, label, url); };
  chat.on_navigation = [&shell, label = chat.label](const shell::Navigation& n) {
    return allow_navigation(shell, label, false, n);
  };
  chat.on_process_ended = [&shell, id] { on_page_process_ended(shell, id, false); };
  if (auto made = shell.create_webview(window, chat); !made) {
    // The caller drops the slot on failure: its stream view must not stay
    // behind playing where nobody can see or close it.
    (void)shell.close_webview(stream.label);
    return fail(made.error());
  }
  catch_up_chat(shell, chat.label, chat_scripts.generation);
  return {};
}

Result<> open_tab(shell::Shell& shell, const std::string& login, const std::string& name, const std::string& image,
                  bool automatic, bool from_page) {
  // A text the service would not take as a login opens nothing: no tab
  // without a name, no address built from whatever a page sent.
  if (auto checked = twitch::checked_login(login); !checked) return fail(checked.error());
  if (!automatic && !from_page) app::show_main_window(shell, get(shell)->app());
  if (!shell.has_window("main")) return fail(app::tr("Pääikkuna puuttuu", "Main window missing"));
  uint32_t id = 0;
  Rect box{0, 0, 1, 1};
  const std::shared_ptr<Viewer> viewer = get(shell);
  // A page's links never reach past the limit: with unlimited tabs, a
  // chat full of channel links would otherwise open a page process each.
  const std::optional<size_t> limit = from_page ? kTabLimit : viewer->tab_limit();
  const bool adblock = viewer->tab_settings().adblock;
  {
    auto v = viewer->lock();
    if (!automatic) v->cover = false;
    Slot* open = nullptr;
    for (Slot& s : v->slots) {
      if (s.login == login) {
        open = &s;
        break;
      }
    }
    if (open) {
      if (!automatic) {
        if (open->auto_kind == AutoKind::RaidGuest) {
          open->auto_kind = AutoKind::Manual;
          open->raid_seq = 0;
        }
        if (open->auto_kind == AutoKind::Streak && open->muted && v->active != open->id) open->muted = false;
      }
      uint32_t target = open->id;
      if (open->child) {
        for (const Slot& s : v->slots) {
          if (s.partner == open->id) target = s.id;
        }
      }
      bool popped = open->popped;
      uint32_t popped_id = open->id;
      v->active = target;
      v.unlock();
      if (popped && !from_page && shell.has_window(pop_label(popped_id))) {
        (void)shell.focus_window(pop_label(popped_id));
      }
      relayout(shell);
      return {};
    }
    if (over_tab_limit(limit, v->slots.size())) return fail(tab_limit_text());
    id = ++v->last_id;
    Slot s;
    s.id = id;
    s.login = login;
    s.name = name;
    s.image = image;
    s.muted = automatic;
    s.auto_kind = automatic ? AutoKind::Streak : AutoKind::Manual;
    s.adblock = adblock;
    v->slots.push_back(std::move(s));
    if (!automatic || !v->active) v->active = id;
    if (v->video) box = at_least_one(*v->video);
  }
  auto made = create_slot_webviews(shell, "main", id, login, box);
  bool kept = false;
  {
    auto v = get(shell)->lock();
    if (!made) {
      std::erase_if(v->slots, [&](const Slot& s) { return s.id == id; });
      if (v->active == id) v->active = last_tab_id(*v);
    } else {
      kept = find_slot(*v, id) != nullptr;
    }
  }
  if (!made) return fail(made.error());
  if (!kept) {
    // The tab was closed while its views were being made (a close right
    // after the open, the main window going to the tray): the close found
    // none or only the first of them, so the views go here. A close after
    // the look above finds both views itself.
    for (const std::string& label : {stream_label(id), chat_label(id)}) {
      if (shell.has_webview(label)) (void)shell.close_webview(label);
    }
    return {};
  }
  relayout(shell);
  if (!automatic) reconcile_auto_tabs_task(shell);
  return {};
}

Result<> open_channel_tab(shell::Shell& shell, const std::string& login, std::optional<std::string> name,
                          std::optional<std::string> image) {
  auto [use_name, use_image] = get(shell)->app().state.lock()->listed_name_image(login, name, image);
  auto opened = open_tab(shell, login, use_name, use_image, false);
  if (!opened) shell.emit(events::kViewerError, opened.error());
  return opened;
}

Result<> open_link_tab(shell::Shell& shell, const std::string& login) {
  auto [use_name, use_image] = get(shell)->app().state.lock()->listed_name_image(login, std::nullopt, std::nullopt);
  return open_tab(shell, login, use_name, use_image, false, true);
}

}  // namespace viewer
