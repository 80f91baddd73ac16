#pragma once
// Text helpers for what users type and what the service sends.
#include <string>

namespace platform {

// Full Unicode lower-case mapping of UTF-8 text; text that is not valid
// UTF-8 gets only its ASCII letters lowered.
std::string lower_text(const std::string& text);

// Removes white space (as Unicode defines it) from both ends; text that is
// not valid UTF-8 loses only ASCII white space.
std::string trim_space(const std::string& text);

}  // namespace platform
