/*
 * Answers the calls that pages make to the native side. A name that starts with "plugin:" is
 * checked against the access list, split into a feature and a name, and handed to that feature's
 * function, which answers from the configuration, the path library or the shell. Any other name
 * goes to the program's own command table. That table is built once by install and shared with the
 * handler it registers, so later calls work on the same one.
 */
#include "commands/shell_commands.h"

#include <fmt/format.h>

#include <atomic>
#include <filesystem>

#include "config/app_config.h"
#include "config/permissions.h"

namespace commands {
namespace {

namespace fs = std::filesystem;

json monitor_json(const shell::Monitor& m) {
  return json{{"position", {{"x", m.position.x}, {"y", m.position.y}}},
              {"size", {{"width", m.size.width}, {"height", m.size.height}}},
              {"workArea",
               {{"position", {{"x", m.work_position.x}, {"y", m.work_position.y}}},
                {"size", {{"width", m.work_size.width}, {"height", m.work_size.height}}}}},
              {"scaleFactor", m.scale}};
}

// Passes an error on and wraps a value, so window_command can return a shell answer in one step;
// point_json does the same for positions.
Result<json> size_json(Result<shell::Size> s) {
  if (!s) return fail(s.error());
  return json{{"width", s->width}, {"height", s->height}};
}

Result<json> point_json(Result<shell::Point> p) {
  if (!p) return fail(p.error());
  return json{{"x", p->x}, {"y", p->y}};
}

// The window a query is about: its "label" key, else the caller's own window.
std::string target_window(const Args& args, const shell::Invocation& inv) {
  // Two tests are needed: the outer one for a failed read, the inner one for an absent label.
  // Either way the caller's own window is used.
  auto label = args.get<std::optional<std::string>>("label");
  return label && *label ? **label : inv.window;
}

Result<json> app_command(std::string_view name) {
  const auto& c = config::get();
  if (name == "version") return json(c.version.text());
  if (name == "name") return json(c.product_name);
  if (name == "identifier") return json(c.identifier);
  if (name == "shell_version") return json(c.version.text());
  if (name == "supports_multiple_windows") return json(true);
  if (name == "bundle_type") return json(nullptr);
  return json(nullptr);  // register_listener, remove_listener: nothing to keep
}

Result<json> event_command(shell::Shell& shell, std::string_view name, const Args& args, const json& raw) {
  static std::atomic<uint64_t> next_id{1};
  if (name == "listen") {
    auto event = args.get<std::string>("event");
    if (!event) return fail(event.error());
    // The counter is shared by all windows and atomic, so two calls at once get different ids. No
    // record is kept of the id, which is why unlisten has nothing to undo.
    return json(next_id++);
  }
  if (name == "unlisten") return json(nullptr);
  auto event = args.get<std::string>("event");
  if (!event) return fail(event.error());
  json payload = raw.is_object() && raw.contains("payload") ? raw["payload"] : json(nullptr);
  if (name == "emit") {
    shell.emit(*event, payload);
    return json(nullptr);
  }
  auto target = args.get<std::string>("target");
  if (!target) return fail(target.error());
  shell.emit_to(*target, *event, payload);
  return json(nullptr);
}

Result<json> path_command(std::string_view name, const Args& args) {
  if (name == "join") {
    auto parts = args.get<std::vector<std::string>>("paths");
    if (!parts) return fail(parts.error());
    fs::path p;
    // An absolute part discards what came before it: "/a", "b", "/c" gives "/c".
    for (const auto& part : *parts) p /= part;
    return json(p.lexically_normal().string());
  }
  if (name == "resolve_directory") return fail("no base folders are exposed to pages");
  auto path = args.get<std::string>("path");
  if (!path) return fail(path.error());
  fs::path p(*path);
  if (name == "basename") return json(p.filename().string());
  if (name == "dirname") return json(p.parent_path().string());
  if (name == "extname") {
    std::string ext = p.extension().string();
    // extension() includes the dot, so "a.txt" gives "txt". The empty case is kept apart because
    // substr(1) on an empty string throws.
    return json(ext.empty() ? ext : ext.substr(1));
  }
  if (name == "is_absolute") return json(p.is_absolute());
  if (name == "normalize") return json(p.lexically_normal().string());
  // A relative path is taken from the process's working directory, and ".." is removed by text
  // alone, without following symbolic links.
  if (name == "resolve") return json(fs::absolute(p).lexically_normal().string());
  return fail("unknown path command");
}

Result<json> window_command(shell::Shell& shell, std::string_view name, const Args& args,
                            const shell::Invocation& inv) {
  if (name == "get_all_windows") return json(shell.window_labels());
  if (name == "available_monitors") {
    auto ms = shell.monitors();
    if (!ms) return fail(ms.error());
    json out = json::array();
    for (const auto& m : *ms) out.push_back(monitor_json(m));
    return out;
  }
  if (name == "primary_monitor") {
    auto ms = shell.monitors();
    if (!ms) return fail(ms.error());
    // The first monitor of the list counts as the primary one; an empty list gives null, not an
    // error.
    return ms->empty() ? json(nullptr) : monitor_json(ms->front());
  }
  // The commands above concern no single window. From here on a label is needed, and an unknown
  // one is refused before the shell is asked about it.
  std::string label = target_window(args, inv);
  if (!shell.has_window(label)) return fail(fmt::format("window not found: {}", label));
  if (name == "current_monitor" || name == "monitor_from_point") {
    auto m = shell.current_monitor(label);
    if (!m) return fail(m.error());
    return monitor_json(*m);
  }
  if (name == "is_maximized") return answer(shell.is_maximized(label));
  if (name == "is_minimized") return answer(shell.is_minimized(label));
  if (name == "is_visible") return answer(shell.is_visible(label));
  if (name == "is_focused") return answer(shell.is_focused(label));
  if (name == "scale_factor") return answer(shell.scale_factor(label));
  if (name == "inner_size" || name == "outer_size") return size_json(shell.inner_size(label));
  if (name == "inner_position" || name == "outer_position") return point_json(shell.outer_position(label));
  if (name == "is_fullscreen" || name == "is_always_on_top") return json(false);
  if (name == "is_closable" || name == "is_decorated" || name == "is_enabled" || name == "is_maximizable" ||
      name == "is_minimizable" || name == "is_resizable") {
    return json(true);
  }
  if (name == "theme") return json("dark");
  if (name == "title") return json(label == "main" ? config::get().product_name : std::string());
  if (name == "internal_toggle_maximize") {
    auto m = shell.is_maximized(label);
    if (!m) return fail(m.error());
    // Toggling needs the current state first; if that cannot be read, nothing is changed.
    auto done = shell.set_maximized(label, !*m);
    if (done.failed()) return fail(done.error());
    return json(nullptr);
  }
  // activity_name, scene_identifier, cursor_position: nothing of the kind here.
  return json(nullptr);
}

Result<json> webview_command(shell::Shell& shell, std::string_view name) {
  if (name == "get_all_webviews") return json(shell.webview_labels());
  return json(nullptr);  // position, size and the inspector are not offered to pages
}

Result<json> shell_command(shell::Shell& shell, std::string_view feature, std::string_view name, const Args& args,
                           const shell::Invocation& inv) {
  if (feature == "app") return app_command(name);
  if (feature == "event") return event_command(shell, name, args, inv.args);
  if (feature == "path") return path_command(name, args);
  if (feature == "window") return window_command(shell, name, args, inv);
  if (feature == "webview") return webview_command(shell, name);
  // menu, tray, image, resources: they would build native objects from
  // script, and no page of the program needs them.
  return fail(
      fmt::format("{} is not available to pages: menus, trays, images and resources are made natively", inv.command));
}

}  // namespace

bool dispatch(Table& table, shell::Invocation inv) {
  constexpr std::string_view prefix = "plugin:";
  std::string_view key = inv.command;
  // key is a view into inv.command, so inv may be moved away only here, where key is not used
  // again.
  if (!key.starts_with(prefix)) return invoke_handler(table, std::move(inv));
  shell::Shell& shell = table.context().shell;

  auto bar = key.find('|');
  // The search relies on the granted keys being in ascending order. known only picks the wording
  // of a refusal; shell_command_allowed makes the decision.
  bool known = bar != std::string_view::npos && std::binary_search(config::granted_shell_commands().begin(),
                                                                   config::granted_shell_commands().end(), key);
  auto url = shell.webview_url(inv.webview);
  // A web view whose address cannot be had counts as remote.
  bool local = url && shell::is_own_url(*url);
  if (!config::shell_command_allowed(key, inv.window, inv.webview, local)) {
    inv.responder->reject(
        json(known ? fmt::format("{} not allowed on window `{}`, webview `{}`", key, inv.window, inv.webview)
                   : fmt::format("{} not allowed: no page may call it", key)));
    // A refused call has still been answered, so the result is true.
    return true;
  }
  // For "plugin:window|title" the prefix is 7 long and the bar is at 13, so the feature is the 6
  // characters "window" and the name starts at 14.
  std::string_view feature = key.substr(prefix.size(), bar - prefix.size());
  std::string_view name = key.substr(bar + 1);
  // The body captures by reference, and feature and name point into inv.command, so it has to run
  // before dispatch returns.
  answer_call(inv, inv.command, [&] {
    Args args(inv.command, inv.args);
    return shell_command(shell, feature, name, args, inv);
  });
  return true;
}

}  // namespace commands

namespace commands {

void install(Context context) {
  shell::Shell& shell = context.shell;
  // The handler holds a shared pointer, so the table lives at least as long as the handler. shell
  // is picked out above because context is moved from here.
  auto table = std::make_shared<Table>(program_table(std::move(context)));
  shell.set_invoke_handler([table](shell::Invocation call) { return dispatch(*table, std::move(call)); });
}

}  // namespace commands
