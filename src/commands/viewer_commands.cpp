// The viewer's commands: each reads its page keys (a missing or ill-typed
// one is refused before the body runs) and runs the viewer's body.
#include "app/app.h"
#include "commands/dispatch.h"
#include "viewer/viewer.h"

namespace commands {

namespace {

// A command on one slot id, run as a task.
template <class R>
void on_id(Table& table, std::string_view name, R (*body)(shell::Shell&, uint32_t)) {
  // Captures the function pointer by value, since on_id has returned by the time a call comes in.
  // R is deduced from body, so viewer functions with different return types are registered by the
  // same template.
  table.add(name, Runs::Task, {"id"}, [body](const Context& x, uint32_t id) { return body(x.shell, id); });
}

}  // namespace

void add_viewer_commands(Table& table) {
  table.add("viewer_state", Runs::Main, [](const Context& x) { return viewer::viewer_state(x.shell, *x.app); });
  table.add("set_streak_order", Runs::Main, {"ids"}, [](const Context& x, const std::vector<std::string>& ids) {
    viewer::set_streak_order(x.shell, *x.app, ids);
  });
  // Keys are matched to the body's parameters by position after the context, so the key list and
  // the parameter list must be changed together. The optional parameters are for keys a page may
  // leave out.
  table.add("open_channel", Runs::Task, {"login", "name", "image"},
            [](const Context& x, const std::string& login, std::optional<std::string> name,
               std::optional<std::string> image) { return viewer::open_channel_tab(x.shell, login, name, image); });
  on_id(table, "viewer_activate", viewer::activate);
  on_id(table, "viewer_close", viewer::close);
  on_id(table, "viewer_close_slot", viewer::close_slot);
  on_id(table, "viewer_mute", viewer::toggle_mute);
  on_id(table, "viewer_self_mute", viewer::toggle_self_mute);
  on_id(table, "viewer_reload_tab", viewer::reload_tab);
  table.add("viewer_reload", Runs::Task, [](const Context& x) { viewer::reload_all_webviews(x.shell); });
  // These ids are numbers, unlike the strings that set_streak_order takes.
  table.add("viewer_reorder", Runs::Task, {"ids"},
            [](const Context& x, const std::vector<uint32_t>& ids) { viewer::reorder(x.shell, ids); });
  table.add("viewer_layout", Runs::Task, {"video", "chat"},
            [](const Context& x, const viewer::Rect& video, const std::optional<viewer::Rect>& chat) {
              viewer::set_layout(x.shell, video, chat);
            });
  table.add("viewer_cover", Runs::Task, {"on"}, [](const Context& x, bool on) { viewer::set_cover(x.shell, on); });
  table.add("viewer_offline", Runs::Task, {"id", "offline"},
            [](const Context& x, uint32_t id, bool offline) { viewer::set_offline(x.shell, id, offline); });
  table.add("viewer_play", Runs::Task, {"id", "url"},
            [](const Context& x, uint32_t id, const std::optional<std::string>& url) {
              return viewer::play(x.shell, id, url);
            });
  on_id(table, "viewer_popout", viewer::popout);
  on_id(table, "viewer_popin", viewer::popin);
  table.add("viewer_add_partner", Runs::Task, {"id", "login", "name", "image"},
            [](const Context& x, uint32_t id, const std::string& login, const std::optional<std::string>& name,
               const std::optional<std::string>& image) {
              // The state is locked for this statement only, and again in the block below; holding
              // the first lock while taking the second could block the thread on itself.
              auto [use_name, use_image] = x.app->state.lock()->listed_name_image(login, name, image);
              bool audio_both = false, chat_both = false;
              {
                // The two settings are copied out so that the lock ends with the block and is not
                // held while add_partner runs.
                auto st = x.app->state.lock();
                audio_both = st->settings.multi_audio_both;
                chat_both = st->settings.multi_chat_both;
              }
              return viewer::add_partner(x.shell, id, login, use_name, use_image, audio_both, chat_both);
            });
  on_id(table, "viewer_remove_partner", viewer::remove_partner);
  table.add("viewer_multi", Runs::Task, {"id", "layout", "audioPartner", "chatPartner", "audioBoth", "chatBoth"},
            [](const Context& x, uint32_t id, std::optional<std::string> layout, std::optional<bool> audio_partner,
               std::optional<bool> chat_partner, std::optional<bool> audio_both, std::optional<bool> chat_both) {
              // The choice is filled by position, and four of its five members have the same type,
              // so swapping two of them would still compile. A key the page leaves out stays an
              // empty optional, which differs from an explicit false.
              viewer::set_multi(
                  x.shell, id,
                  viewer::MultiChoice{std::move(layout), audio_partner, chat_partner, audio_both, chat_both});
            });
  on_id(table, "viewer_swap", viewer::toggle_swap);
}

}  // namespace commands
