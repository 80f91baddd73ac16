/*
 * Turns version text into a Version and back, and ranks two of them. parse_version cuts the text
 * into build, pre-release and core, in that order, and checks each piece with the helpers below; a
 * refusal quotes the whole input, not the piece. compare goes from the major number down and
 * leaves the identifier lists to compare_ids, which leans on what the parser lets through.
 */
#include "update/version.h"

#include <charconv>
#include <fmt/format.h>

namespace update {
namespace {

bool is_number(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

bool valid_identifier(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
                           std::string_view::npos;
}

// "0" passes and "01" does not. A number too large for uint64_t, such as 18446744073709551616, is
// refused by from_chars instead of wrapping round.
Result<uint64_t> read_number(std::string_view s, std::string_view whole) {
  if (!is_number(s) || (s.size() > 1 && s[0] == '0')) return fail(fmt::format("not a semantic version: {}", whole));
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return fail(fmt::format("not a semantic version: {}", whole));
  return n;
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", so a stray dot reaches the caller's checks
// and fails there. The pieces are views into `s` and live no longer than its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

// Identifier lists compare field by field: numbers as numbers and below
// alphanumerics, alphanumerics by their bytes, a shorter prefix first.
std::strong_ordering compare_ids(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = is_number(a[i]), bn = is_number(b[i]);
    if (an && bn) {
      // parse_version lets no leading zero into a numeric pre-release identifier, so there the
      // longer digit string is the larger number: "10" beats "9" with no conversion that could
      // overflow.
      if (a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
      if (auto c = a[i].compare(b[i]); c != 0) return c <=> 0;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i].compare(b[i]); c != 0) {
      return c <=> 0;
    }
  }
  return a.size() <=> b.size();
}

}  // namespace

std::string Version::text() const {
  std::string s = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) s += "-" + fmt::format("{}", fmt::join(pre, "."));
  if (!build.empty()) s += "+" + fmt::format("{}", fmt::join(build, "."));
  return s;
}

Result<Version> parse_version(std::string_view text) {
  Version v;
  std::string_view rest = text;
  std::string_view build, pre;
  // The build goes first because it may hold a '-' itself: "1.0.0+a-b" has no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    // A bare "1.2.3+" must fail here: further down an empty view means that the part is absent.
    if (build.empty()) return fail(fmt::format("not a semantic version: {}", text));
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (pre.empty()) return fail(fmt::format("not a semantic version: {}", text));
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return fail(fmt::format("not a semantic version: {}", text));
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (size_t i = 0; i < 3; ++i) {
    auto n = read_number(core[i], text);
    if (!n) return fail(n.error());
    *parts[i] = *n;
  }
  if (!pre.empty()) {
    for (auto id : split(pre, '.')) {
      // Numeric pre-release identifiers carry no leading zeros.
      if (!valid_identifier(id) || (is_number(id) && id.size() > 1 && id[0] == '0')) {
        return fail(fmt::format("not a semantic version: {}", text));
      }
      v.pre.emplace_back(id);
    }
  }
  if (!build.empty()) {
    for (auto id : split(build, '.')) {
      if (!valid_identifier(id)) return fail(fmt::format("not a semantic version: {}", text));
      v.build.emplace_back(id);
    }
  }
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Decided before compare_ids, which would put the empty list first and so rank 1.0.0 below
  // 1.0.0-rc.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_ids(a.pre, b.pre); c != 0) return c;
  return compare_ids(a.build, b.build);
}

}  // namespace update
