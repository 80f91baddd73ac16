/*
 * Lower-cases and trims text in two ways: valid UTF-8 goes character by character through GLib,
 * other text byte by byte with only ASCII touched.
 */
#include "platform/text.h"

#include <glib.h>

namespace platform {
namespace {

// With a length given, GLib also refuses a zero byte, so text holding one takes the ASCII path
// instead of being cut short as a C string.
bool valid_utf8(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// g_unichar_isspace misses two of Unicode's white-space characters.
bool is_white(gunichar c) { return g_unichar_isspace(c) || c == 0x0B || c == 0x85; }

}  // namespace

std::string lower_text(const std::string& text) {
  if (valid_utf8(text)) {
    gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out = lower;
    g_free(lower);
    return out;
  }
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string trim_space(const std::string& text) {
  if (!valid_utf8(text)) {
    size_t b = text.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string::npos) return "";
    size_t e = text.find_last_not_of(" \t\r\n\v\f");
    return text.substr(b, e - b + 1);
  }
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end && is_white(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  // Steps back a whole character at a time, as white space may take several bytes. For all-white
  // text begin has already reached end.
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !is_white(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string(begin, end);
}

}  // namespace platform
