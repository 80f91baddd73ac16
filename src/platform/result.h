#pragma once
// Errors travel as values: a failure is a text ready for the caller (for
// user-facing failures, already in the UI language).
#include <string>
#include <utility>
#include <version>

// GCC's library has std::expected; clang 14's tools read the same library
// without it, and get a stand-in so that editors and clang-tidy can parse.
#if defined(__cpp_lib_expected)
#include <expected>
#else
#include "platform/expected_fallback.h"
#endif

template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }
