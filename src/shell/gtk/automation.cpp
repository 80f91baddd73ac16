// The test automation channel: lets the end-to-end tests drive the real
// program. Built only with VIMBLE_AUTOMATION, and only listening when
// VIMBLE_AUTOMATION_SOCKET names a socket path.
//
// Protocol: one JSON object per line each way. A request carries "id" and
// "op"; its answer carries the same "id" and either "ok": true with "value"
// or "ok": false with "error". Answers may come out of order (eval waits for
// the page).
//
//   {"op":"eval","webview":L,"script":S}         value of the script (promises awaited)
//   {"op":"windows"}                             every window with its state (and its X window)
//   {"op":"webviews"}                            every web view with its state (the engine's mute
//                                                and playing audio among it)
//   {"op":"create_webview","window":W,"label":L,"url":U,"bounds":{x,y,width,height}?}
//   {"op":"messages","webview":L}                web messages that a view made here sent
//   {"op":"emit","event":E,"payload":P,"window":W?}
//   {"op":"stats"}                               bridge counters, second-instance hand-overs
//   {"op":"restart"}                             the program starts itself again, same arguments
//   {"op":"exit","code":N}
#include "shell/gtk/gtk_shell_impl.h"

#ifdef VIMBLE_AUTOMATION

#include <gio/gunixsocketaddress.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace shell {
namespace {

using Impl = GtkShell::Impl;

struct Client {
  Impl* impl;
  GSocketConnection* connection;
  GDataInputStream* in;
  GOutputStream* out;
  bool closed = false;
  ~Client() {
    g_object_unref(in);
    g_object_unref(connection);
  }
};

// Web messages received by the views that automation made, by label.
std::map<std::string, std::vector<std::string>>& received() {
  static std::map<std::string, std::vector<std::string>> messages;
  return messages;
}

void write_line(const std::shared_ptr<Client>& client, const json& answer) {
  if (client->closed) return;
  std::string line = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  if (!g_output_stream_write_all(client->out, line.data(), line.size(), nullptr, nullptr, nullptr)) {
    client->closed = true;
  }
}

json answer_ok(const json& id, json value) { return json{{"id", id}, {"ok", true}, {"value", std::move(value)}}; }
json answer_error(const json& id, const std::string& error) {
  return json{{"id", id}, {"ok", false}, {"error", error}};
}

std::string text_of(const json& request, const char* key) {
  auto it = request.find(key);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json window_states(Impl& impl) {
  json out = json::array();
  for (auto& [label, w] : impl.windows) {
    GtkWidget* widget = GTK_WIDGET(w->window);
    int s = std::max(1, gtk_widget_get_scale_factor(widget));
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(w->window, &x, &y);
    gtk_window_get_size(w->window, &width, &height);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    bool minimized = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    const char* title = gtk_window_get_title(w->window);
    unsigned long xid = 0;  // for real input from outside (xdotool)
#ifdef GDK_WINDOWING_X11
    if (gdk && GDK_IS_X11_WINDOW(gdk)) xid = GDK_WINDOW_XID(gdk);
#endif
    out.push_back(json{{"label", label},
                       {"title", title ? title : ""},
                       {"visible", bool(gtk_widget_get_visible(widget))},
                       {"mapped", bool(gtk_widget_get_mapped(widget))},
                       {"focused", bool(gtk_window_is_active(w->window))},
                       {"x", x * s},
                       {"y", y * s},
                       {"width", width * s},
                       {"height", height * s},
                       {"scale", s},
                       {"always_on_top", w->always_on_top},
                       {"minimized", minimized},
                       {"maximized", bool(gtk_window_is_maximized(w->window))},
                       {"xid", xid}});
  }
  return out;
}

json view_states(Impl& impl) {
  json out = json::array();
  for (auto& [label, v] : impl.views) {
    const char* uri = webkit_web_view_get_uri(v->view);
    json bounds = nullptr;
    if (v->bounds) {
      bounds = json{
          {"x", v->bounds->x}, {"y", v->bounds->y}, {"width", v->bounds->width}, {"height", v->bounds->height}};
    }
    // Where the view really is, relative to its window's content area.
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(v->view), &a);
    GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(v->view));
    if (parent) gtk_widget_translate_coordinates(GTK_WIDGET(v->view), parent, 0, 0, &a.x, &a.y);
    // The place among the window's overlaid views, 0 at the bottom; a raise
    // gives the highest.
    json z = nullptr;
    if (parent && GTK_IS_OVERLAY(parent)) {
      int index = 0;
      gtk_container_child_get(GTK_CONTAINER(parent), GTK_WIDGET(v->view), "index", &index, nullptr);
      z = index;
    }
    out.push_back(json{{"label", label},
                       {"window", v->window},
                       {"url", uri ? uri : ""},
                       {"bounds", bounds},
                       {"allocation", json{{"x", a.x}, {"y", a.y}, {"width", a.width}, {"height", a.height}}},
                       {"z", z},
                       {"shown", v->shown},
                       {"own", v->own},
                       {"muted", v->muted},
                       // The engine's own word on the view's sound, not the record's: its mute, and
                       // whether it counts the page as playing audio (a mute does not change that).
                       {"engine_muted", webkit_web_view_get_is_muted(v->view) != FALSE},
                       {"playing_audio", webkit_web_view_is_playing_audio(v->view) != FALSE},
                       {"accelerated", webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(
                                           v->view)) != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER}});
  }
  return out;
}

