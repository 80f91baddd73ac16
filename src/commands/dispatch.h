#pragma once
// The command bridge: every command the program's pages may call, how its
// arguments are read, where its body runs, and how it is answered.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "shell/shell.h"
#include "viewer/rect.h"

namespace commands {

// Reads a command's page keys. Every failure is the ready rejection text
// "invalid args `key` for command `name`: reason".
class Args {
 public:
  Args(std::string_view command, const json& object) : command_(command), object_(object) {}

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> opt_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> opt_boolean(std::string_view key) const;
  Result<double> number(std::string_view key) const;
  Result<std::optional<double>> opt_number(std::string_view key) const;
  Result<uint32_t> id(std::string_view key) const;                          // 0 ..= 4294967295
  Result<std::optional<uint64_t>> opt_integer(std::string_view key) const;  // 0 ..= 2^64-1
  Result<std::optional<uint32_t>> opt_small_integer(std::string_view key) const;
  Result<viewer::Rect> rect(std::string_view key) const;
  Result<std::optional<viewer::Rect>> opt_rect(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  Result<std::vector<uint32_t>> ids(std::string_view key) const;

 private:
  // The value of a key: none when missing or null and optional.
  Result<const json*> find(std::string_view key, bool optional) const;
  std::string refuse(std::string_view key, const std::string& reason) const;
  std::string_view command_;
  const json& object_;
};

enum class Runs { Main, Task };

// What a body gets: the shell, the page keys, and the calling page.
struct Call {
  shell::Shell& shell;
  Args args;
  const shell::Invocation& invocation;
};

// A body answers a JSON value or rejects with a ready text.
using Body = std::function<Result<json>(Call&)>;

struct Command {
  std::string_view name;
  Runs runs;
  Body body;  // empty until its subsystem registers it
};

// The command table, in a fixed order; names are unique.
class Table {
 public:
  Table();
  // Finds a command by exact name: by length first, then by content.
  Command* find(std::string_view name);
  // Attaches a body to a named command. A name outside the table is a
  // programming error.
  void define(std::string_view name, Body body);
  const std::vector<Command>& all() const { return commands_; }

 private:
  std::vector<Command> commands_;
  std::array<std::vector<size_t>, 32> by_length_;
};

// Runs a command's body so that nothing it throws leaves it: an exception
// (a library call that throws, memory running out) becomes a failure text in
// Finnish or English and an ERR line in the log, and the program goes on.
Result<json> guarded(std::string_view command, const std::function<Result<json>()>& body) noexcept;

// The shell's invoke handler: takes a call from a page. False only for an
// unknown name; the shell then rejects with "Command {} not found".
bool invoke_handler(shell::Shell& shell, Table& table, shell::Invocation invocation);

// The one table of the program, with every subsystem's bodies attached.
Table& table();

}  // namespace commands
