// The GTK 3 + WebKitGTK backend of the shell.
//
// Everything that touches GTK or WebKit runs on the main thread. Public
// methods called from other threads post their work there: operations that
// only change something return at once, questions wait for the answer.
#include "shell/gtk/gtk_shell_impl.h"

#include <gio/gio.h>
#include <glib-unix.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/app_config.h"
#include "platform/runtime.h"
#include "shell/embedded.h"
#include "shell/gtk/gl_probe.h"
#include "shell/page_bridge.h"

namespace shell {
namespace {

using Impl = GtkShell::Impl;

std::string not_window(const std::string& label) { return fmt::format("window not found: {}", label); }
std::string not_view(const std::string& label) { return fmt::format("webview not found: {}", label); }

int64_t unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool has_own_scheme(const std::string& url) {
  // Schemes are case-insensitive; "vimble:" in any letter case names ours.
  std::string prefix = std::string(kOwnScheme) + ":";
  return url.size() >= prefix.size() && g_ascii_strncasecmp(url.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// --- main-thread dispatch ------------------------------------------------------

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Runs fn on the main thread and waits for its answer; gives `stopped` when
// the event loop has ended and nothing posted will run any more.
template <class R>
R ask(Impl& impl, R stopped, std::function<R()> fn) {
  if (impl.on_main()) return fn();
  if (impl.stopped) return stopped;
  rt::OneShot<R> answer;
  impl.post([fn = std::move(fn), answer] { answer.send(fn()); });
  for (;;) {
    if (auto value = answer.recv_for(std::chrono::milliseconds(100))) return std::move(*value);
    if (impl.stopped) return stopped;
  }
}

// Runs fn on the main thread; from another thread it is queued, the call
// returns at once, and a failure found when it runs is dropped.
Posted act(Impl& impl, std::function<Result<>()> fn) {
  if (impl.on_main()) return fn();
  impl.post([fn = std::move(fn)] { (void)fn(); });
  return Posted::queued();
}

Result<> stopped_error() { return fail("the shell has stopped"); }

// --- windows ---------------------------------------------------------------------

int scale_of(GtkWindow* window) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))); }

Point position_of(GtkWindow* window) {
  int x = 0, y = 0, s = scale_of(window);
  gtk_window_get_position(window, &x, &y);
  return {x * s, y * s};
}

Size size_of(GtkWindow* window) {
  int w = 0, h = 0, s = scale_of(window);
  gtk_window_get_size(window, &w, &h);
  return {w * s, h * s};
}

Monitor to_monitor(GdkMonitor* m) {
  GdkRectangle g{}, wa{};
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  int s = std::max(1, gdk_monitor_get_scale_factor(m));
  Monitor out;
  out.position = {g.x * s, g.y * s};
  out.size = {g.width * s, g.height * s};
  out.work_position = {wa.x * s, wa.y * s};
  out.work_size = {wa.width * s, wa.height * s};
  out.scale = s;
  return out;
}

// Brings a window to the front with the keyboard focus. On X11 a real
// server timestamp keeps window managers with focus-stealing prevention from
// refusing the request.
void present(GtkWindow* window) {
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
#endif
  gtk_window_present_with_time(window, time);
}

void show(GtkWindow* window, bool activate) {
  // focus-on-map false tells the window manager not to hand the new window
  // the focus (on X11 it sets a user time of 0).
  gtk_window_set_focus_on_map(window, activate);
  gtk_widget_show(GTK_WIDGET(window));
  if (activate) present(window);
}

bool is_iconified(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

gboolean check_geometry(gpointer data) {
  auto* rec = static_cast<WindowRec*>(data);
  rec->geometry_check = 0;
  Impl* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(rec->window), "vimble-shell"));
  Point p = position_of(rec->window);
  Size s = size_of(rec->window);
  bool moved = p != rec->position, resized = s != rec->size;
  rec->position = p;
  rec->size = s;
  std::string label = rec->label;
  if (resized) impl->raise(label, WindowEventKind::Resized);
  if (moved && impl->window(label)) impl->raise(label, WindowEventKind::Moved);
  return G_SOURCE_REMOVE;
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  WindowRec* rec = impl->window_of(widget);
  // Read the geometry once GTK has taken in the change; a burst of
  // configure events becomes one check.
  if (rec && !rec->geometry_check) rec->geometry_check = g_idle_add(check_geometry, rec);
  return FALSE;
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  WindowRec* rec = impl->window_of(widget);
  if (!rec) return FALSE;
  if (impl->raise_close_requested(rec->label)) return TRUE;
  // The handler may have closed the window itself.
  return impl->window_of(widget) ? FALSE : TRUE;
}

void on_destroy(GtkWidget* widget, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  WindowRec* rec = impl->window_of(widget);
  if (!rec) return;
  std::string label = rec->label;
  if (rec->geometry_check) g_source_remove(rec->geometry_check);
  // The window's web views go with it.
  for (auto it = impl->views.begin(); it != impl->views.end();) {
    it = it->second->window == label ? impl->views.erase(it) : std::next(it);
  }
  impl->windows.erase(label);
  impl->raise(label, WindowEventKind::Destroyed);
}

void on_active(GObject* object, GParamSpec*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  WindowRec* rec = impl->window_of(GTK_WIDGET(object));
  if (!rec) return;
  bool active = gtk_window_is_active(rec->window);
  impl->raise(rec->label, active ? WindowEventKind::Focused : WindowEventKind::Unfocused);
}

