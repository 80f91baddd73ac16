/*
 * Checks the data a desktop tray menu is served from: label escaping, icon bytes, the numbered
 * layout and the way a click leads back to an item id. The layout tests hand a list of items to
 * set(), read the result back as GVariant values and compare it as printed text. Numbers are the
 * link between the two directions: layout() gives them out and clicked() takes them in, so a set()
 * has to come before either means anything. Helpers at the top print a variant, find a number by
 * its label and build a typical menu.
 */
#include "platform/tray_model.h"

#include <gtest/gtest.h>

using platform::MenuItem;
using namespace platform::tray;

namespace {

// Takes over a floating variant: g_variant_ref_sink claims it and the unref at the end frees it,
// so a fresh result can be passed straight in. Null prints as "(null)", which lets a test compare
// a missing item as text too.
std::string print(GVariant* v) {
  if (!v) return "(null)";
  g_variant_ref_sink(v);
  gchar* s = g_variant_print(v, FALSE);
  std::string out = s;
  g_free(s);
  g_variant_unref(v);
  return out;
}

// The number the layout gives to the item with that label.
int number_of(const MenuModel& m, const std::string& label) {
  // The layout is (revision, (number, properties, children)), so child 1 is the root and child 2
  // of the root is its list of rows. Every g_variant_get_child_value hands back a reference that
  // has to be released here.
  GVariant* l = g_variant_ref_sink(m.layout(0, -1, {}));
  GVariant* root = g_variant_get_child_value(l, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  int found = -1;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each row sits in the list boxed as a variant, so it must be unboxed before its number and
    // properties can be read.
    GVariant* child = g_variant_get_variant(boxed);
    int n = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &n);
    props = g_variant_get_child_value(child, 1);
    const char* text = nullptr;
    // "&s" borrows the text from props instead of copying it, so the comparison has to happen
    // before props is released. With equal labels the last row wins; with none the result stays
    // -1.
    if (g_variant_lookup(props, "label", "&s", &text) && label == text) found = n;
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(l);
  return found;
}

// The fields are id, text, enabled and separator, in that order. Two live names give six rows: a
// disabled header with the count, the two channels, a separator, then open and quit.
std::vector<MenuItem> menu(std::vector<std::string> live) {
  std::vector<MenuItem> items{{"noop", "Live now (" + std::to_string(live.size()) + ")", false, false}};
  for (const auto& l : live) items.push_back({"live:" + l, "● " + l, true, false});
  items.push_back({"", "", true, true});
  items.push_back({"open", "Open Vimble", true, false});
  items.push_back({"quit", "Quit", true, false});
  return items;
}

}  // namespace

// An underscore marks the access key in such labels, so a literal one is doubled: "a_b" becomes
// "a__b". An ampersand has no special meaning here and must come out unchanged.
TEST(TrayModel, LabelsEscapeTheAccessKeyMarkOnly) {
  std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a_b", "a__b"},
      {"__", "____"},
      {"R&D", "R&D"},
      {"A && B", "A && B"},
      {"🔔  x_y  ·  Games & Stuff", "🔔  x__y  ·  Games & Stuff"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_label(in), out) << in;
}

// The 0xEE bytes are row padding. A conversion that ignored the row stride of 12 would carry them
// into the picture.
TEST(TrayModel, PixmapIsArgbInNetworkOrder) {
  // Two pixels per row, rows padded to 12 bytes.
  const unsigned char rgba[] = {1, 2,  3,  4,  5,  6,  7,  8,  0xEE, 0xEE, 0xEE, 0xEE,
                                9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE};
  // Alpha moves to the front of each pixel: 1,2,3,4 becomes 4,1,2,3. The length 16 is given to the
  // string because byte data must not depend on a terminator.
  EXPECT_EQ(argb32_from_rgba(rgba, 2, 2, 12, 4),
            std::string("\x04\x01\x02\x03\x08\x05\x06\x07\x0c\x09\x0a\x0b\x10\x0d\x0e\x0f", 16));
  const unsigned char rgb[] = {1, 2, 3, 4, 5, 6, 0, 0};
  // With three channels there is no alpha to move, so each pixel gets 0xff, fully opaque. The two
  // spare bytes of the row are left out.
  EXPECT_EQ(argb32_from_rgba(rgb, 2, 1, 8, 3), std::string("\xff\x01\x02\x03\xff\x04\x05\x06", 8));
  // A width of zero gives no bytes at all.
  EXPECT_EQ(argb32_from_rgba(rgb, 0, 1, 8, 3), "");
}

