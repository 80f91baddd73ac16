/*
 * Turns a list of menu items into the GVariant answers of a dbusmenu server, and prepares labels
 * and icon pixels for the bus. Setting the items gives each a number and raises the revision;
 * layouts, property queries and clicks then look items up by number. Numbers given to items with
 * an id are remembered across rebuilds, so a click from an older menu can still be resolved.
 */
#include "platform/tray_model.h"

#include <algorithm>
#include <set>

namespace platform::tray {

std::string escape_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

// A zero byte counts as invalid too and is replaced, so the result can be passed on as a C string
// without losing its tail.
std::string valid_utf8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::string(text);
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = fixed;
  g_free(fixed);
  return out;
}

std::string argb32_from_rgba(const unsigned char* pixels, int width, int height, int rowstride, int channels) {
  std::string out;
  if (width <= 0 || height <= 0 || (channels != 3 && channels != 4)) return out;
  out.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  char* o = out.data();
  for (int y = 0; y < height; ++y) {
    // Each row starts from its own offset, because rowstride may exceed width * channels and the
    // padding must not be read as pixels.
    const unsigned char* p = pixels + static_cast<ptrdiff_t>(y) * rowstride;
    for (int x = 0; x < width; ++x, p += channels) {
      *o++ = static_cast<char>(channels == 4 ? p[3] : 0xff);
      *o++ = static_cast<char>(p[0]);
      *o++ = static_cast<char>(p[1]);
      *o++ = static_cast<char>(p[2]);
    }
  }
  return out;
}

uint32_t MenuModel::set(const std::vector<MenuItem>& items) {
  // The revision test lets a first, empty list through: it equals the empty items_, but must still
  // yield revision 1.
  if (revision_ > 0 && std::ranges::equal(items_, items, {}, &Entry::item)) return revision_;
  items_.clear();
  std::set<int> used;
  for (const auto& item : items) {
    int n = 0;
    if (!item.separator) {
      auto it = numbers_.find(item.id);
      // An id listed twice in one menu must not share a number, so the later one gets a fresh
      // number. A, separator, A become 1, 2, 3; a following A, A become 1, 4.
      if (it != numbers_.end() && !used.contains(it->second)) {
        n = it->second;
      } else {
        n = next_++;
        numbers_.emplace(item.id, n);  // the first number of an id stays its number
        ids_[n] = item.id;
      }
      used.insert(n);
    } else {
      // Separators take a new number at each rebuild and stay out of ids_, so a click on an old
      // one finds nothing.
      n = next_++;
    }
    items_.push_back({n, item});
  }
  return ++revision_;
}

const MenuModel::Entry* MenuModel::find(int n) const {
  for (const auto& e : items_) {
    if (e.number == n) return &e;
  }
  return nullptr;
}

bool MenuModel::has(int id) const { return id == 0 || find(id) != nullptr; }

GVariant* MenuModel::properties(const Entry* entry, const std::vector<std::string>& props) const {
  auto wanted = [&](const char* name) {
    return props.empty() || std::find(props.begin(), props.end(), name) != props.end();
  };
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  // A null entry stands for the root, which has no Entry of its own.
  if (!entry) {
    if (wanted("children-display"))
      g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else if (entry->item.separator) {
    if (wanted("type")) g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
  } else {
    if (wanted("label")) {
      std::string label = valid_utf8(escape_label(entry->item.text));
      g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(label.c_str()));
    }
    if (wanted("enabled")) g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(entry->item.enabled));
  }
  return g_variant_builder_end(&b);
}

GVariant* MenuModel::node(const Entry* entry, int depth, const std::vector<std::string>& props) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Only the root has children, so the menu is one level deep. Depth -1 passes this test like any
  // positive depth; 0 leaves the child array empty.
  if (!entry && depth != 0) {
    for (const auto& e : items_) g_variant_builder_add(&children, "v", node(&e, depth - 1, props));
  }
  return g_variant_new("(i@a{sv}av)", entry ? entry->number : 0, properties(entry, props), &children);
}

GVariant* MenuModel::layout(int parent, int depth, const std::vector<std::string>& props) const {
  const Entry* entry = nullptr;
  if (parent != 0) {
    entry = find(parent);
    if (!entry) return nullptr;
  }
  return g_variant_new("(u@(ia{sv}av))", revision_, node(entry, depth, props));
}

GVariant* MenuModel::group_properties(const std::vector<int>& ids, const std::vector<std::string>& props) const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
  if (ids.empty()) {
    g_variant_builder_add(&b, "(i@a{sv})", 0, properties(nullptr, props));
    for (const auto& e : items_) g_variant_builder_add(&b, "(i@a{sv})", e.number, properties(&e, props));
  } else {
    // Answers follow the order of the request, and an id asked for twice is answered twice.
    for (int id : ids) {
      if (id == 0) {
        g_variant_builder_add(&b, "(i@a{sv})", 0, properties(nullptr, props));
      } else if (const Entry* e = find(id)) {
        g_variant_builder_add(&b, "(i@a{sv})", id, properties(e, props));
      }
    }
  }
  return g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b));
}

GVariant* MenuModel::property(int id, const std::string& name) const {
  const Entry* e = nullptr;
  if (id != 0) {
    e = find(id);
    if (!e) return nullptr;
  }
  // The new dictionary is floating, so it is sunk to be owned and freed here. The looked-up value
  // carries its own reference and outlives it.
  GVariant* all = g_variant_ref_sink(properties(e, {name}));
  GVariant* value = g_variant_lookup_value(all, name.c_str(), nullptr);
  g_variant_unref(all);
  return value;
}

std::optional<std::string> MenuModel::clicked(int n) const {
  if (n == 0) return std::nullopt;
  if (const Entry* e = find(n)) {
    if (e->item.separator || !e->item.enabled) return std::nullopt;
    return e->item.id;
  }
  // The number is not in the current menu but may come from an earlier one. After A, B (1, 2) is
  // replaced by B alone, a click on 1 still gives A.
  auto it = ids_.find(n);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

}  // namespace platform::tray
