/*
 * Finds compiled-in files by path and returns a freshly decompressed copy. find_page and
 * find_script each search their own table through find_in.
 */
#include "shell/embedded.h"

#include <brotli/decode.h>

namespace shell {

namespace {

std::optional<Page> find_in(std::span<const EmbeddedFile> files, std::string_view path) {
  for (const EmbeddedFile& f : files) {
    // An entry with null data never matches; the search goes on past it.
    if (f.data == nullptr || path != f.path) continue;
    Page page;
    page.content_type = f.content_type;
    page.body.resize(f.raw_size);
    size_t out_size = f.raw_size;
    // out_size goes in as the buffer's capacity and comes out as the bytes written, so a short
    // result fails too.
    if (BrotliDecoderDecompress(f.size, f.data, &out_size, reinterpret_cast<uint8_t*>(page.body.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        out_size != f.raw_size) {
      return std::nullopt;
    }
    return page;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Page> find_page(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return find_in(embedded_files(), path);
}

std::optional<std::string> find_script(std::string_view path) {
  auto found = find_in(embedded_scripts(), path);
  if (!found) return std::nullopt;
  return std::move(found->body);
}

}  // namespace shell
