/*
 * Serves the fixture pages and the small script for five fixed pairs of method and path. Three of
 * them are read from disk on each request, so an edited fixture shows without a restart; the other
 * two are written out here. A request that matches none gets nullopt, which leaves it to the
 * caller's next source.
 */
#include "fake-service/claim_pages.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fake {

namespace {

std::optional<std::string> web_file(const char* name) {
  std::filesystem::path file = std::filesystem::path(VIMBLE_CLAIM_FIXTURES) / name;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<testsupport::Reply> file_reply(const char* name, const char* type) {
  auto text = web_file(name);
  // Not nullopt: that would send the caller on to its other pages and hide the missing file.
  if (!text) return testsupport::Reply::text(500, std::string("fixture missing: ") + name);
  return testsupport::Reply::text(200, std::move(*text), type);
}

}  // namespace

std::optional<testsupport::Reply> claim_page(const testsupport::RecordedRequest& req) {
  const char* html = "text/html; charset=utf-8";
  if (req.method == "GET" && req.path == "/drops/inventory") return file_reply("claim_inventory.html", html);
  if (req.method == "GET" && req.path == "/claim-fixture/chat") return file_reply("claim_chat.html", html);
  if (req.method == "GET" && req.path == "/claim-fixture/clicks.js") {
    return file_reply("claim_clicks.js", "text/javascript; charset=utf-8");
  }
  if (req.method == "GET" && req.path == "/claim-fixture/away") {
    return testsupport::Reply::text(200, "<!doctype html><title>away</title><p>Another host.</p>", html);
  }
  if (req.method == "POST" && req.path == "/claim-fixture/click") return testsupport::Reply::empty(204);
  return std::nullopt;
}

}  // namespace fake