// Web views without bounds fill the window; the others sit at their logical
// position, above the filling ones.
gboolean on_child_position(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* out, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (!WEBKIT_IS_WEB_VIEW(child)) return FALSE;
  ViewRec* v = impl->view_of(WEBKIT_WEB_VIEW(child));
  if (!v) return FALSE;
  GtkAllocation area;
  gtk_widget_get_allocation(GTK_WIDGET(overlay), &area);
  if (!v->bounds) {
    *out = {0, 0, std::max(1, area.width), std::max(1, area.height)};
  } else {
    const ViewBounds& b = *v->bounds;
    *out = {int(std::lround(b.x)), int(std::lround(b.y)), std::max(1, int(std::lround(b.width))),
            std::max(1, int(std::lround(b.height)))};
  }
  return TRUE;
}

// Holds a window at one logical size. GTK never makes a window that is not
// resizable smaller than its natural size, which for a window whose web views
// ask for nothing is 200 x 200: the notification window must shrink to a
// single card, so its size is held by equal minimum and maximum instead.
void hold_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void place(GtkOverlay* overlay, ViewRec& v) {
  gtk_overlay_add_overlay(overlay, GTK_WIDGET(v.view));
  if (!v.bounds) gtk_overlay_reorder_overlay(overlay, GTK_WIDGET(v.view), 0);
}

Result<> create_window(Impl& impl, const WindowSpec& spec) {
  if (spec.label.empty()) return fail("a window needs a label");
  if (impl.windows.count(spec.label)) return fail(fmt::format("a window with label `{}` already exists", spec.label));
  auto rec = std::make_unique<WindowRec>();
  rec->label = spec.label;
  rec->title = spec.title;
  rec->always_on_top = spec.always_on_top;

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(widget);
  rec->window = window;
  g_object_set_data(G_OBJECT(widget), "vimble-shell", &impl);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, std::max(1, spec.inner_size.width), std::max(1, spec.inner_size.height));
  rec->fixed_size = !spec.resizable;
  if (rec->fixed_size) {
    hold_size(window, std::max(1, spec.inner_size.width), std::max(1, spec.inner_size.height));
  } else if (spec.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = spec.min_inner_size->width;
    hints.min_height = spec.min_inner_size->height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, spec.decorations);
  gtk_window_set_keep_above(window, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, spec.skip_taskbar);
  gtk_window_set_focus_on_map(window, spec.focus);
  // A window that must never become the active one (the notification
  // cards) refuses the focus also when clicked.
  gtk_window_set_accept_focus(window, spec.focusable);
  // A notification window is placed by the program itself; the type tells
  // window managers not to place it, decorate it or hand it the focus.
  if (spec.notification) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  if (spec.dark) {
    // GTK 3 has one theme variant per process; the program's windows are
    // all dark, so asking once is enough.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  if (spec.background) {
    const auto& c = *spec.background;
    if (c[3] < 255) {
      // See-through corners need a visual with alpha (a compositing desktop).
      GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget));
      if (rgba) gtk_widget_set_visual(widget, rgba);
      gtk_widget_set_app_paintable(widget, TRUE);
    }
    std::string css = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", c[0], c[1], c[2], c[3] / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    g_object_set_data_full(G_OBJECT(widget), "vimble-background",
                           new GdkRGBA{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0},
                           [](gpointer p) { delete static_cast<GdkRGBA*>(p); });
  }
  if (spec.position) {
    int s = scale_of(window);
    gtk_window_move(window, spec.position->x / s, spec.position->y / s);
  }

  GtkWidget* overlay = gtk_overlay_new();
  rec->overlay = GTK_OVERLAY(overlay);
  gtk_container_add(GTK_CONTAINER(overlay), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_container_add(GTK_CONTAINER(widget), overlay);
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(on_child_position), &impl);
  gtk_widget_show_all(overlay);

  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), &impl);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), &impl);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), &impl);
  g_signal_connect(widget, "notify::is-active", G_CALLBACK(on_active), &impl);

  rec->position = position_of(window);
  rec->size = size_of(window);
  WindowRec& stored = *rec;
  impl.windows[spec.label] = std::move(rec);
  if (spec.visible) show(stored.window, spec.focus);
  return {};
}

// --- the program's own scheme -----------------------------------------------------

void respond(WebKitURISchemeRequest* request, guint status, const char* reason, const std::string& type,
             const std::string& body) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(body.size()));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", config::get().csp.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_own_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  // Only the program's own pages may load from the own scheme.
  WebKitWebView* web = webkit_uri_scheme_request_get_web_view(request);
  ViewRec* v = web ? impl->view_of(web) : nullptr;
  if (!v || !v->own) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not a page of the program");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string origin = std::string(kOwnOrigin) + "/";
  std::optional<Page> page;
  if (uri.compare(0, origin.size(), origin) == 0) {
    std::string path = uri.substr(origin.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty()) path = "index.html";
    page = find_page(path);
  }
  if (!page) {
    respond(request, 404, "Not Found", "text/plain; charset=utf-8", "Not found");
    return;
  }
  respond(request, 200, "OK", page->content_type, page->body);
}

// --- the page bridge --------------------------------------------------------------

// Hands a reply text to the page (main thread). The engine reads a reply
// value in the script context that page messages arrive in, which is the
// context of the message being answered; the value is made there. A value
// of any other context lives in another script engine instance: the engine
// would read it under the wrong heap, and each engine's collector then frees
// cells the other still holds, which ends the process after some hundreds
// of kilobytes of replies.
void deliver(Impl* impl, WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  impl->stats.answered++;
  if (!impl->stats.first_answer_unix_ms) impl->stats.first_answer_unix_ms = unix_ms();
}

