// The backend's web views: making them, their place in a window, where
// their pages may go, and scripts run in them.
#include "shell/gtk/gtk_shell_impl.h"

#include <fmt/format.h>

#include <algorithm>

#include "log/log.h"
#include "shell/page_bridge.h"

namespace shell {

using Impl = GtkShell::Impl;

namespace {

// --- navigation ----------------------------------------------------------------

void refuse(Impl* impl, WebKitPolicyDecision* decision) {
  impl->stats.navigations_refused++;
  webkit_policy_decision_ignore(decision);
}

// The action does not say which frame navigates, and a redirect only shows
// where it ends at the response: the main frame's response is where the
// address the view will show is known, so it is asked again there.
gboolean on_response(Impl* impl, ViewRec& v, WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  const char* raw = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
  std::string url = raw ? raw : "";
  bool allowed = v.own ? is_own_url(url) : !has_own_scheme(url);
  if (allowed && v.spec.on_navigation) {
    auto handler = v.spec.on_navigation;
    allowed = handler(Navigation{url, Navigation::Stage::MainFrameResponse, false});
  }
  if (allowed) return FALSE;
  refuse(impl, decision);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView* web, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  ViewRec* v = impl->view_of(web);
  if (!v) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return on_response(impl, *v, decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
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
    allowed = handler(
        Navigation{url, Navigation::Stage::Action, webkit_navigation_action_is_user_gesture(action) != FALSE});
  }
  if (!allowed) {
    refuse(impl, decision);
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
  if (!v) return;
  end_fullscreen(impl, *v);
  // The view's own handler decides, and says so in the log.
  if (auto handler = v->spec.on_process_ended) return handler();
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended";
  vlog::warn(fmt::format("web view {}: its page process {}", v->label, why));
}

// --- what pages may not do by themselves ---------------------------------------------

// A page's element goes fullscreen (a player's button): the engine makes the
// view's window fullscreen, and the view is made to cover that window above
// its other views, so the element fills the screen instead of staying in
// its box beside the main page. Views without the flag never get here: the
// engine refuses their requests.
gboolean on_enter_fullscreen(WebKitWebView* web, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  ViewRec* v = impl->view_of(web);
  if (!v || !v->spec.fullscreen) return TRUE;
  cover_window(impl, *v, true);
  return FALSE;
}

gboolean on_leave_fullscreen(WebKitWebView* web, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (ViewRec* v = impl->view_of(web)) cover_window(impl, *v, false);
  return FALSE;
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

// A press the windowing system delivers to the view is the user's own; one
// another program sent as a synthetic event is not.
gboolean on_user_press(GtkWidget* widget, GdkEvent* event, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  if (event->any.send_event) return FALSE;
  if (ViewRec* v = impl->view_of(WEBKIT_WEB_VIEW(widget))) {
    impl->self->note_user_input(v->label, std::chrono::steady_clock::now());
  }
  return FALSE;
}

// At document start, in the top frame only; in `world` (empty: the page's own).
void add_user_script(WebKitUserContentManager* content, const std::string& source, const std::string& world = {}) {
  WebKitUserScript* script = world.empty()
                                 ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
                                 : webkit_user_script_new_for_world(
                                       source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Every script a view's documents start with: the bridge in our own pages,
// the script runner in service pages, then the view's own.
void add_view_scripts(WebKitUserContentManager* content, bool own, const WebViewSpec& spec) {
  if (own) {
    add_user_script(content, bridge::page_script());
  } else {
    add_script_runner(content);
  }
  for (const std::string& script : spec.init_scripts) add_user_script(content, script);
  if (!spec.world.empty()) {
    for (const std::string& script : spec.world_scripts) add_user_script(content, script, spec.world);
  }
}

// --- script evaluation -------------------------------------------------------------

struct Evaluation {
  Impl* impl;
  WebKitWebView* view;  // held
  std::string script;
  std::string world;  // empty: the page's own world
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

const char* world_of_name(const std::string& world) { return world.empty() ? nullptr : world.c_str(); }
const char* world_of(const Evaluation* e) { return world_of_name(e->world); }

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
    webkit_web_view_call_async_javascript_function(
        e->view, body.c_str(), gssize(body.size()), nullptr, world_of(e), nullptr, nullptr,
        on_script_done<webkit_web_view_call_async_javascript_function_finish>, e);
  } else {
    webkit_web_view_evaluate_javascript(e->view, e->script.c_str(), gssize(e->script.size()), world_of(e), nullptr,
                                        nullptr, on_script_done<webkit_web_view_evaluate_javascript_finish>, e);
  }
}

}  // namespace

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

ViewRec::~ViewRec() {
  end_script_runner(*this);
  if (content) {
    g_signal_handlers_disconnect_matched(content, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, owner);
    g_object_unref(content);
  }
  if (view) {
    g_signal_handlers_disconnect_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, owner);
    g_object_unref(view);
  }
}

void Impl::eval(const std::string& label, const std::string& world, const std::string& script,
                std::function<void(Result<json>)> done) {
  ViewRec* v = view(label);
  if (!v) {
    if (done) done(fail(not_view(label)));
    return;
  }
  if (!v->own && !world.empty()) return run_in_page(*v, script, std::move(done));
  if (!done) {
    // Nobody reads the value, so none is asked for.
    webkit_web_view_evaluate_javascript(v->view, script.c_str(), gssize(script.size()), world_of_name(world), nullptr,
                                        nullptr, nullptr, nullptr);
    return;
  }
  auto* e = new Evaluation{this, WEBKIT_WEB_VIEW(g_object_ref(v->view)), script, world, std::move(done)};
  std::string probe = "return 0;\n(\n" + script + "\n);";
  webkit_web_view_call_async_javascript_function(v->view, probe.c_str(), gssize(probe.size()), nullptr, world_of(e),
                                                 nullptr, nullptr, on_probed, e);
}

Result<> Impl::create_webview(const std::string& window_label, const WebViewSpec& spec) {
  WindowRec* w = window(window_label);
  if (!w) return fail(not_window(window_label));
  if (spec.label.empty()) return fail("a web view needs a label");
  if (views.count(spec.label)) return fail(fmt::format("a webview with label `{}` already exists", spec.label));
  bool own = is_own_url(spec.url);
  if (!own && has_own_scheme(spec.url)) return fail(fmt::format("not a page of the program: {}", spec.url));
  // Scripts meant for a private world never run in the page's own.
  if (spec.world.empty() && !spec.world_scripts.empty()) return fail("world scripts need a world");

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
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "vimble", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::vimble", G_CALLBACK(on_bridge_message), this);
  } else if (!spec.world.empty()) {
    // Every frame of a page sees a handler of its world, and a message does
    // not say which frame sent it: in a private world that only the view's
    // own top-frame scripts enter, the page and its iframes cannot post.
    webkit_user_content_manager_register_script_message_handler_in_world(content, "webmsg", spec.world.c_str());
    g_signal_connect(content, "script-message-received::webmsg", G_CALLBACK(on_web_message), this);
  } else if (spec.on_message) {
    // Only where someone listens: every message is turned into a value on
    // the main thread before the handler sees it, whatever its size.
    webkit_user_content_manager_register_script_message_handler(content, "webmsg");
    g_signal_connect(content, "script-message-received::webmsg", G_CALLBACK(on_web_message), this);
  }
  if (!own) listen_to_script_runner(content, this);
  add_view_scripts(content, own, spec);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "media-playback-requires-user-gesture", FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-developer-extras", FALSE, "enable-fullscreen", spec.fullscreen ? TRUE : FALSE, nullptr);
  if (!hardware_acceleration) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW,
                                                                              nullptr);
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, "website-policies", policies, nullptr));
  g_object_unref(settings);
  g_object_unref(policies);
  g_object_ref_sink(widget);                        // the record keeps its own reference
  gtk_widget_set_name(widget, spec.label.c_str());  // tells the views apart in the widget tree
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
  g_signal_connect(widget, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), this);
  g_signal_connect(widget, "leave-fullscreen", G_CALLBACK(on_leave_fullscreen), this);
  g_signal_connect(widget, "print", G_CALLBACK(on_print), this);
  g_signal_connect(widget, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(widget, "create", G_CALLBACK(on_create), this);
  g_signal_connect(widget, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
  g_signal_connect(widget, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(on_user_press), this);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(on_user_press), this);

  ViewRec& stored = *rec;
  views[spec.label] = std::move(rec);
  place(w->overlay, stored);
  gtk_widget_show(widget);
  webkit_web_view_load_uri(stored.view, spec.url.c_str());
  // A service page in the window: its own pages hear every event again.
  release_held(window_label);
  return {};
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
    GtkWidget* widget = GTK_WIDGET(v->view);
    gtk_widget_queue_resize(widget);
    GtkWidget* parent = gtk_widget_get_parent(widget);
    if (parent) gtk_widget_queue_allocate(parent);
    // A view placed wholly beyond its window's edge gives up the keyboard
    // focus, as a hidden one does: keys must not reach a page out of sight.
    GtkAllocation area;
    if (parent && gtk_widget_is_focus(widget)) {
      gtk_widget_get_allocation(parent, &area);
      if (beyond_edge(b, area.width, area.height)) {
        if (GtkWidget* top = gtk_widget_get_toplevel(widget); GTK_IS_WINDOW(top)) {
          gtk_window_set_focus(GTK_WINDOW(top), nullptr);
        }
      }
    }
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

Posted GtkShell::set_init_scripts(const std::string& label, const std::vector<std::string>& scripts) {
  return act(*impl_, [this, label, scripts]() -> Result<> {
    ViewRec* v = impl_->view(label);
    if (!v) return fail(not_view(label));
    // The engine reads the scripts when a document starts: the one showing
    // keeps what it ran, the next one gets these.
    v->spec.init_scripts = scripts;
    webkit_user_content_manager_remove_all_scripts(v->content);
    add_view_scripts(v->content, v->own, v->spec);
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
  eval_in_world(label, "", script, std::move(done));
}

void GtkShell::eval_in_world(const std::string& label, const std::string& world, const std::string& script,
                             std::function<void(Result<json>)> done) {
  if (on_main_thread()) return impl_->eval(label, world, script, std::move(done));
  post([this, label, world, script, done = std::move(done)]() mutable {
    impl_->eval(label, world, script, std::move(done));
  });
}

Posted GtkShell::raise_webview(const std::string& label) {
  return act(*impl_, [this, label]() -> Result<> {
    ViewRec* v = impl_->view(label);
    if (!v) return fail(not_view(label));
    GtkWidget* widget = GTK_WIDGET(v->view);
    if (GtkWidget* parent = gtk_widget_get_parent(widget); parent && GTK_IS_OVERLAY(parent)) {
      gtk_overlay_reorder_overlay(GTK_OVERLAY(parent), widget, -1);
    }
    return {};
  });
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
    end_fullscreen(impl_.get(), *v);
    GtkWidget* widget = GTK_WIDGET(v->view);
    if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_container_remove(GTK_CONTAINER(parent), widget);
    v->window = window;
    place(to->overlay, *v);
    impl_->release_held(window);
    return {};
  });
}

Posted GtkShell::close_webview(const std::string& label) {
  return act(*impl_, [this, label]() -> Result<> {
    auto it = impl_->views.find(label);
    if (it == impl_->views.end()) return fail(not_view(label));
    std::unique_ptr<ViewRec> v = std::move(it->second);
    impl_->views.erase(it);
    end_fullscreen(impl_.get(), *v);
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

}  // namespace shell
