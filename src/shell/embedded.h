#pragma once
// The program's pages, compiled into the executable at build time
// (Brotli-compressed) and served from memory; and, in a store of their own,
// the scripts the program injects into pages, which are never served.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct EmbeddedFile {
  const char* path;          // relative to ui/ ("index.html") or src/ ("shell/page_bridge.js")
  const char* content_type;  // e.g. "text/html; charset=utf-8"
  const unsigned char* data;
  size_t size;      // compressed
  size_t raw_size;  // after decompression
};

std::span<const EmbeddedFile> embedded_files();
std::span<const EmbeddedFile> embedded_scripts();

struct Page {
  std::string content_type;
  std::string body;
};

// The page at a path of the own scheme ("index.html", "/popup.html"); none
// for any path that is not a stored file. Never touches the disk.
std::optional<Page> find_page(std::string_view path);

// The text of an injected script by its path under src/
// ("viewer/follow_button.js"); none for any other path.
std::optional<std::string> find_script(std::string_view path);

}  // namespace shell