// The answer channel of one call from a page: the first answer counts, from
// any thread; the reply itself is handed over on the main thread.
class PageResponder final : public Responder {
 public:
  // `context`: the script context of the message being answered.
  PageResponder(Impl* impl, WebKitScriptMessageReply* reply, JSCContext* context)
      : impl_(impl), reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PageResponder() override {
    // A call whose handler dropped it unanswered still gets an answer, so
    // the page's promise does not hang.
    if (!answered_.exchange(true)) send(bridge::answer_text(false, json("The command ended without an answer")));
  }
  void resolve(json value) override {
    if (!answered_.exchange(true)) send(bridge::answer_text(true, value));
  }
  void reject(json value) override {
    if (!answered_.exchange(true)) send(bridge::answer_text(false, value));
  }

 private:
  void send(std::string text) {
    Impl* impl = impl_;
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    // The context is let go on the main thread too: its engine is not to be
    // touched from a worker.
    auto hand_over = [impl, reply, context, text = std::move(text)] {
      if (!impl->stopped) deliver(impl, reply, context, text);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (impl->on_main()) {
      hand_over();
    } else {
      impl->post(std::move(hand_over));
    }
  }
  Impl* impl_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

gboolean refuse_message(Impl* impl, WebKitScriptMessageReply* reply, JSCValue* message, const std::string& why) {
  impl->stats.refused++;
  deliver(impl, reply, jsc_value_get_context(message), bridge::answer_text(false, json(why)));
  return TRUE;
}

gboolean on_bridge_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  // The caller is known by the content manager the message came through:
  // each web view has its own, and only own pages' managers carry this
  // handler. A label sent by the script would prove nothing.
  ViewRec* v = impl->view_of_content(content);
  if (!v || !v->own) return refuse_message(impl, reply, value, "Not allowed");
  const char* uri = webkit_web_view_get_uri(v->view);
  if (!uri || !is_own_url(uri)) return refuse_message(impl, reply, value, "Not allowed");
  if (!jsc_value_is_string(value)) return refuse_message(impl, reply, value, "Malformed command message: not a text");
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  auto call = bridge::parse_call(text);
  if (!call) return refuse_message(impl, reply, value, call.error());

  auto responder = std::make_shared<PageResponder>(impl, reply, jsc_value_get_context(value));
  std::string command = call->command;
  Invocation invocation{call->command, std::move(call->args), v->window, v->label, responder};
  impl->stats.calls++;
  Shell::InvokeHandler handler = impl->invoke_handler;
  bool known = handler && handler(std::move(invocation));
  if (!known) responder->reject(json(bridge::not_found(command)));
  return TRUE;
}

void on_web_message(WebKitUserContentManager* content, WebKitJavascriptResult* result, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  ViewRec* v = impl->view_of_content(content);
  if (!v || v->own || !v->spec.on_message) return;
  char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  std::string text = raw ? raw : "";
  g_free(raw);
  if (text.size() > bridge::kMaxMessageBytes) return;
  auto handler = v->spec.on_message;
  handler(text);
}

// --- navigation ----------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView* web, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  ViewRec* v = impl->view_of(web);
  if (!v) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = raw ? raw : "";

  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The shell never opens a window for a page; the program decides.
    webkit_policy_decision_ignore(decision);
    if (auto handler = v->spec.on_new_window) handler(url);
    return TRUE;
  }
  // The program's pages never leave the own scheme, and no other page ever
  // enters it.
  bool allowed = v->own ? is_own_url(url) : !has_own_scheme(url);
  if (allowed && v->spec.on_navigation) {
    auto handler = v->spec.on_navigation;
    allowed = handler(url);
  }
  if (!allowed) {
    impl->stats.navigations_refused++;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView* web, WebKitNavigationAction* action, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  ViewRec* v = impl->view_of(web);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (v && v->spec.on_new_window) {
    auto handler = v->spec.on_new_window;
    handler(raw ? raw : "");
  }
  return nullptr;
}

void on_process_terminated(WebKitWebView* web, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  ViewRec* v = impl->view_of(web);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended";
  std::fprintf(stderr, "web view %s: page process %s\n", v ? v->label.c_str() : "?", why);
}

// The alerts and questions of the program's own pages show in a dialog of
// the program: its window's title and buttons in the language of the
// browser options, where the engine's own dialog would be titled with the
// page's address. The service's pages keep the engine's dialogs.
void on_script_dialog_destroyed(GtkWidget*, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
}

void on_script_dialog_response(GtkDialog* box, int response, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  }
  gtk_widget_destroy(GTK_WIDGET(box));  // answers the page
}

gboolean on_script_dialog(WebKitWebView* web, WebKitScriptDialog* dialog, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  ViewRec* v = impl->view_of(web);
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  if (!v || !v->own || (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)) return FALSE;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(web));
  GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  GtkWidget* box = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          GTK_BUTTONS_NONE, "%s", webkit_script_dialog_get_message(dialog));
  const char* title = parent ? gtk_window_get_title(parent) : nullptr;
  gtk_window_set_title(GTK_WINDOW(box), title && *title ? title : "Vimble");
  bool english = impl->language == "en";
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    gtk_dialog_add_button(GTK_DIALOG(box), english ? "Cancel" : "Peruuta", GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(box), "OK", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), dialog);
  g_signal_connect(box, "destroy", G_CALLBACK(on_script_dialog_destroyed), dialog);
  gtk_widget_show(box);
  return TRUE;
}

void add_user_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// --- script evaluation -------------------------------------------------------------

struct Evaluation {
  Impl* impl;
  WebKitWebView* view;  // held
  std::string script;
  std::function<void(Result<json>)> done;
};

Result<json> to_json(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value)) return json(nullptr);
  char* text = jsc_value_to_json(value, 0);
  if (!text) return json(nullptr);
  json parsed = json::parse(text, nullptr, false);
  g_free(text);
  if (parsed.is_discarded()) return fail("the script's value is not JSON");
  return parsed;
}

void finish(Evaluation* e, Result<json> result) {
  auto done = std::move(e->done);
  g_object_unref(e->view);
  delete e;
  if (done) done(std::move(result));
}

