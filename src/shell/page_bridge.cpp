#include "shell/page_bridge.h"

#include <fmt/format.h>

#include "shell/embedded.h"

namespace shell::bridge {
namespace {

constexpr std::string_view kPageScript = "shell/page_bridge.js";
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

Result<PageCall> parse_call(std::string_view text) {
  if (text.size() > kMaxMessageBytes) {
    return fail(fmt::format("Command message too large: {} bytes, at most {}", text.size(), kMaxMessageBytes));
  }
  // A page's C string would end at a NUL: no message holds one.
  if (text.find('\0') != std::string_view::npos) return fail("Malformed command message: a NUL character");
  if (nesting_depth(text, kMaxDepth) > kMaxDepth) {
    return fail(fmt::format("Malformed command message: nested deeper than {} levels", kMaxDepth));
  }
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded()) return fail("Malformed command message: not JSON");
  if (!message.is_object()) return fail(kMalformed);
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return fail(kMalformed);
  PageCall call;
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
  return fmt::format("window.__vimbleDispatch && window.__vimbleDispatch({}, {});", dump(json(std::string(event))),
                     dump(payload));
}

const char* page_script() {
  // Read once from the embedded scripts; the text lives for the whole run.
  static const std::string text = find_script(kPageScript).value_or(std::string());
  return text.c_str();
}

}  // namespace shell::bridge
