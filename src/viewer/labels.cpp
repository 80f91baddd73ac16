/*
 * Turns slot ids into labels for web views and windows, and reads such labels back. Writers and
 * parser share the same prefixes, so a written label returns the same kind and id. The pop-out
 * reader is the general parser narrowed to one kind.
 */
#include "viewer/labels.h"

#include <charconv>
#include <fmt/format.h>

namespace viewer {

namespace {

constexpr std::string_view kStream = "s";
constexpr std::string_view kChat = "c";
constexpr std::string_view kPopOut = "pop";

std::optional<uint32_t> parse_id(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  // Only one leading plus is dropped, so "s+7" reads as 7 while "s++7" and "s-7" are refused.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint32_t id = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // An id too large for 32 bits, such as 4294967296, is an error here and does not wrap to 0.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return id;
}

}  // namespace

std::string stream_label(uint32_t id) { return fmt::format("{}{}", kStream, id); }
std::string chat_label(uint32_t id) { return fmt::format("{}{}", kChat, id); }
std::string pop_label(uint32_t id) { return fmt::format("{}{}", kPopOut, id); }

std::optional<Label> parse_label(std::string_view label) {
  // No prefix begins another, so the order of the tries does not matter.
  for (auto [prefix, kind] : {std::pair{kPopOut, LabelKind::PopOut}, std::pair{kStream, LabelKind::Stream},
                              std::pair{kChat, LabelKind::Chat}}) {
    if (!label.starts_with(prefix)) continue;
    auto id = parse_id(label.substr(prefix.size()));
    if (!id) return std::nullopt;
    return Label{kind, *id};
  }
  return std::nullopt;
}

std::optional<uint32_t> parse_pop_label(std::string_view label) {
  auto parsed = parse_label(label);
  if (!parsed || parsed->kind != LabelKind::PopOut) return std::nullopt;
  return parsed->id;
}

}  // namespace viewer