// The end of an evaluation, for either of WebKit's two ways to run a script.
using ScriptFinish = JSCValue* (*)(WebKitWebView*, GAsyncResult*, GError**);
template <ScriptFinish finish_script>
void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* e = static_cast<Evaluation*>(data);
  GError* error = nullptr;
  JSCValue* value = finish_script(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) {
    std::string message = error->message;
    g_error_free(error);
    return finish(e, fail(message));
  }
  Result<json> out = to_json(value);
  g_object_unref(value);
  finish(e, std::move(out));
}

// A script that is one expression is run as the value of an async function,
// so a promise it gives is awaited. A script of several statements is run as
// it is and gives its completion value. The probe parses the script as an
// expression without running any of it ("return" comes first).
void on_probed(GObject* source, GAsyncResult* result, gpointer data) {
  auto* e = static_cast<Evaluation*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  bool expression = error == nullptr;
  if (error) g_error_free(error);
  if (expression) {
    std::string body = "return (\n" + e->script + "\n);";
    webkit_web_view_call_async_javascript_function(e->view, body.c_str(), gssize(body.size()), nullptr, nullptr,
                                                   nullptr, nullptr,
                                                   on_script_done<webkit_web_view_call_async_javascript_function_finish>, e);
  } else {
    webkit_web_view_evaluate_javascript(e->view, e->script.c_str(), gssize(e->script.size()), nullptr, nullptr,
                                        nullptr, on_script_done<webkit_web_view_evaluate_javascript_finish>, e);
  }
}

std::vector<std::string> languages_for(const std::string& language) {
  if (language == "en") return {"en-US", "en"};
  if (language == "fi") return {"fi-FI", "fi", "en"};
  return {language};
}

std::string data_dir(const char* base, const std::string& id) {
  return std::string(base) + "/" + id + "/webview";
}

void make_web_context(Impl& impl) {
  const std::string& id = impl.app_id;
  std::string data = data_dir(g_get_user_data_dir(), id);
  std::string cache = data_dir(g_get_user_cache_dir(), id);
  g_mkdir_with_parents(data.c_str(), 0700);
  g_mkdir_with_parents(cache.c_str(), 0700);
  impl.data_manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                                      cache.c_str(), nullptr);
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(impl.data_manager);
  std::string cookie_file = data + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

  impl.context = webkit_web_context_new_with_website_data_manager(impl.data_manager);
  // The page processes run in the bubblewrap sandbox: they show the
  // service's pages, which carry third-party code.
  webkit_web_context_set_sandbox_enabled(impl.context, TRUE);
  // No favicon database: the program shows no site icons, and the engine's
  // default place for one is a folder of its own outside the program's.
  webkit_web_context_register_uri_scheme(impl.context, kOwnScheme, serve_own_scheme, &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
  // Secure: the pages get a secure context and their local storage. Display
  // isolated: no page of another scheme may show or load from it.
  webkit_security_manager_register_uri_scheme_as_secure(security, kOwnScheme);
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, kOwnScheme);
}

gint on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  // The first instance's own command line passes here too; main has it.
  if (!g_application_command_line_get_is_remote(line)) return 0;
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  impl->stats.second_instances.push_back(args);
  if (auto handler = impl->second_instance_handler) handler(std::move(args));
  return 0;
}

// The signals come through the main loop, so the handler may save and
// touch windows like any other event.
gboolean on_terminate(gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (!impl->self) return G_SOURCE_CONTINUE;
  if (impl->terminate_handler && !impl->exit_requested) {
    impl->terminate_handler();
  } else {
    impl->self->exit(0);
  }
  return G_SOURCE_CONTINUE;
}

std::string display_failure() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) return "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
  return fmt::format("cannot open display {}", x11 && *x11 ? x11 : wayland);
}

// Gives up the single-instance name at once, so a new process started right
// now does not hand its arguments to this one.
void release_instance_name(Impl& impl) {
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(impl.app));
  if (!bus) return;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName",
                                                g_variant_new("(s)", impl.app_id.c_str()), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

}  // namespace

// --- Impl ----------------------------------------------------------------------

WindowRec* Impl::window(const std::string& label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

WindowRec* Impl::window_of(GtkWidget* widget) {
  for (auto& [label, w] : windows) {
    if (GTK_WIDGET(w->window) == widget) return w.get();
  }
  return nullptr;
}

ViewRec* Impl::view(const std::string& label) {
  auto it = views.find(label);
  return it == views.end() ? nullptr : it->second.get();
}

ViewRec* Impl::view_of(WebKitWebView* web) {
  for (auto& [label, v] : views) {
    if (v->view == web) return v.get();
  }
  return nullptr;
}

ViewRec* Impl::view_of_content(WebKitUserContentManager* content) {
  for (auto& [label, v] : views) {
    if (v->content == content) return v.get();
  }
  return nullptr;
}

void Impl::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

void Impl::raise(const std::string& label, WindowEventKind kind) {
  if (tearing_down) return;
  if (auto handler = window_handler) handler(WindowEvent{label, kind});
}

bool Impl::raise_close_requested(const std::string& label) {
  if (tearing_down) return false;
  auto handler = window_handler;
  return handler && handler(WindowEvent{label, WindowEventKind::CloseRequested});
}

ViewRec::~ViewRec() {
  if (content) {
    g_signal_handlers_disconnect_matched(content, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, owner);
    g_object_unref(content);
  }
  if (view) {
    g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, owner);
    g_object_unref(view);
  }
}