void handle(const std::shared_ptr<Client>& client, const json& request) {
  Impl& impl = *client->impl;
  json id = request.contains("id") ? request["id"] : json(nullptr);
  std::string op = text_of(request, "op");
  if (op == "eval") {
    impl.eval(text_of(request, "webview"), "", text_of(request, "script"), [client, id](Result<json> r) {
      write_line(client, r ? answer_ok(id, std::move(*r)) : answer_error(id, r.error()));
    });
  } else if (op == "windows") {
    write_line(client, answer_ok(id, window_states(impl)));
  } else if (op == "webviews") {
    write_line(client, answer_ok(id, view_states(impl)));
  } else if (op == "create_webview") {
    WebViewSpec spec;
    spec.label = text_of(request, "label");
    spec.url = text_of(request, "url");
    if (auto b = request.find("bounds"); b != request.end() && b->is_object()) {
      spec.bounds = ViewBounds{b->value("x", 0.0), b->value("y", 0.0), b->value("width", 0.0), b->value("height", 0.0)};
    }
    std::string label = spec.label;
    spec.on_message = [label](const std::string& text, const std::string&) { received()[label].push_back(text); };
    auto made = impl.create_webview(text_of(request, "window"), spec);
    write_line(client, made ? answer_ok(id, nullptr) : answer_error(id, made.error()));
  } else if (op == "messages") {
    const auto& all = received();
    auto it = all.find(text_of(request, "webview"));
    write_line(client, answer_ok(id, it == all.end() ? json::array() : json(it->second)));
  } else if (op == "close_window") {
    // As the window manager's close button does: the window is asked, and
    // its own handler decides (the main window goes to the tray).
    auto it = impl.windows.find(text_of(request, "window"));
    if (it == impl.windows.end()) {
      write_line(client, answer_error(id, "no window " + text_of(request, "window")));
    } else {
      gtk_window_close(it->second->window);
      write_line(client, answer_ok(id, nullptr));
    }
  } else if (op == "emit") {
    json payload = request.contains("payload") ? request["payload"] : json(nullptr);
    std::string window = text_of(request, "window");
    impl.emit(window.empty() ? nullptr : &window, text_of(request, "event"), payload);
    write_line(client, answer_ok(id, nullptr));
  } else if (op == "stats") {
    const BridgeStats& s = impl.stats;
    write_line(client, answer_ok(id, json{{"calls", s.calls},
                                          {"refused", s.refused},
                                          {"answered", s.answered},
                                          {"navigations_refused", s.navigations_refused},
                                          {"first_answer_unix_ms",
                                           s.first_answer_unix_ms ? json(*s.first_answer_unix_ms) : json(nullptr)},
                                          {"second_instances", s.second_instances}}));
  } else if (op == "restart") {
    write_line(client, answer_ok(id, nullptr));
    impl.self->restart(impl.args);
  } else if (op == "exit") {
    write_line(client, answer_ok(id, nullptr));
    impl.self->exit(request.value("code", 0));
  } else {
    write_line(client, answer_error(id, "unknown op: " + op));
  }
}

void read_next(std::shared_ptr<Client> client);

void on_line(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<Client>> holder(static_cast<std::shared_ptr<Client>*>(data));
  std::shared_ptr<Client> client = *holder;
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish_utf8(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  if (!line) {
    client->closed = true;
    return;
  }
  json request = json::parse(line, nullptr, false);
  g_free(line);
  if (request.is_object()) {
    handle(client, request);
  } else {
    write_line(client, answer_error(nullptr, "not a JSON object"));
  }
  read_next(client);
}

void read_next(std::shared_ptr<Client> client) {
  if (client->closed) return;
  g_data_input_stream_read_line_async(client->in, G_PRIORITY_DEFAULT, nullptr, on_line,
                                      new std::shared_ptr<Client>(client));
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto client = std::make_shared<Client>();
  client->impl = static_cast<Impl*>(data);
  client->connection = G_SOCKET_CONNECTION(g_object_ref(connection));
  client->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)));
  g_data_input_stream_set_newline_type(client->in, G_DATA_STREAM_NEWLINE_TYPE_LF);
  client->out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  read_next(client);
  return TRUE;
}

}  // namespace

void start_automation(GtkShell::Impl& impl) {
  const char* path = std::getenv("VIMBLE_AUTOMATION_SOCKET");
  if (!path || !*path) return;
  ::unlink(path);
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path);
  GError* error = nullptr;
  mode_t old_mask = ::umask(077);  // only the user who started the program may connect
  bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                 G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  ::umask(old_mask);
  g_object_unref(address);
  if (!listening) {
    std::fprintf(stderr, "automation: cannot listen on %s: %s\n", path, error->message);
    g_error_free(error);
    g_object_unref(service);
    return;
  }
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), &impl);
  g_socket_service_start(service);
}

}  // namespace shell

#else

namespace shell {
void start_automation(GtkShell::Impl&) {}
}  // namespace shell

#endif
