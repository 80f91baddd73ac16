/*
 * Turns a page's call into a run of a command's body, and the outcome into the page's answer.
 * invoke_handler looks the name up in the Table, then run builds the Args and the Call, either at
 * once or inside a spawned task. The body reads its keys through Args::get, which finds the value,
 * decodes it with the matching Read and words any refusal. answer_call runs the body through
 * guarded, so an exception ends as a rejection text just as a failed Result does.
 */
#include "commands/dispatch.h"

#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "app/globals.h"
#include "log/log.h"
#include "platform/runtime.h"

namespace commands {
namespace {

// Names the offending value inside a refusal, so the text shows what the page sent: a boolean,
// string or number is quoted, while an array or object is named by its kind only, without its
// contents.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::string: return fmt::format("string \"{}\"", v.get<std::string>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

// An unsigned integer of at most `max`; the reason for refusing otherwise.
Result<uint64_t> read_unsigned(const json& v, uint64_t max, std::string_view expected) {
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    // The bound is checked in 64 bits, before the caller narrows: with a max of 4294967295, the
    // value 4294967296 is refused here, where a bare cast to uint32_t would have made it 0.
    if (n > max) return fail(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
    return n;
  }
  if (v.is_number_integer()) {  // only negative values land here
    return fail(fmt::format("invalid value: integer `{}`, expected {}", v.get<int64_t>(), expected));
  }
  // Text, floats and the rest end here. The JSON parser stores 5.0 as a float, so a page must send
  // a whole number without a decimal point.
  return fail(invalid(v, expected));
}

Result<double> read_number(const json& v) {
  if (!v.is_number()) return fail(invalid(v, "f64"));
  return v.get<double>();
}

}  // namespace

Result<const json*> Args::find(std::string_view key, bool optional) const {
  // Null arguments count as an object without keys, so optional keys read as none; an array or a
  // text is refused even when the key is optional.
  if (!object_.is_object() && !object_.is_null()) {
    // Only an object carries keys; anything else is not a call of this bridge.
    return fail(refuse(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                        command_, key)));
  }
  if (object_.is_object()) {
    auto it = object_.find(key);
    if (it != object_.end()) {
      // A null for a required key is handed on instead, and its Read then refuses it as an invalid
      // type rather than as a missing key.
      if (it->is_null() && optional) return nullptr;
      return &*it;
    }
  }
  if (optional) return nullptr;
  return fail(refuse(key, fmt::format("command {} missing required key {}", command_, key)));
}