void Impl::eval(const std::string& label, const std::string& script, std::function<void(Result<json>)> done) {
  ViewRec* v = view(label);
  if (!v) {
    if (done) done(fail(not_view(label)));
    return;
  }
  auto* e = new Evaluation{this, WEBKIT_WEB_VIEW(g_object_ref(v->view)), script, std::move(done)};
  std::string probe = "return 0;\n(\n" + script + "\n);";
  webkit_web_view_call_async_javascript_function(v->view, probe.c_str(), gssize(probe.size()), nullptr, nullptr,
                                                 nullptr, nullptr, on_probed, e);
}

Result<> Impl::create_webview(const std::string& window_label, const WebViewSpec& spec) {
  WindowRec* w = window(window_label);
  if (!w) return fail(not_window(window_label));
  if (spec.label.empty()) return fail("a web view needs a label");
  if (views.count(spec.label)) return fail(fmt::format("a webview with label `{}` already exists", spec.label));
  bool own = is_own_url(spec.url);
  if (!own && has_own_scheme(spec.url)) return fail(fmt::format("not a page of the program: {}", spec.url));

  auto rec = std::make_unique<ViewRec>();
  rec->owner = this;
  rec->label = spec.label;
  rec->window = window_label;
  rec->own = own;
  rec->bounds = spec.bounds;
  rec->muted = spec.muted;
  rec->spec = spec;

  // Each view has its own content manager: it carries the view's scripts and
  // message handlers, and it tells which view a message came from.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (own) {
    add_user_script(content, bridge::page_script());
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "vimble", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::vimble", G_CALLBACK(on_bridge_message), this);
  } else {
    webkit_user_content_manager_register_script_message_handler(content, "webmsg");
    g_signal_connect(content, "script-message-received::webmsg", G_CALLBACK(on_web_message), this);
  }
  for (const std::string& script : spec.init_scripts) add_user_script(content, script);

  WebKitSettings* settings = webkit_settings_new_with_settings("media-playback-requires-user-gesture", FALSE,
                                                               "javascript-can-open-windows-automatically", FALSE,
                                                               "enable-developer-extras", FALSE, nullptr);
  if (!hardware_acceleration) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, "website-policies", policies, nullptr));
  g_object_unref(settings);
  g_object_unref(policies);
  g_object_ref_sink(widget);  // the record keeps its own reference
  rec->view = WEBKIT_WEB_VIEW(widget);
  rec->content = content;

  GdkRGBA* background = static_cast<GdkRGBA*>(g_object_get_data(G_OBJECT(w->window), "vimble-background"));
  if (spec.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(rec->view, &clear);
  } else if (background) {
    webkit_web_view_set_background_color(rec->view, background);
  }
  if (spec.muted) webkit_web_view_set_is_muted(rec->view, TRUE);
  g_signal_connect(widget, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(widget, "create", G_CALLBACK(on_create), this);
  g_signal_connect(widget, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
  g_signal_connect(widget, "script-dialog", G_CALLBACK(on_script_dialog), this);

  ViewRec& stored = *rec;
  views[spec.label] = std::move(rec);
  place(w->overlay, stored);
  gtk_widget_show(widget);
  webkit_web_view_load_uri(stored.view, spec.url.c_str());
  return {};
}

void Impl::emit(const std::string* target, const std::string& event, const json& payload) {
  std::string script = bridge::dispatch_script(event, payload);
  for (auto& [label, v] : views) {
    if (!v->own || (target && v->window != *target)) continue;
    const char* uri = webkit_web_view_get_uri(v->view);
    if (!uri || !is_own_url(uri)) continue;
    webkit_web_view_evaluate_javascript(v->view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

// --- GtkShell --------------------------------------------------------------------

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

GtkShell::~GtkShell() {
  Impl* impl = impl_.release();
  // The state stays allocated until the process ends: answers from worker
  // threads and late toolkit callbacks may still refer to it.
  impl->stopped = true;
  impl->self = nullptr;
  if (!impl->on_main()) return;
  impl->tearing_down = true;
  std::vector<GtkWidget*> windows;
  for (auto& [label, w] : impl->windows) windows.push_back(GTK_WIDGET(w->window));
  for (GtkWidget* w : windows) gtk_widget_destroy(w);
}

Result<std::unique_ptr<GtkShell>> GtkShell::start(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // X11 first, where an X server answers (XWayland on a Wayland desktop):
  // GTK 3 on Wayland ignores the placement and keep-above of windows, which
  // the notification cards and the restored main window need. Without one,
  // the other backends in GTK's order; a GDK_BACKEND set by the user still
  // chooses among them.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr)) return fail(display_failure());

  const config::AppConfig& cfg = config::get();
  auto impl = std::make_unique<Impl>();
  impl->main_thread = std::this_thread::get_id();
  impl->args = args;
  impl->app_id = cfg.identifier;
  static bool named = false;  // GLib takes the names once per process
  if (!named) {
    g_set_prgname(cfg.product_name.c_str());
    g_set_application_name(cfg.product_name.c_str());
    named = true;
  }

  auto make_app = [&](GApplicationFlags extra) {
    impl->app = gtk_application_new(impl->app_id.c_str(), GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | extra));
    g_signal_connect(impl->app, "command-line", G_CALLBACK(on_command_line), impl.get());
  };
  make_app(G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(impl->app), nullptr, &error)) {
    // The bus refused us; run alone rather than not at all.
    std::fprintf(stderr, "single instance unavailable: %s\n", error ? error->message : "unknown");
    if (error) g_error_free(error);
    g_object_unref(impl->app);
    make_app(G_APPLICATION_NON_UNIQUE);
    if (!g_application_register(G_APPLICATION(impl->app), nullptr, nullptr)) return fail("cannot start the application");
  }

  if (g_application_get_is_remote(G_APPLICATION(impl->app))) {
    // Another instance runs: it takes our arguments and we end.
    int status = g_application_run(G_APPLICATION(impl->app), argc, argv);
    g_object_unref(impl->app);
    if (status != 0) return fail(fmt::format("the running instance did not take the arguments ({})", status));
    return std::unique_ptr<GtkShell>();
  }
  if (!g_application_get_dbus_connection(G_APPLICATION(impl->app))) {
    // The session bus named in the environment cannot be reached. The page
    // processes' sandbox would try to pass it through and fail; nothing of
    // the program needs it, so it is forgotten.
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // The program lives on without any window (in the tray), so the
  // application is held until exit().
  g_application_hold(G_APPLICATION(impl->app));
  make_web_context(*impl);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_terminate, impl.get());

  std::unique_ptr<GtkShell> shell(new GtkShell(std::move(impl)));
  start_automation(*shell->impl_);
  return shell;
}

int GtkShell::run() {
  Impl& impl = *impl_;
  if (!impl.exit_requested) {
    std::vector<char*> argv;
    for (std::string& a : impl.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    impl.running = true;
    g_application_run(G_APPLICATION(impl.app), int(impl.args.size()), argv.data());
    impl.running = false;
  }
  impl.stopped = true;
  if (impl.restart_requested) {
    release_instance_name(impl);
    std::fflush(nullptr);
    std::vector<std::string>& args = impl.restart_args;
    if (args.empty()) args.push_back(impl.args.empty() ? std::string("vimble") : impl.args.front());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
    return 1;
  }
  return impl.exit_code;
}

void GtkShell::post(std::function<void()> fn) { impl_->post(std::move(fn)); }

bool GtkShell::on_main_thread() const { return impl_->on_main(); }

void GtkShell::exit(int code) {
  if (!on_main_thread()) {
    post([this, code] { exit(code); });
    return;
  }
  Impl& impl = *impl_;
  if (impl.exit_requested) return;
  impl.exit_requested = true;
  impl.exit_code = code;
  if (impl.running) {
    g_application_release(G_APPLICATION(impl.app));
    g_application_quit(G_APPLICATION(impl.app));
  }
}

void GtkShell::restart(std::vector<std::string> args) {
  if (!on_main_thread()) {
    post([this, args = std::move(args)]() mutable { restart(std::move(args)); });
    return;
  }
  impl_->restart_requested = true;
  impl_->restart_args = std::move(args);
  exit(0);
}

void GtkShell::set_invoke_handler(InvokeHandler handler) {
  if (!on_main_thread()) {
    post([this, handler = std::move(handler)]() mutable { impl_->invoke_handler = std::move(handler); });
    return;
  }
  impl_->invoke_handler = std::move(handler);
}

void GtkShell::set_terminate_handler(TerminateHandler handler) {
  if (!on_main_thread()) {
    post([this, handler = std::move(handler)]() mutable { impl_->terminate_handler = std::move(handler); });
    return;
  }
  impl_->terminate_handler = std::move(handler);
}

void GtkShell::set_window_event_handler(WindowEventHandler handler) {
  if (!on_main_thread()) {
    post([this, handler = std::move(handler)]() mutable { impl_->window_handler = std::move(handler); });
    return;
  }
  impl_->window_handler = std::move(handler);
}

void GtkShell::set_second_instance_handler(SecondInstanceHandler handler) {
  if (!on_main_thread()) {
    post([this, handler = std::move(handler)]() mutable { impl_->second_instance_handler = std::move(handler); });
    return;
  }
  impl_->second_instance_handler = std::move(handler);
}

// --- windows -----------------------------------------------------------------------

Result<> GtkShell::create_window(const WindowSpec& spec) {
  // Waits even off the main thread: the caller learns whether it worked.
  return ask<Result<>>(*impl_, stopped_error(), [this, spec] { return shell::create_window(*impl_, spec); });
}

bool GtkShell::has_window(const std::string& label) {
  return ask<bool>(*impl_, false, [this, label] { return impl_->window(label) != nullptr; });
}

// A window operation: the window is looked up on the main thread.
#define WINDOW_ACT(label, body)                                  \
  act(*impl_, [this, label]() -> Result<> {                      \
    WindowRec* w = impl_->window(label);                         \
    if (!w) return fail(not_window(label));                      \
    body;                                                        \
    return {};                                                   \
  })

Posted GtkShell::show_window(const std::string& label, bool activate) {
  return act(*impl_, [this, label, activate]() -> Result<> {
    WindowRec* w = impl_->window(label);
    if (!w) return fail(not_window(label));
    show(w->window, activate);
    return {};
  });
}

Posted GtkShell::hide_window(const std::string& label) { return WINDOW_ACT(label, gtk_widget_hide(GTK_WIDGET(w->window))); }

Posted GtkShell::focus_window(const std::string& label) { return WINDOW_ACT(label, present(w->window)); }

Posted GtkShell::close_window(const std::string& label) {
  // A close by the program is not a close request: the window just goes.
  return WINDOW_ACT(label, gtk_widget_destroy(GTK_WIDGET(w->window)));
}

Posted GtkShell::set_title(const std::string& label, const std::string& title) {
  return act(*impl_, [this, label, title]() -> Result<> {
    WindowRec* w = impl_->window(label);
    if (!w) return fail(not_window(label));
    w->title = title;
    gtk_window_set_title(w->window, title.c_str());
    return {};
  });
}

Posted GtkShell::set_always_on_top(const std::string& label, bool on) {
  return act(*impl_, [this, label, on]() -> Result<> {
    WindowRec* w = impl_->window(label);
    if (!w) return fail(not_window(label));
    w->always_on_top = on;
    gtk_window_set_keep_above(w->window, on);
    return {};
  });
}

Posted GtkShell::set_minimized(const std::string& label, bool minimized) {
  return act(*impl_, [this, label, minimized]() -> Result<> {
    WindowRec* w = impl_->window(label);
    if (!w) return fail(not_window(label));
    if (minimized) {
      gtk_window_iconify(w->window);
    } else {
      gtk_window_deiconify(w->window);
    }
    return {};
  });
}

Posted GtkShell::set_maximized(const std::string& label, bool maximized) {
  return act(*impl_, [this, label, maximized]() -> Result<> {
    WindowRec* w = impl_->window(label);
    if (!w) return fail(not_window(label));
    if (maximized) {
      gtk_window_maximize(w->window);
    } else {
      gtk_window_unmaximize(w->window);
    }
    return {};
  });
}

// A question about one window, answered on the main thread.
template <class T, class F>
Result<T> ask_window(GtkShell::Impl& impl, const std::string& label, F fn) {
  return ask<Result<T>>(impl, fail("the shell has stopped"), [&impl, label, fn]() -> Result<T> {
    WindowRec* w = impl.window(label);
    if (!w) return fail(not_window(label));
    return fn(*w);
  });
}

Result<bool> GtkShell::is_minimized(const std::string& label) {
  return ask_window<bool>(*impl_, label, [](WindowRec& w) { return is_iconified(w.window); });
}

Result<bool> GtkShell::is_maximized(const std::string& label) {
  return ask_window<bool>(*impl_, label, [](WindowRec& w) { return bool(gtk_window_is_maximized(w.window)); });
}

Result<bool> GtkShell::is_visible(const std::string& label) {
  return ask_window<bool>(*impl_, label, [](WindowRec& w) { return bool(gtk_widget_get_visible(GTK_WIDGET(w.window))); });
}

Result<bool> GtkShell::is_focused(const std::string& label) {
  return ask_window<bool>(*impl_, label, [](WindowRec& w) { return bool(gtk_window_is_active(w.window)); });
}

Result<Point> GtkShell::outer_position(const std::string& label) {
  return ask_window<Point>(*impl_, label, [](WindowRec& w) { return position_of(w.window); });
}

Result<Size> GtkShell::inner_size(const std::string& label) {
  return ask_window<Size>(*impl_, label, [](WindowRec& w) { return size_of(w.window); });
}

Result<double> GtkShell::scale_factor(const std::string& label) {
  return ask_window<double>(*impl_, label, [](WindowRec& w) { return double(scale_of(w.window)); });
}

Posted GtkShell::set_outer_position(const std::string& label, Point p) {
  return act(*impl_, [this, label, p]() -> Result<> {
    WindowRec* w = impl_->window(label);
    if (!w) return fail(not_window(label));
    int s = scale_of(w->window);
    gtk_window_move(w->window, p.x / s, p.y / s);
    return {};
  });
}

Posted GtkShell::set_inner_size(const std::string& label, Size size) {
  return act(*impl_, [this, label, size]() -> Result<> {
    WindowRec* w = impl_->window(label);
    if (!w) return fail(not_window(label));
    int s = scale_of(w->window);
    int width = std::max(1, size.width / s), height = std::max(1, size.height / s);
    if (w->fixed_size) hold_size(w->window, width, height);
    gtk_window_resize(w->window, width, height);
    return {};
  });
}

Result<std::vector<Monitor>> GtkShell::monitors() {
  using R = Result<std::vector<Monitor>>;
  return ask<R>(*impl_, fail("the shell has stopped"), []() -> R {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("no display");
    std::vector<Monitor> out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      out.push_back(to_monitor(gdk_display_get_monitor(display, i)));
    }
    return out;
  });
}

Result<Monitor> GtkShell::current_monitor(const std::string& label) {
  return ask_window<Monitor>(*impl_, label, [](WindowRec& w) -> Result<Monitor> {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
    GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!m) m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return fail("no monitor");
    return to_monitor(m);
  });
}

std::vector<std::string> GtkShell::window_labels() {
  return ask<std::vector<std::string>>(*impl_, {}, [this] {
    std::vector<std::string> out;
    for (auto& [label, w] : impl_->windows) out.push_back(label);
    return out;
  });
}

// --- web views -------------------------------------------------------------------

Result<> GtkShell::create_webview(const std::string& window, const WebViewSpec& spec) {
  return ask<Result<>>(*impl_, stopped_error(), [this, window, spec] { return impl_->create_webview(window, spec); });
}

bool GtkShell::has_webview(const std::string& label) {
  return ask<bool>(*impl_, false, [this, label] { return impl_->view(label) != nullptr; });
}

Posted GtkShell::set_webview_bounds(const std::string& label, ViewBounds b) {
  return act(*impl_, [this, label, b]() -> Result<> {
    ViewRec* v = impl_->view(label);
    if (!v) return fail(not_view(label));
    v->bounds = b;
    gtk_widget_queue_resize(GTK_WIDGET(v->view));
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(v->view))) gtk_widget_queue_allocate(parent);
    return {};
  });
}

