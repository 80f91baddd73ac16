// The program's scripts in service pages. The engine's own call to run a
// script acts as if the user had just clicked in the page, so a page's
// click handler reached through one of our scripts could write the
// clipboard, go fullscreen or open a window. Instead, a runner in a private
// world of the top frame (script_runner.js) asks for work over a message
// channel of that world, and the answer to its request is the next script:
// a script that arrives that way runs as the page's timers do.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "shell/embedded.h"
#include "shell/gtk/gtk_shell_impl.h"

namespace shell {

using Impl = GtkShell::Impl;

namespace {

// The runner's world and message channel; the page's code reaches neither.
constexpr const char* kRunnerWorld = "vimble-scripts";
constexpr const char* kRunnerChannel = "vimbleRun";
// Scripts kept while a page has no runner yet (it is loading, or it never
// gets one): a view that never asks must not gather them without end.
constexpr size_t kMaxWaitingScripts = 256;
// Documents of a view whose runners are told to stop when they ask again.
// A left document's runner asks once more at most (after the job it had
// when it was left), so the last few are plenty even for a page that
// reloads itself without pause; an older one asking reads as a new
// document, which only costs the view the answers then awaited.
constexpr size_t kMaxRetiredDocuments = 16;
// The longest document token a runner sends (four 32-bit numbers).
constexpr size_t kMaxDocumentToken = 64;

const std::string& runner_script() {
  static const std::string text = [] {
    auto found = find_script("shell/gtk/script_runner.js");
    if (!found) Shell::fatal("missing page script shell/gtk/script_runner.js");
    std::string s = *found;
    auto put = [&s](std::string_view token, const std::string& value) {
      for (size_t at = s.find(token); at != std::string::npos; at = s.find(token, at + value.size())) {
        s.replace(at, token.size(), value);
      }
    };
    put("__VIMBLE_RUNNER__", kRunnerChannel);
    put("__VIMBLE_MAX_ANSWER__", std::to_string(kMaxScriptAnswerBytes));
    return s;
  }();
  return text;
}

JSCContext* reply_context() {
  static JSCContext* context = jsc_context_new();  // lives as long as the process
  return context;
}

// Ends the runner loop that sent `reply`: it asks again only after a job.
void answer_stop(WebKitScriptMessageReply* reply) {
  JSCValue* value = jsc_value_new_string(reply_context(), R"({"stop":true})");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
}

void hand_over(ViewRec& v, ScriptJob job) {
  WebKitScriptMessageReply* reply = v.runner_waiting;
  v.runner_waiting = nullptr;
  bool answer = static_cast<bool>(job.done);
  if (answer) v.runner_running.emplace(job.id, std::move(job.done));
  std::string text = json{{"id", job.id}, {"script", std::move(job.script)}, {"answer", answer}}.dump();
  JSCValue* value = jsc_value_new_string(reply_context(), text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(reply);
}

void fail_running(ViewRec& v, const std::string& why) {
  auto running = std::move(v.runner_running);
  v.runner_running.clear();
  for (auto& [id, done] : running) done(fail(why));
}

gboolean on_runner_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  ViewRec* v = impl->view_of_content(content);
  if (!v || v->own || !jsc_value_is_string(value)) return FALSE;
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  if (text.size() > kMaxScriptAnswerBytes + 4096) return FALSE;
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return FALSE;

  if (message.contains("done")) {
    const json& id = message["done"];
    auto it = id.is_number_unsigned() ? v->runner_running.find(id.get<uint64_t>()) : v->runner_running.end();
    if (it == v->runner_running.end()) return FALSE;
    auto done = std::move(it->second);
    v->runner_running.erase(it);
    const json& error = message.value("error", json());
    const json& answer = message.value("value", json());
    if (error.is_string()) {
      done(fail(error.get<std::string>()));
    } else if (answer.is_string()) {
      json parsed = json::parse(answer.get_ref<const std::string&>(), nullptr, false);
      done(parsed.is_discarded() ? Result<json>(fail("the script's value is not JSON")) : Result<json>(parsed));
    } else {
      done(json(nullptr));
    }
    return FALSE;  // answered with nothing
  }
  if (!message.value("wait", false)) return FALSE;
  const json& token = message.value("doc", json());
  if (!token.is_string() || token.get_ref<const std::string&>().empty() ||
      token.get_ref<const std::string&>().size() > kMaxDocumentToken) {
    return FALSE;
  }
  const std::string& doc = token.get_ref<const std::string&>();
  // The frame outlives its documents: the runner of one that was reloaded
  // or left may still ask, and it is told to stop, or it would take the
  // scripts meant for the page now shown.
  if (std::find(v->runner_retired.begin(), v->runner_retired.end(), doc) != v->runner_retired.end()) {
    answer_stop(webkit_script_message_reply_ref(reply));
    return TRUE;
  }
  if (doc != v->runner_doc) {
    // A new document: what ran in the old one will not answer, and its
    // runner's request, if one is held, is ended.
    if (!v->runner_doc.empty()) {
      v->runner_retired.push_back(std::move(v->runner_doc));
      if (v->runner_retired.size() > kMaxRetiredDocuments) v->runner_retired.pop_front();
    }
    v->runner_doc = doc;
    fail_running(*v, "the page changed");
  }
  // One request at a time per document; a second one (never sent by a sound
  // runner) ends the first.
  if (v->runner_waiting) answer_stop(std::exchange(v->runner_waiting, nullptr));
  v->runner_waiting = webkit_script_message_reply_ref(reply);
  if (!v->runner_queue.empty()) {
    ScriptJob job = std::move(v->runner_queue.front());
    v->runner_queue.pop_front();
    hand_over(*v, std::move(job));
  }
  return TRUE;
}

}  // namespace

void listen_to_script_runner(WebKitUserContentManager* content, Impl* impl) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kRunnerChannel, kRunnerWorld);
  std::string signal = std::string("script-message-with-reply-received::") + kRunnerChannel;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_runner_message), impl);
}

void add_script_runner(WebKitUserContentManager* content) {
  WebKitUserScript* script = webkit_user_script_new_for_world(
      runner_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kRunnerWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void run_in_page(ViewRec& v, const std::string& script, std::function<void(Result<json>)> done) {
  static uint64_t last_id = 0;  // main thread only
  ScriptJob job{++last_id, script, std::move(done)};
  if (v.runner_waiting && v.runner_queue.empty()) return hand_over(v, std::move(job));
  if (v.runner_queue.size() >= kMaxWaitingScripts) {
    ScriptJob oldest = std::move(v.runner_queue.front());
    v.runner_queue.pop_front();
    if (oldest.done) oldest.done(fail("the page did not take the script"));
  }
  v.runner_queue.push_back(std::move(job));
}

void end_script_runner(ViewRec& v) {
  if (v.runner_waiting) answer_stop(std::exchange(v.runner_waiting, nullptr));
  auto queue = std::move(v.runner_queue);
  v.runner_queue.clear();
  for (auto& job : queue) {
    if (job.done) job.done(fail("the web view was closed"));
  }
  fail_running(v, "the web view was closed");
}

}  // namespace shell
