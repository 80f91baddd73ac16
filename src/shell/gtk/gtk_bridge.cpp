// The program's own scheme, which serves the embedded pages, and the page
// bridge: calls from the program's pages, their answers, and events to them.
#include "shell/gtk/gtk_shell_impl.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "shell/embedded.h"
#include "shell/page_bridge.h"

namespace shell {

using Impl = GtkShell::Impl;

namespace {

int64_t unix_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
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

}  // namespace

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

namespace {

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

// The whole text of a page's string value, or none when it holds a NUL: the
// engine's C string would end there, and what a message means must not
// change with where a page puts one.
std::optional<std::string> page_text(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (!bytes) return std::string();
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data ? data : "", data ? size : 0);
  g_bytes_unref(bytes);
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

gboolean refuse_message(Impl* impl, WebKitScriptMessageReply* reply, JSCValue* message, const std::string& why) {
  impl->stats.refused++;
  deliver(impl, reply, jsc_value_get_context(message), bridge::answer_text(false, json(why)));
  return TRUE;
}

}  // namespace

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
  auto text = page_text(value);
  if (!text) return refuse_message(impl, reply, value, "Malformed command message: a NUL character");
  auto call = bridge::parse_call(*text);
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
  std::optional<std::string> text;
  if (jsc_value_is_string(value)) {
    text = page_text(value);  // none: a NUL inside, and the message is dropped whole
  } else {
    char* raw = jsc_value_to_json(value, 0);  // JSON writes a NUL as an escape
    text = raw ? raw : "";
    g_free(raw);
  }
  if (!text || text->size() > bridge::kMaxMessageBytes) return;
  const char* uri = webkit_web_view_get_uri(v->view);
  auto handler = v->spec.on_message;
  handler(*text, uri ? uri : "");
}

namespace {

// Runs the bridge's dispatch of an event in an own page, while it shows one.
void dispatch(ViewRec& v, const std::string& script) {
  const char* uri = webkit_web_view_get_uri(v.view);
  if (!uri || !is_own_url(uri)) return;
  webkit_web_view_evaluate_javascript(v.view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// What waited for the page goes first, so the page hears events in order.
void dispatch_held(ViewRec& v) {
  for (const auto& [event, payload] : v.held.take()) dispatch(v, bridge::dispatch_script(event, payload));
}

}  // namespace

void Impl::emit(const std::string* target, const std::string& event, const json& payload) {
  const bool may_wait = HeldEvents::may_wait(event);
  std::string script;  // made once, for the first page that hears it now
  for (auto& [label, v] : views) {
    if (!v->own || (target && v->window != *target)) continue;
    if (may_wait && unseen(v->window)) {
      v->held.hold(event, payload);
      continue;
    }
    dispatch_held(*v);
    if (script.empty()) script = bridge::dispatch_script(event, payload);
    dispatch(*v, script);
  }
}

void Impl::release_held(const std::string& window) {
  if (unseen(window)) return;
  for (auto& [label, v] : views) {
    if (v->window == window && !v->held.empty()) dispatch_held(*v);
  }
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