Posted GtkShell::show_webview(const std::string& label, bool shown) {
  return act(*impl_, [this, label, shown]() -> Result<> {
    ViewRec* v = impl_->view(label);
    if (!v) return fail(not_view(label));
    v->shown = shown;
    gtk_widget_set_visible(GTK_WIDGET(v->view), shown);
    return {};
  });
}

Posted GtkShell::navigate(const std::string& label, const std::string& url) {
  return act(*impl_, [this, label, url]() -> Result<> {
    ViewRec* v = impl_->view(label);
    if (!v) return fail(not_view(label));
    if (v->own != is_own_url(url) || (!v->own && has_own_scheme(url))) {
      return fail(fmt::format("web view {} may not show {}", label, url));
    }
    webkit_web_view_load_uri(v->view, url.c_str());
    return {};
  });
}

Result<std::string> GtkShell::webview_url(const std::string& label) {
  using R = Result<std::string>;
  return ask<R>(*impl_, fail("the shell has stopped"), [this, label]() -> R {
    ViewRec* v = impl_->view(label);
    if (!v) return fail(not_view(label));
    const char* uri = webkit_web_view_get_uri(v->view);
    return std::string(uri ? uri : "");
  });
}

void GtkShell::eval(const std::string& label, const std::string& script, std::function<void(Result<json>)> done) {
  if (on_main_thread()) return impl_->eval(label, script, std::move(done));
  post([this, label, script, done = std::move(done)]() mutable { impl_->eval(label, script, std::move(done)); });
}

