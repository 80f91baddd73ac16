#include "shell/page_bridge.h"

#include <fmt/format.h>

namespace shell::bridge {
namespace {

constexpr const char* kMalformed = "Malformed command message: expected {\"cmd\": text, \"args\": object}";

// The deepest nesting of arrays and objects in a JSON text, counted without
// parsing it; stops counting once `limit` is passed.
int nesting_depth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

std::string dump(const json& value) {
  // ensure_ascii: the text may be embedded in a script; escaping U+2028 and
  // U+2029 keeps it a valid literal everywhere. Bad UTF-8 becomes U+FFFD
  // rather than an exception.
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

}  // namespace

Result<Call> parse_call(std::string_view text) {
  if (text.size() > kMaxMessageBytes) {
    return fail(fmt::format("Command message too large: {} bytes, at most {}", text.size(), kMaxMessageBytes));
  }
  if (nesting_depth(text, kMaxDepth) > kMaxDepth) {
    return fail(fmt::format("Malformed command message: nested deeper than {} levels", kMaxDepth));
  }
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded()) return fail("Malformed command message: not JSON");
  if (!message.is_object()) return fail(kMalformed);
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return fail(kMalformed);
  Call call;
  call.command = cmd->get<std::string>();
  auto args = message.find("args");
  if (args == message.end()) {
    call.args = json::object();
  } else if (args->is_object()) {
    call.args = std::move(*args);
  } else {
    return fail(fmt::format("Malformed command message: the arguments of {} are not an object", call.command));
  }
  return call;
}

std::string answer_text(bool ok, const json& value) {
  json answer = json::object();
  answer["ok"] = ok;
  answer[ok ? "value" : "error"] = value;
  return dump(answer);
}

std::string not_found(std::string_view command) { return fmt::format("Command {} not found", command); }

std::string dispatch_script(std::string_view event, const json& payload) {
  return fmt::format("window.__vimbleDispatch && window.__vimbleDispatch({}, {});",
                     dump(json(std::string(event))), dump(payload));
}

const char* page_script() {
  // Runs before any script of the page. It keeps its own references to the
  // message handler and to JSON, so later changes to those globals by the
  // page cannot redirect calls or answers.
  return R"JS((() => {
  'use strict';
  if ('__vimbleDispatch' in window) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vimble;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const listeners = new Map();
  let nextId = 1;

  function invoke(cmd, args = {}) {
    let text;
    try {
      text = stringify({ cmd: String(cmd), args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(text).then((reply) => {
      const answer = parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen: the handler is not a function');
    const name = String(event);
    const id = nextId++;
    let forEvent = listeners.get(name);
    if (!forEvent) {
      forEvent = new Map();
      listeners.set(name, forEvent);
    }
    forEvent.set(id, handler);
    // The native side is told too; a refusal there does not stop the page
    // from hearing the event.
    try {
      await invoke('plugin:event|listen', { event: name });
    } catch (_) {}
    return () => {
      const current = listeners.get(name);
      if (!current || !current.delete(id)) return;
      if (current.size === 0) listeners.delete(name);
      invoke('plugin:event|unlisten', { event: name, eventId: id }).catch(() => {});
    };
  }

  function dispatch(event, payload) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const handler of [...forEvent.values()]) {
      try {
        handler({ event, payload });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  }

  Object.defineProperty(window, '__vimbleDispatch', { value: dispatch });
  Object.defineProperty(window, 'vimble', { value: Object.freeze({ invoke, listen }), enumerable: true });
})();
)JS";
}

}  // namespace shell::bridge
