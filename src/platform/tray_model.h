#pragma once
// The data side of a tray icon on the session bus (StatusNotifierItem with
// a com.canonical.dbusmenu menu), kept apart from the bus so it can be
// checked on its own: menu labels, the menu layout and the icon pixmap.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glib.h>

#include "platform/desktop.h"

namespace platform::tray {

// A label as dbusmenu shows it: "_" marks the next letter as the access
// key there, so a literal underscore is written twice. "&" means nothing
// to the protocol and stays as it is.
std::string escape_label(std::string_view text);

// Text that is sure to be UTF-8, as the bus requires: invalid bytes become
// U+FFFD.
std::string valid_utf8(std::string_view text);

// Pixels of an image (rows `rowstride` bytes apart, 3 bytes RGB or 4 bytes
// RGBA per pixel, alpha not premultiplied) as the protocol's icon pixmap
// wants them: ARGB32 in network byte order, i.e. A, R, G, B bytes.
std::string argb32_from_rgba(const unsigned char* pixels, int width, int height, int rowstride, int channels);

// A menu as dbusmenu serves it. The root has the number 0. Each item id
// keeps its number for the life of the model, so a click on a menu that the
// tray host fetched before a rebuild still means the item the user saw.
// Not thread-safe: its owner locks.
class MenuModel {
 public:
  // Replaces the items; answers the new layout revision. The same items
  // again keep the revision: a host has nothing new to fetch.
  uint32_t set(const std::vector<MenuItem>& items);
  uint32_t revision() const { return revision_; }

  // GetLayout's answer "(u(ia{sv}av))" for the item `parent` with
  // `depth` levels of children (-1: all); `props` limits the properties
  // (empty: all). Null when there is no such item. Floating reference.
  GVariant* layout(int parent, int depth, const std::vector<std::string>& props) const;
  // GetGroupProperties' answer "(a(ia{sv}))"; no ids: every item.
  // Unknown ids are left out.
  GVariant* group_properties(const std::vector<int>& ids, const std::vector<std::string>& props) const;
  // One property (a full reference: the caller unrefs it), or null when
  // the item or the property does not exist.
  GVariant* property(int id, const std::string& name) const;
  bool has(int id) const;

  // The item id a "clicked" event on number `n` chooses: none for the
  // root, separators, disabled items and numbers never given out.
  std::optional<std::string> clicked(int n) const;

 private:
  struct Entry {
    int number;
    MenuItem item;
  };
  GVariant* properties(const Entry* entry, const std::vector<std::string>& props) const;  // a{sv}
  GVariant* node(const Entry* entry, int depth, const std::vector<std::string>& props) const;
  const Entry* find(int n) const;

  std::vector<Entry> items_;
  std::map<std::string, int> numbers_;  // item id -> its number
  std::map<int, std::string> ids_;      // every number given out to an item with an id
  int next_ = 1;
  uint32_t revision_ = 0;
};

}  // namespace platform::tray
