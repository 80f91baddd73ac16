#pragma once
// The program's pages, compiled into the executable at build time
// (Brotli-compressed) and served from memory.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct EmbeddedFile {
  const char* path;          // relative to ui/, e.g. "index.html"
  const char* content_type;  // e.g. "text/html; charset=utf-8"
  const unsigned char* data;
  size_t size;       // compressed
  size_t raw_size;   // after decompression
};

std::span<const EmbeddedFile> embedded_files();

struct Page {
  std::string content_type;
  std::string body;
};

// The page at a path of the own scheme ("index.html", "/popup.html"); none
// for any path that is not a stored file. Never touches the disk.
std::optional<Page> find_page(std::string_view path);

}  // namespace shell