Posted GtkShell::set_muted(const std::string& label, bool muted) {
  return act(*impl_, [this, label, muted]() -> Result<> {
    ViewRec* v = impl_->view(label);
    if (!v) return fail(not_view(label));
    v->muted = muted;
    webkit_web_view_set_is_muted(v->view, muted);
    return {};
  });
}

Posted GtkShell::set_memory_level(const std::string& label, MemoryLevel level) {
  // WebKitGTK has no memory target per web view; the level is kept so it can
  // be read back, and the engine manages memory by itself.
  return act(*impl_, [this, label, level]() -> Result<> {
    ViewRec* v = impl_->view(label);
    if (!v) return fail(not_view(label));
    v->memory = level;
    return {};
  });
}

Result<> GtkShell::reparent_webview(const std::string& label, const std::string& window) {
  return ask<Result<>>(*impl_, stopped_error(), [this, label, window]() -> Result<> {
    ViewRec* v = impl_->view(label);
    if (!v) return fail(not_view(label));
    WindowRec* to = impl_->window(window);
    if (!to) return fail(not_window(window));
    if (v->window == window) return {};
    GtkWidget* widget = GTK_WIDGET(v->view);
    if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_container_remove(GTK_CONTAINER(parent), widget);
    v->window = window;
    place(to->overlay, *v);
    return {};
  });
}

