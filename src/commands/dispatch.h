#pragma once
// The command bridge: every command the program's pages may call, how its
// arguments are read, where its body runs, and how it is answered.
#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "shell/shell.h"
#include "viewer/rect.h"

namespace app {
struct App;
}
namespace platform {
class Desktop;
}

namespace commands {

// What the command bodies work on, made once at start by whoever builds the
// table. The objects outlive every call: tasks may still run at exit.
struct Context {
  shell::Shell& shell;
  std::shared_ptr<app::App> app;
  std::shared_ptr<platform::Desktop> desktop;
};

// Reads a command's page keys. Every failure is the ready rejection text
// "invalid args `key` for command `name`: reason".
class Args {
 public:
  Args(std::string_view command, const json& object) : command_(command), object_(object) {}

  // The key read as T, one of: std::string, bool, double, uint32_t (an id,
  // 0 ..= 4294967295), uint64_t (0 ..= 2^64-1), viewer::Rect (four numbers),
  // std::vector<std::string>, std::vector<uint32_t>; or std::optional of
  // one of them, none when the key is missing or null.
  template <class T>
  Result<T> get(std::string_view key) const;

 private:
  // The value of a key: none when missing or null and optional.
  Result<const json*> find(std::string_view key, bool optional) const;
  std::string refuse(std::string_view key, const std::string& reason) const;
  std::string_view command_;
  const json& object_;
};

enum class Runs { Main, Task };

// What a body gets: the context, the page keys, and the calling page.
struct Call {
  const Context& context;
  Args args;
  const shell::Invocation& invocation;
};

// A body answers a JSON value or rejects with a ready text.
using Body = std::function<Result<json>(Call&)>;

struct Command {
  std::string_view name;
  Runs runs;
  Body body;
};

namespace detail {
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

// A value as the page receives it: a record through its own to_json.
template <class T>
json wire(T&& value) {
  if constexpr (requires { value.to_json(); }) {
    return json(value.to_json());
  } else {
    return json(std::forward<T>(value));
  }
}
}  // namespace detail

// The one way a handler's outcome becomes the page's answer: nothing or an
// empty success is null, a value is its JSON, a failure is its text.
template <class R>
Result<json> answer(R&& outcome) {
  using T = std::remove_cvref_t<R>;
  if constexpr (detail::is_result<T>::value) {
    if (!outcome) return fail(std::move(outcome.error()));
    if constexpr (std::is_void_v<typename T::value_type>) {
      return json(nullptr);
    } else {
      return detail::wire(std::move(*outcome));
    }
  } else {
    return detail::wire(std::forward<R>(outcome));
  }
}

// Runs `handler` and answers what it gives back (null when it gives nothing).
template <class F>
Result<json> answer_of(F&& handler) {
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    handler();
    return json(nullptr);
  } else {
    return answer(handler());
  }
}

namespace detail {
// The parameter types of a handler after its context.
template <class F>
struct Handler : Handler<decltype(&F::operator())> {};
template <class C, class R, class Ctx, class... Ps>
struct Handler<R (C::*)(Ctx, Ps...) const> {
  using values = std::tuple<std::remove_cvref_t<Ps>...>;
};

template <class F, class... Ps, size_t... I>
Result<json> bound_call(const F& handler, Call& c, const std::string_view* keys, std::tuple<Ps...>*,
                        std::index_sequence<I...>) {
  // Read in the keys' order, so the first bad key is the one named.
  std::tuple<std::optional<Ps>...> values;
  std::string refused;
  bool read = ([&] {
    auto value = c.args.get<Ps>(keys[I]);
    if (!value) {
      refused = std::move(value.error());
      return false;
    }
    std::get<I>(values).emplace(std::move(*value));
    return true;
  }() && ...);
  if (!read) return fail(std::move(refused));
  return answer_of([&] { return handler(c.context, std::move(*std::get<I>(values))...); });
}
}  // namespace detail

// The command table: each command's name, where it runs and its body, in
// the order they were added; names are unique.
class Table {
 public:
  explicit Table(Context context) : context_(std::move(context)) {}

  // A command whose handler takes the context and then one value per page
  // key of `keys`, in order, each read as its parameter's type (see
  // Args::get); a key the handler cannot take rejects the call before it
  // runs. What the handler gives back is answered as `answer` says.
  template <size_t N, class F>
  void add(std::string_view name, Runs runs, const std::string_view (&keys)[N], F handler) {
    using Values = typename detail::Handler<F>::values;
    static_assert(std::tuple_size_v<Values> == N, "one page key per handler parameter");
    std::array<std::string_view, N> names;
    std::copy(std::begin(keys), std::end(keys), names.begin());
    add_body(name, runs, [handler = std::move(handler), names](Call& c) -> Result<json> {
      return detail::bound_call(handler, c, names.data(), static_cast<Values*>(nullptr), std::make_index_sequence<N>());
    });
  }
  // A command without page keys: the handler takes the context alone, or
  // the context and the whole arguments where it reads them itself.
  template <class F>
  void add(std::string_view name, Runs runs, F handler) {
    add_body(name, runs, [handler = std::move(handler)](Call& c) -> Result<json> {
      if constexpr (std::is_invocable_v<const F&, const Context&, const Args&>) {
        return answer_of([&] { return handler(c.context, c.args); });
      } else {
        return answer_of([&] { return handler(c.context); });
      }
    });
  }
  // A command with a body of its own. A name used twice is a programming
  // error.
  void add_body(std::string_view name, Runs runs, Body body);

  // Finds a command by exact name: by length first, then by content.
  Command* find(std::string_view name);
  const std::vector<Command>& all() const { return commands_; }
  const Context& context() const { return context_; }

 private:
  Context context_;
  std::vector<Command> commands_;
  std::array<std::vector<size_t>, 32> by_length_;
};

// Runs a command's body so that nothing it throws leaves it: an exception
// (a library call that throws, memory running out) becomes a failure text in
// Finnish or English and an ERR line in the log, and the program goes on.
Result<json> guarded(std::string_view command, const std::function<Result<json>()>& body) noexcept;
// Runs `body` guarded and answers the page's call with what it gave.
void answer_call(const shell::Invocation& call, std::string_view command,
                 const std::function<Result<json>()>& body) noexcept;

// The shell's invoke handler: takes a call from a page. False only for an
// unknown name; the shell then rejects with "Command {} not found".
bool invoke_handler(Table& table, shell::Invocation invocation);

// The program's table over `context`, with every command the pages call.
Table program_table(Context context);

}  // namespace commands
