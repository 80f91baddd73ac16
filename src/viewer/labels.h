#pragma once
// The labels of the viewer's web views and windows, written and read here
// only: a slot's stream view "s{id}", its chat view "c{id}" and its pop-out
// window "pop{id}".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace viewer {

enum class LabelKind { Stream, Chat, PopOut };

struct Label {
  LabelKind kind;
  uint32_t id;
  bool operator==(const Label&) const = default;
};

std::string stream_label(uint32_t id);  // "s{id}"
std::string chat_label(uint32_t id);    // "c{id}"
std::string pop_label(uint32_t id);     // "pop{id}"

// Reads a label written by the three above: the prefix and then a decimal
// u32 (an optional leading '+'), nothing else.
std::optional<Label> parse_label(std::string_view label);

// The slot id of a pop-out window label; none for any other label.
std::optional<uint32_t> parse_pop_label(std::string_view label);

}  // namespace viewer
