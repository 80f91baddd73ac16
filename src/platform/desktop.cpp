/*
 * Tells whether an address may be opened, refusing blanks and control characters before GLib
 * parses it.
 */
#include "platform/desktop.h"

#include <fmt/format.h>
#include <glib.h>

namespace platform {

Result<> check_web_url(const std::string& url) {
  auto refuse = [&] { return fail(fmt::format("not an http or https address: {}", url)); };
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return refuse();
  }
  GError* error = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
  if (!uri) {
    g_error_free(error);
    return refuse();
  }
  std::string scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  // GLib gives the scheme in lower case, so HTTP passes too; host belongs to uri and must be read
  // before the unref.
  bool ok = (scheme == "http" || scheme == "https") && host && *host;
  g_uri_unref(uri);
  if (!ok) return refuse();
  return {};
}

}  // namespace platform