Posted GtkShell::close_webview(const std::string& label) {
  return act(*impl_, [this, label]() -> Result<> {
    auto it = impl_->views.find(label);
    if (it == impl_->views.end()) return fail(not_view(label));
    std::unique_ptr<ViewRec> v = std::move(it->second);
    impl_->views.erase(it);
    gtk_widget_destroy(GTK_WIDGET(v->view));
    return {};
  });
}

std::vector<std::string> GtkShell::webview_labels() {
  return ask<std::vector<std::string>>(*impl_, {}, [this] {
    std::vector<std::string> out;
    for (auto& [label, v] : impl_->views) out.push_back(label);
    return out;
  });
}

// --- the shared browser profile ------------------------------------------------------

namespace {

struct CookieQuery {
  std::function<void(Result<std::vector<Cookie>>)> done;
};

void on_cookies(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CookieQuery> query(static_cast<CookieQuery*>(data));
  GError* error = nullptr;
  GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  if (error) {
    std::string message = error->message;
    g_error_free(error);
    if (query->done) query->done(fail(message));
    return;
  }
  std::vector<Cookie> out;
  for (GList* item = list; item; item = item->next) {
    auto* c = static_cast<SoupCookie*>(item->data);
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    out.push_back(Cookie{text(soup_cookie_get_name(c)), text(soup_cookie_get_value(c)), text(soup_cookie_get_domain(c)),
                         text(soup_cookie_get_path(c))});
    soup_cookie_free(c);
  }
  g_list_free(list);
  if (query->done) query->done(std::move(out));
}

struct Cleared {
  std::function<void()> done;
};

void on_cleared(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Cleared> cleared(static_cast<Cleared*>(data));
  webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
  if (cleared->done) cleared->done();
}

}  // namespace

void GtkShell::cookies(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) {
  auto run = [this, url, done = std::move(done)]() mutable {
    WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(impl_->data_manager);
    webkit_cookie_manager_get_cookies(manager, url.c_str(), nullptr, on_cookies, new CookieQuery{std::move(done)});
  };
  if (on_main_thread()) {
    run();
  } else {
    post(std::move(run));
  }
}

void GtkShell::delete_all_cookies(std::function<void()> done) {
  auto run = [this, done = std::move(done)]() mutable {
    webkit_website_data_manager_clear(impl_->data_manager, WEBKIT_WEBSITE_DATA_COOKIES, 0, nullptr, on_cleared,
                                      new Cleared{std::move(done)});
  };
  if (on_main_thread()) {
    run();
  } else {
    post(std::move(run));
  }
}

void GtkShell::set_browser_options(const std::string& language, bool hardware_acceleration) {
  auto run = [this, language, hardware_acceleration] {
    impl_->hardware_acceleration = hardware_acceleration;
    impl_->language = language;
    // Languages belong to the shared context: they reach every page's next
    // request.
    std::vector<std::string> languages = languages_for(language);
    std::vector<const char*> list;
    for (const std::string& l : languages) list.push_back(l.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(impl_->context, list.data());
  };
  if (on_main_thread()) {
    run();
  } else {
    post(std::move(run));
  }
}

std::optional<std::string> GtkShell::software_renderer() {
  using R = std::optional<std::string>;
  return ask<R>(*impl_, std::nullopt, []() -> R {
    static const R renderer = gl_renderer();
    if (renderer && is_software_renderer(*renderer)) return renderer;
    return std::nullopt;
  });
}

// --- events ------------------------------------------------------------------------

void GtkShell::emit(const std::string& event, const json& payload) {
  if (on_main_thread()) return impl_->emit(nullptr, event, payload);
  post([this, event, payload] { impl_->emit(nullptr, event, payload); });
}

void GtkShell::emit_to(const std::string& window, const std::string& event, const json& payload) {
  if (on_main_thread()) return impl_->emit(&window, event, payload);
  post([this, window, event, payload] { impl_->emit(&window, event, payload); });
}

}  // namespace shell
