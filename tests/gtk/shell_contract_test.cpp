// The shell's thread contract on the GTK shell: this thread runs its event
// loop while each case runs on a worker.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "gtk/with_shell.h"
#include "support/shell_contract.h"

namespace {

// The web view named `label` (the shell names each view by its label).
GtkWidget* find_view(GtkWidget* widget, const std::string& label) {
  // The widget itself is tested before its children, so the search goes depth first and the first
  // match in child order wins. A widget that is neither the view nor a container ends its branch
  // with null.
  if (WEBKIT_IS_WEB_VIEW(widget) && label == gtk_widget_get_name(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  // GTK hands over a new list whose widgets still belong to the container, so the list is freed
  // and the widgets are not.
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = find_view(GTK_WIDGET(c->data), label);
  g_list_free(children);
  return found;
}

// Searches the toplevels in turn and returns the first match, so a label has to be unique across
// windows. It touches widgets and so has to run on the main thread, which the probes reach through
// on_main.
GtkWidget* find_view(const std::string& label) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = all; w && !found; w = w->next) found = find_view(GTK_WIDGET(w->data), label);
  g_list_free(all);
  return found;
}

// The title must match exactly. A window without a title gives null here and is passed over.
GtkWindow* find_window(const std::string& title) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* w = all; w && !found; w = w->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
    if (t && title == t) found = GTK_WINDOW(w->data);
  }
  g_list_free(all);
  return found;
}

template <class T>
T on_main(shell::Shell& shell, std::function<T()> fn) {
  // The worker blocks here until the main loop has run `fn`. Called from the main thread it would
  // block the very loop that has to run the closure, and end in the timeout. The closure holds
  // copies of `fn` and `answer`, so it can still run after the wait was given up. A timeout fails
  // the test and gives an empty T, such as nullopt.
  rt::OneShot<T> answer;
  shell.post([fn, answer] { answer.send(fn()); });
  auto got = answer.recv_for(std::chrono::seconds(10));
  EXPECT_TRUE(got) << "the main loop did not run";
  return got ? std::move(*got) : T{};
}

}  // namespace

TEST(ShellContract, GtkShellKeepsTheThreadContract) {
  if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
  gtktest::with_shell("contract", [](shell::GtkShell& shell) {
    contract::Probe probe;
    // The box GTK gives the view: what its overlay asks the shell for.
    probe.box = [&shell](const std::string& label) {
      return on_main<std::optional<shell::ViewBounds>>(shell, [label]() -> std::optional<shell::ViewBounds> {
        GtkWidget* view = find_view(label);
        GtkWidget* overlay = view ? gtk_widget_get_parent(view) : nullptr;
        if (!overlay || !GTK_IS_OVERLAY(overlay)) return std::nullopt;
        GdkRectangle box{};
        gboolean placed = FALSE;
        // Emitting the overlay's own layout signal by hand gets the box straight from its handler,
        // without waiting for GTK to lay the window out.
        g_signal_emit_by_name(overlay, "get-child-position", view, &box, &placed);
        if (!placed) return std::nullopt;
        return shell::ViewBounds{double(box.x), double(box.y), double(box.width), double(box.height)};
      });
    };
    // Overlay children are drawn in their order, the last on top.
    probe.stacking = [&shell](const std::string& window) {
      return on_main<std::vector<std::string>>(shell, [window] {
        std::vector<std::string> out;
        GtkWindow* w = find_window("contract-" + window);
        GtkWidget* overlay = w ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
        if (!overlay || !GTK_IS_OVERLAY(overlay)) return out;
        std::vector<std::pair<int, std::string>> placed;
        GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
        for (GList* c = children; c; c = c->next) {
          GtkWidget* child = GTK_WIDGET(c->data);
          if (!WEBKIT_IS_WEB_VIEW(child)) continue;
          int index = 0;
          // The list also holds children that are no web views, so the order is taken from the
          // overlay's "index" property. Views "b" at 2 and "a" at 1 sort to "a", "b", bottom
          // first.
          gtk_container_child_get(GTK_CONTAINER(overlay), child, "index", &index, nullptr);
          placed.emplace_back(index, gtk_widget_get_name(child));
        }
        g_list_free(children);
        std::sort(placed.begin(), placed.end());
        for (auto& [index, label] : placed) out.push_back(label);
        return out;
      });
    };
    probe.runs_scripts = true;
    probe.hear = [&shell](const std::string& label) {
      auto bridge = [&] {
        auto r = contract::evaluated([&](auto done) { shell.eval(label, "typeof window.vimble", done); });
        return r && *r == "object";
      };
      // The next script calls vimble.listen, which would throw in a page where the bridge is not
      // there yet.
      ASSERT_TRUE(contract::eventually(bridge)) << "the page's bridge did not come up";
      auto noting = contract::evaluated([&](auto done) {
        shell.eval(label,
                   "window.heard = [];"
                   "for (const name of ['state', 'viewer-state', 'viewer-error'])"
                   "  vimble.listen(name, (e) => heard.push(e.event + ' ' + JSON.stringify(e.payload)));"
                   "true",
                   done);
      });
      ASSERT_TRUE(noting) << noting.error();
    };
    probe.heard = [&shell](const std::string& label) {
      std::vector<std::string> out;
      // A page that was never told to listen gives an empty list, and so does a failed evaluation,
      // so an empty result alone does not prove that the page was reachable.
      auto r = contract::evaluated([&](auto done) { shell.eval(label, "window.heard || []", done); });
      if (r && r->is_array()) {
        for (const auto& e : *r) out.push_back(e.is_string() ? e.get<std::string>() : e.dump());
      }
      return out;
    };
    // The cases run one after another on the same shell, so what one leaves open is still there
    // for the next.
    for (const contract::Case& c : contract::cases()) {
      SCOPED_TRACE(c.name);
      c.body(shell, probe);
    }
  });
}