TEST(TrayModel, LayoutServesTheMenu) {
  MenuModel m;
  // set() returns the layout's revision, the same number that layout() puts first in its answer.
  EXPECT_EQ(m.set({{"noop", "Nobody is live", false, false},
                   {"live:a_b", "● a_b  ·  Art & Craft", true, false},
                   {"", "", true, true},
                   {"quit", "Quit", true, false}}),
            1u);
  GVariant* typed = g_variant_ref_sink(m.layout(0, -1, {}));
  EXPECT_STREQ(g_variant_get_type_string(typed), "(u(ia{sv}av))");
  g_variant_unref(typed);
  EXPECT_EQ(print(m.layout(0, -1, {})),
            "(1, (0, {'children-display': <'submenu'>}, "
            "[<(1, {'label': <'Nobody is live'>, 'enabled': <false>}, @av [])>, "
            "<(2, {'label': <'● a__b  ·  Art & Craft'>, 'enabled': <true>}, @av [])>, "
            "<(3, {'type': <'separator'>}, @av [])>, "
            "<(4, {'label': <'Quit'>, 'enabled': <true>}, @av [])>]))");
  // Depth 0: the root alone. One item, limited to one property.
  EXPECT_EQ(print(m.layout(0, 0, {})), "(1, (0, {'children-display': <'submenu'>}, []))");
  // The first argument picks the item to start from, so asking for 4 puts Quit where the root
  // would be. An unknown number gives null.
  EXPECT_EQ(print(m.layout(4, -1, {"label"})), "(1, (4, {'label': <'Quit'>}, []))");
  EXPECT_EQ(print(m.layout(99, -1, {})), "(null)");
  // Unknown numbers are skipped instead of failing the whole request, and a property an item does
  // not have is left out of its row.
  EXPECT_EQ(print(m.group_properties({4, 99, 3}, {"label", "type"})),
            "([(4, {'label': <'Quit'>}), (3, {'type': <'separator'>})],)");
  EXPECT_EQ(print(m.property(2, "label")), "'● a__b  ·  Art & Craft'");
  EXPECT_EQ(print(m.property(2, "icon-name")), "(null)");
  // The same menu again (every state sets it) is no new layout.
  EXPECT_EQ(m.set({{"noop", "Nobody is live", false, false},
                   {"live:a_b", "● a_b  ·  Art & Craft", true, false},
                   {"", "", true, true},
                   {"quit", "Quit", true, false}}),
            1u);
  EXPECT_EQ(print(m.layout(4, -1, {"label"})), "(1, (4, {'label': <'Quit'>}, []))");
  // Emptying the menu is a change, so the revision goes from 1 to 2. Setting it empty again leaves
  // it at 2.
  EXPECT_EQ(m.set({}), 2u);
  EXPECT_EQ(print(m.layout(0, -1, {})), "(2, (0, {'children-display': <'submenu'>}, []))");
  EXPECT_EQ(m.set({}), 2u);
}

TEST(TrayModel, ClicksFindTheItemTheUserSaw) {
  MenuModel m;
  m.set(menu({"anna", "bert"}));
  int quit = number_of(m, "Quit");
  int bert = number_of(m, "● bert");
  int header = number_of(m, "Live now (2)");
  EXPECT_EQ(m.clicked(quit), "quit");
  EXPECT_EQ(m.clicked(bert), "live:bert");
  EXPECT_EQ(m.clicked(header), std::nullopt);  // disabled
  EXPECT_EQ(m.clicked(0), std::nullopt);       // the root
  EXPECT_EQ(m.clicked(1000), std::nullopt);

  // Rebuilt with other channels: the items that stay keep their numbers,
  // and a click from the old layout still means what it showed.
  m.set(menu({"carl"}));
  // Numbers follow the item and not its position: Quit moves up a row here when two channels
  // become one, yet keeps its number.
  EXPECT_EQ(number_of(m, "Quit"), quit);
  EXPECT_EQ(m.clicked(bert), "live:bert");
  EXPECT_EQ(number_of(m, "● bert"), -1);
  EXPECT_EQ(m.clicked(number_of(m, "● carl")), "live:carl");

  // A separator is never a choice, and an id listed twice gets a number per row.
  MenuModel d;
  // Numbers start at 1 in row order in a fresh model, so 2 is the separator. It is marked enabled,
  // which shows that being a separator is enough to refuse the click.
  d.set({{"x", "One", true, false}, {"", "", true, true}, {"x", "Two", true, false}});
  EXPECT_EQ(d.clicked(2), std::nullopt);
  EXPECT_NE(number_of(d, "One"), number_of(d, "Two"));
  EXPECT_EQ(d.clicked(number_of(d, "Two")), "x");
}