std::string Args::refuse(std::string_view key, const std::string& reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

namespace {

// How a value of each argument type is read; the reason for refusing it.
template <class T>
struct Read;

template <>
struct Read<std::string> {
  static Result<std::string> from(const json& v) {
    if (!v.is_string()) return fail(invalid(v, "a string"));
    return v.get<std::string>();
  }
};

template <>
struct Read<bool> {
  static Result<bool> from(const json& v) {
    if (!v.is_boolean()) return fail(invalid(v, "a boolean"));
    return v.get<bool>();
  }
};

template <>
struct Read<double> {
  static Result<double> from(const json& v) { return read_number(v); }
};

template <>
struct Read<uint32_t> {
  static Result<uint32_t> from(const json& v) {
    auto n = read_unsigned(v, std::numeric_limits<uint32_t>::max(), "u32");
    if (!n) return fail(n.error());
    return static_cast<uint32_t>(*n);
  }
};

template <>
struct Read<uint64_t> {
  static Result<uint64_t> from(const json& v) { return read_unsigned(v, std::numeric_limits<uint64_t>::max(), "u64"); }
};

template <>
struct Read<viewer::Rect> {
  static Result<viewer::Rect> from(const json& v) {
    if (!v.is_array()) return fail(invalid(v, "a tuple of size 4"));
    // The length must be settled before the loop, since indexing a const array past its end is
    // undefined in this JSON library.
    if (v.size() != 4) return fail(fmt::format("invalid length {}, expected a tuple of size 4", v.size()));
    double n[4];
    for (size_t i = 0; i < 4; ++i) {
      auto x = read_number(v[i]);
      if (!x) return fail(x.error());
      n[i] = *x;
    }
    return viewer::Rect{n[0], n[1], n[2], n[3]};
  }
};

template <class T>
struct Read<std::vector<T>> {
  static Result<std::vector<T>> from(const json& v) {
    if (!v.is_array()) return fail(invalid(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const json& item : v) {
      auto x = Read<T>::from(item);
      if (!x) return fail(x.error());
      out.push_back(std::move(*x));
    }
    return out;
  }
};

template <class T>
struct Optional : std::false_type {};
template <class T>
struct Optional<std::optional<T>> : std::true_type {};

}  // namespace

// A refusal from find is already fully worded and passes through; one from Read is only the reason
// and gets its prefix here. For follow_channel with an id of -1 the text is "invalid args `id` for
// command `follow_channel`: invalid value: integer `-1`, expected u32".
template <class T>
Result<T> Args::get(std::string_view key) const {
  constexpr bool optional = Optional<T>::value;
  auto found = find(key, optional);
  if (!found) return fail(found.error());
  if constexpr (optional) {
    if (!*found) return T();
    auto value = Read<typename T::value_type>::from(**found);
    if (!value) return fail(refuse(key, value.error()));
    return T(std::move(*value));
  } else {
    auto value = Read<T>::from(**found);
    if (!value) return fail(refuse(key, value.error()));
    return std::move(*value);
  }
}

// The header only declares get, so callers in other sources link against these instances. A
// handler parameter of a new type needs a Read above and a line here, or the program will not
// link; uint64_t is listed only in its optional form.
template Result<std::string> Args::get(std::string_view) const;
template Result<std::optional<std::string>> Args::get(std::string_view) const;
template Result<bool> Args::get(std::string_view) const;
template Result<std::optional<bool>> Args::get(std::string_view) const;
template Result<double> Args::get(std::string_view) const;
template Result<std::optional<double>> Args::get(std::string_view) const;
template Result<uint32_t> Args::get(std::string_view) const;
template Result<std::optional<uint32_t>> Args::get(std::string_view) const;
template Result<std::optional<uint64_t>> Args::get(std::string_view) const;
template Result<viewer::Rect> Args::get(std::string_view) const;
template Result<std::optional<viewer::Rect>> Args::get(std::string_view) const;
template Result<std::vector<std::string>> Args::get(std::string_view) const;
template Result<std::vector<uint32_t>> Args::get(std::string_view) const;

void Table::add_body(std::string_view name, Runs runs, Body body) {
  // by_length_ has slots for lengths 0 to 31, so a name may have at most 31 characters. find alone
  // would not catch a longer one, as it answers null for it.
  if (name.size() >= by_length_.size() || find(name)) shell::Shell::fatal(fmt::format("command {} added twice", name));
  // The size before the push is the index the new command gets. Indices stay right when commands_
  // grows and moves its elements; a pointer from find does not, so it must not be kept across an
  // add.
  by_length_[name.size()].push_back(commands_.size());
  commands_.push_back(Command{name, runs, std::move(body)});
}

Command* Table::find(std::string_view name) {
  if (name.size() >= by_length_.size()) return nullptr;
  for (size_t i : by_length_[name.size()]) {
    if (commands_[i].name == name) return &commands_[i];
  }
  return nullptr;
}

namespace {

// The answer to a body that threw: what the user reads, and the log's line.
Result<json> unexpected_failure(std::string_view command, const char* what, bool out_of_memory) noexcept {
  try {
    vlog::error(fmt::format("command {} failed: {}", command, what));
    std::string reason = out_of_memory ? app::tr("muisti loppui", "out of memory") : std::string(what);
    return fail(
        fmt::format(fmt::runtime(app::tr("Toiminto {} epäonnistui odottamattomasti ({}). Vimble toimii edelleen.",
                                         "The action {} failed unexpectedly ({}). Vimble keeps running.")),
                    command, reason));
  } catch (...) {
    // Not even the text could be made: the fixed words still answer.
    return fail(app::tr("Toiminto epäonnistui odottamattomasti.", "The action failed unexpectedly."));
  }
}

// Runs a command's body and answers its call. It holds its own copies of
// the body and the context, so a task outlives the table that started it.
void run(const Context& context, std::string_view name, const Body& body, const shell::Invocation& inv) {
  // Args keeps a reference to inv.args, so inv has to live until the body has returned.
  answer_call(inv, name, [&]() -> Result<json> {
    Call call{context, Args(name, inv.args), inv};
    return body(call);
  });
}

}  // namespace

Result<json> guarded(std::string_view command, const std::function<Result<json>()>& body) noexcept {
  try {
    // std::bad_alloc derives from std::exception, so its handler must stay first, or running out
    // of memory would be reported as an ordinary failure.
    return body();
  } catch (const std::bad_alloc& e) {
    return unexpected_failure(command, e.what(), true);
  } catch (const std::exception& e) {
    return unexpected_failure(command, e.what(), false);
  } catch (...) {
    return unexpected_failure(command, "an exception of unknown type", false);
  }
}

void answer_call(const shell::Invocation& inv, std::string_view command,
                 const std::function<Result<json>()>& body) noexcept {
  Result<json> outcome = guarded(command, body);
  try {
    if (outcome) {
      inv.responder->resolve(std::move(*outcome));
    } else {
      inv.responder->reject(json(outcome.error()));
    }
  } catch (...) {
    // The answer itself failed (out of memory): the page's call stays
    // open, but the program goes on.
    try {
      vlog::error(fmt::format("command {} could not be answered", command));
    } catch (...) {
    }
  }
}

bool invoke_handler(Table& table, shell::Invocation inv) {
  Command* command = table.find(inv.command);
  if (!command) return false;
  if (command->runs == Runs::Main) {
    run(table.context(), command->name, command->body, inv);
  } else {
    // The task owns the call; it lives on even when the page has gone.
    rt::spawn([context = table.context(), name = command->name, body = command->body, inv = std::move(inv)] {
      // The name is a view copied from the table's entry, so its characters must outlive the task,
      // as string literals do. The copied context shares ownership of app and desktop, but its
      // shell is a plain reference.
      run(context, name, body, inv);
    });
  }
  return true;
}

}  // namespace commands
