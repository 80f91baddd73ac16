/*
 * Splits an address into its parts with GLib's GUri and compares two addresses by those parts.
 * on_origin runs parse_url on both sides and then matches scheme, host and effective port, so a
 * parse failure on either side means no match.
 */
#include "platform/url.h"

#include <glib.h>

#include <algorithm>

namespace platform {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::string text_of(const char* s) { return s ? s : ""; }

bool loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

}  // namespace

int Url::effective_port() const {
  if (port >= 0) return port;
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return -1;
}

Result<Url> parse_url(std::string_view text) {
  std::string copy(text);
  // c_str() gives GLib a string that ends at the first NUL, so without this check the text after
  // it would be silently ignored.
  if (copy.find('\0') != std::string::npos) return fail("invalid character in the address");
  GError* error = nullptr;
  GUri* uri = g_uri_parse(copy.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (!uri) {
    std::string message = error ? error->message : "not an address";
    if (error) g_error_free(error);
    return fail(message);
  }
  Url out;
  out.scheme = lower(text_of(g_uri_get_scheme(uri)));
  out.host = lower(text_of(g_uri_get_host(uri)));
  // GUri returns -1 when the address names no port, the value effective_port takes as unset.
  out.port = g_uri_get_port(uri);
  out.path = text_of(g_uri_get_path(uri));
  out.query = text_of(g_uri_get_query(uri));
  out.fragment = text_of(g_uri_get_fragment(uri));
  out.has_userinfo = g_uri_get_userinfo(uri) != nullptr;
  g_uri_unref(uri);
  return out;
}

bool on_origin(std::string_view url, std::string_view origin) {
  auto u = parse_url(url);
  auto o = parse_url(origin);
  if (!u || !o || u->host.empty() || u->has_userinfo) return false;
  bool secure = u->scheme == "https" || (u->scheme == "http" && o->scheme == "http" && loopback_host(o->host));
  // Under https, an address without a port matches one with :443, since both give 443.
  return secure && u->scheme == o->scheme && u->host == o->host && u->effective_port() == o->effective_port();
}

}  // namespace platform
