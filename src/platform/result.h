#pragma once
// Errors travel as values: a failure is a text ready for the caller (for
// user-facing failures, already in the UI language).
#include <expected>
#include <string>
#include <utility>

template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }
