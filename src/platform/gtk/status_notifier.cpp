/*
 * Puts a tray icon and its menu on the session bus and follows whether a tray host shows them. The
 * start function exports one object for the item and one for the menu, asks for a bus name and
 * then watches for the StatusNotifierWatcher; each time that appears, the item is registered and
 * the watcher is asked about hosts. Calls from a host are answered out of Core, and clicks go on
 * to the handlers in the spec. Callbacks hold Core through a shared_ptr, so it can outlive the
 * StatusNotifier, whose destructor takes the registrations back. Core's mutex guards the menu and
 * the tooltip, while the watcher and retry state belongs to the main thread.
 */
#include "platform/gtk/status_notifier.h"

#include <atomic>
#include <cstdio>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <unistd.h>

#include "platform/tray_model.h"

namespace platform::gtk {

namespace {

// The watcher's interface has the same name as its bus name, so the calls below pass this constant
// for both.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// A watcher that refuses or fails a registration (a panel still starting,
// a host busy with its own restart) is asked again while it keeps its name:
// after 1 s, then twice as long each time, at most this many times; a new
// watcher starts the count again. Without it the icon stays away until the
// next panel restart.
constexpr guint kRegisterRetryFirstMs = 1000;
constexpr int kRegisterRetries = 5;

// GDBus checks incoming calls against these signatures before a handler runs, so the handlers
// unpack their parameters without testing types. A signature changed here needs the same change in
// the format strings that unpack the call or build its reply.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)xml";

// Parsed at the first call and kept for the rest of the process, so all trays share one copy.
GDBusNodeInfo* introspection() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// The "&s" format only borrows a pointer into the variant, so each string is copied; the variant
// itself stays the caller's to release.
std::vector<std::string> strings(GVariant* as) {
  std::vector<std::string> out;
  GVariantIter it;
  const char* s = nullptr;
  g_variant_iter_init(&it, as);
  while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
  return out;
}

std::vector<int> ints(GVariant* ai) {
  std::vector<int> out;
  GVariantIter it;
  gint32 n = 0;
  g_variant_iter_init(&it, ai);
  while (g_variant_iter_next(&it, "i", &n)) out.push_back(n);
  return out;
}

void warn(const std::string& text) { std::fprintf(stderr, "tray: %s\n", text.c_str()); }

}  // namespace

// What the handle, the exported objects, the bus watch and the pending calls share. It holds no
// pointer back to the StatusNotifier, so a late reply finds a whole Core even when the handle is
// gone.
struct StatusNotifier::Core {
  std::mutex mutex;  // guards the fields below that change after start
  tray::MenuModel menu;
  std::string tooltip;

  // Fixed after start.
  NotifierSpec spec;
  GDBusConnection* bus = nullptr;
  std::string bus_name;  // empty when the name could not be had
  std::string item_path, menu_path;
  guint item_registration = 0, menu_registration = 0, watch = 0;
  // Main thread only: whether a watcher holds its name, and the retry of a
  // refused registration.
  bool watcher_present = false;
  int retries = 0;
  guint retry_source = 0;
  // Whether a host shows the icon: what the handler was last told (main
  // thread), the same for any thread, and the signals that ask again. A
  // reply to an older question is dropped (its number is not the last).
  std::optional<bool> told;
  // Atomic because shown() reads it from any thread without the mutex, whereas told is the main
  // thread's and can also say that nothing was told yet.
  std::atomic<bool> shown{false};
  guint host_signals[2] = {0, 0};
  guint64 host_question = 0;

  ~Core() {
    // The bus reference belongs to the core and not to the handle, so it goes only when the last
    // callback has let go of the core.
    if (bus) g_object_unref(bus);
  }

  // Built anew for each read, with one entry of width, height and bytes per size. The spec is
  // fixed after start, so no lock is needed, and the type given up front makes an empty list of
  // pixmaps a valid empty array.
  GVariant* pixmaps() {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& p : spec.pixmaps) {
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
    }
    return g_variant_builder_end(&b);
  }

  void emit(const char* path, const char* interface, const char* signal, GVariant* params) {
    if (!bus) {
      // Nobody else will consume the parameters without a bus, so a floating variant is sunk and
      // released here; otherwise the emit call takes it over.
      if (params) g_variant_unref(g_variant_ref_sink(params));
      return;
    }
    g_dbus_connection_emit_signal(bus, nullptr, path, interface, signal, params, nullptr);
  }

  // The watcher takes our bus name; without one, the object path (it then
  // uses the sender's unique name).
  // `self` is this core's own handle, which the answer keeps alive.
  void register_with_watcher(const std::shared_ptr<Core>& self) {
    // A bus name alone stands for the default path /StatusNotifierItem, so just the tray with
    // number 1 can register by it. Number 2 sends /StatusNotifierItem/2, even when it got its bus
    // name.
    std::string service = bus_name.empty() || spec.number != 1 ? item_path : bus_name;
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* held = static_cast<std::shared_ptr<Core>*>(data);
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply) {
            g_variant_unref(reply);
          } else {
            (*held)->refused(*held, error->message);
            g_error_free(error);
          }
          // Released last, since the core is still in use above; refused makes a copy of its own
          // when it sets up a retry.
          delete held;
        },
        new std::shared_ptr<Core>(self));
  }

  void refused(const std::shared_ptr<Core>& self, const char* why) {
    // Gives up when the watcher is gone (a new one starts afresh by itself), when a retry is
    // already waiting, or when the retries are used up. A second timer would overwrite
    // retry_source, and the first could then no longer be cancelled. The destructor clears
    // watcher_present, so a refusal that arrives after it sets no timer either.
    if (!watcher_present || retry_source || retries >= kRegisterRetries || !bus) {
      warn(fmt::format("the tray host refused the icon: {}", why));
      return;
    }
    // The shift doubles the wait: retries of 0 to 4 give 1000, 2000, 4000, 8000 and 16000 ms, and
    // the refusal after that is final for this watcher.
    guint delay = kRegisterRetryFirstMs << retries;
    ++retries;
    warn(fmt::format("the tray host refused the icon: {}; asking again in {} ms", why, delay));
    retry_source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, delay,
        [](gpointer data) -> gboolean {
          auto& core = *static_cast<std::shared_ptr<Core>*>(data);
          // This source ends with the return below, so its id is cleared first: a refusal of the
          // new attempt would otherwise take it for a waiting retry, and cancel_retry would remove
          // a source that no longer exists.
          core->retry_source = 0;
          if (core->watcher_present) core->register_with_watcher(core);
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Core>(self), [](gpointer p) { delete static_cast<std::shared_ptr<Core>*>(p); });
  }

  // Removing the source also runs its destroy notify, which frees the core reference the timer
  // held. With no retry waiting this does nothing.
  void cancel_retry() {
    if (retry_source) g_source_remove(retry_source);
    retry_source = 0;
  }

  // Main thread only, as told has no lock. The first call reaches the handler whatever its value,
  // because told is still empty; later calls do so only on a change. The new state is stored
  // before the handler runs, so a handler that asks shown() gets the same answer.
  void set_shown(bool now) {
    shown = now;
    if (told && *told == now) return;
    told = now;
    if (spec.handlers.on_shown) spec.handlers.on_shown(now);
  }

  // Asks the running watcher whether a host is registered. A watcher that
  // cannot say is taken as one without a host: the program then keeps a
  // window the user can reach.
  void ask_host(const std::shared_ptr<Core>& self) {
    // The number travels with the question: when two host signals come close together, questions 1
    // and 2 are both on their way, and the reply to 1 is dropped because host_question is already
    // 2.
    guint64 question = ++host_question;
    struct Asked {
      std::shared_ptr<Core> core;
      guint64 question;
    };
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Owned from the first line on, so each way out of the callback frees the question and
          // its core reference.
          std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          bool host = false;
          if (reply) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            // The type is tested first because g_variant_get_boolean demands a boolean; a value of
            // another type counts as no host.
            host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
            g_variant_unref(value);
            g_variant_unref(reply);
          } else {
            g_error_free(error);
          }
          Core& core = *asked->core;
          // The loss of the watcher and the destructor both raise the number and clear
          // watcher_present, so a reply still on its way then changes nothing.
          if (asked->question != core.host_question || !core.watcher_present) return;
          core.set_shown(host);
        },
        new Asked{self, question});
  }
};

namespace {

using Core = StatusNotifier::Core;

// The user data of a registration is a heap-made shared_ptr from new_ref, not a bare Core pointer.
// GLib hands it to free_ref once the registration has ended, so the core lives as long as a
// callback may need it.
Core& core_of(gpointer user_data) { return **static_cast<std::shared_ptr<Core>*>(user_data); }
gpointer new_ref(const std::shared_ptr<Core>& core) { return new std::shared_ptr<Core>(core); }
void free_ref(gpointer p) { delete static_cast<std::shared_ptr<Core>*>(p); }

// The four methods of the item interface all arrive here and get the same empty reply, which fits
// because none of them declares a result.
void item_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer user_data) {
  Core& core = core_of(user_data);
  // Answer first: the handler may end the program.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // The primary click shows the program; the secondary one, the host's
  // own context-menu request and scrolling mean nothing here (the host
  // shows the menu itself).
  if (g_strcmp0(method, "Activate") == 0 && core.spec.handlers.on_activate) core.spec.handlers.on_activate();
}

// Each property declared for the item in the XML needs its branch here, or a read of it ends in
// the error at the bottom. A null return must come with the error set.
GVariant* item_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError** error,
                        gpointer user_data) {
  Core& core = core_of(user_data);
  std::string n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(core.spec.item_id.c_str());
  if (n == "Title") return g_variant_new_string(core.spec.title.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
      n == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (n == "IconPixmap") return core.pixmaps();
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap")
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
  if (n == "ToolTip") {
    // Of what is read here only the tooltip can change after start, so the other branches need no
    // lock. The text is copied into the variant before the lock is released.
    std::lock_guard lock(core.mutex);
    return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                         core.tooltip.c_str(), "");
  }
  // With false a host sends the primary click as Activate and does not open the menu for it.
  if (n == "ItemIsMenu") return g_variant_new_boolean(false);
  if (n == "Menu") return g_variant_new_object_path(core.menu_path.c_str());
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// Works in two stages. Under the lock it reads the menu, sends the reply and collects the ids that
// were clicked; after the lock it calls the menu handler for these. Methods that cannot carry a
// click return from within the first stage.
void menu_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                 GDBusMethodInvocation* invocation, gpointer user_data) {
  Core& core = core_of(user_data);
  std::string m = method;
  std::vector<std::string> chosen;  // ids to hand to the menu handler, after the answer

  // Needs the lock, since it reads the menu. Events other than "clicked" are passed over, and so
  // is an item for which the menu gives no id; otherwise the host's number is turned into the
  // program's own string id.
  auto choose = [&](int n, const char* event) {
    if (g_strcmp0(event, "clicked") != 0) return;
    if (auto id = core.menu.clicked(n)) chosen.push_back(*id);
  };

  {
    std::lock_guard lock(core.mutex);
    if (m == "GetLayout") {
      gint32 parent = 0, depth = 0;
      GVariant* names = nullptr;
      g_variant_get(params, "(ii@as)", &parent, &depth, &names);
      GVariant* layout = core.menu.layout(parent, depth, strings(names));
      g_variant_unref(names);
      if (!layout) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no item %d",
                                              parent);
        return;
      }
      // The variant goes out as the whole reply, so the menu's layout function has to give the
      // full tuple of revision and tree that the XML declares.
      g_dbus_method_invocation_return_value(invocation, layout);
      return;
    }
    if (m == "GetGroupProperties") {
      GVariant* ids = nullptr;
      GVariant* names = nullptr;
      // The "@" formats give new references, which are released below, while "&s" in other
      // branches borrows from params and must not be freed.
      g_variant_get(params, "(@ai@as)", &ids, &names);
      g_dbus_method_invocation_return_value(invocation, core.menu.group_properties(ints(ids), strings(names)));
      g_variant_unref(ids);
      g_variant_unref(names);
      return;
    }
    if (m == "GetProperty") {
      gint32 id = 0;
      const char* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      GVariant* value = core.menu.property(id, name);
      if (!value) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no property %s of %d", name, id);
        return;
      }
      // Packing the value as "v" gives the reply a reference of its own, so the one that came from
      // the menu is released after it.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
      return;
    }
    if (m == "Event") {
      gint32 id = 0;
      const char* event = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      // There is no early return in this branch: the chosen id has to reach the handler after the
      // lock. The reply is empty whether or not the id was known.
      choose(id, event);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "EventGroup") {
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      GVariantIter* it = nullptr;
      g_variant_get(params, "(a(isvu))", &it);
      gint32 id = 0;
      const char* event = nullptr;
      while (g_variant_iter_next(it, "(i&svu)", &id, &event, nullptr, nullptr)) {
        // An unknown id does not stop the batch: for clicks on 3 and 99 where only 3 exists, 3 is
        // handed on and 99 is returned in idErrors.
        if (core.menu.has(id)) {
          choose(id, event);
        } else {
          g_variant_builder_add(&errors, "i", id);
        }
      }
      g_variant_iter_free(it);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    } else if (m == "AboutToShow") {
      // The menu is complete once set_menu has run and is not filled on opening, so a host never
      // has to fetch it again before showing it.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
      return;
    } else if (m == "AboutToShowGroup") {
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      GVariant* ids = nullptr;
      g_variant_get(params, "(@ai)", &ids);
      // The first list of the reply stays empty for the same reason as in AboutToShow; only ids
      // the menu does not know are reported, in the second.
      for (int id : ints(ids)) {
        if (!core.menu.has(id)) g_variant_builder_add(&errors, "i", id);
      }
      g_variant_unref(ids);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), &errors));
      return;
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                            method);
      return;
    }
  }
  // The lock is released: the handler may rebuild the menu.
  if (core.spec.handlers.on_menu) {
    // Called in the order of the events. The ids are copies, so they stay good when the handler
    // for one click replaces the menu before the next.
    for (const auto& id : chosen) core.spec.handlers.on_menu(id);
  }
}

// The answers are constants, so neither the core nor its lock is used. IconThemePath is a list of
// strings here, unlike the item's property of the same name, which is a single string.
GVariant* menu_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError** error,
                        gpointer) {
  std::string n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// The empty third slot is the property setter: the XML declares every property of both interfaces
// as read-only.
const GDBusInterfaceVTable kItemVTable = {item_method, item_property, nullptr, {}};
const GDBusInterfaceVTable kMenuVTable = {menu_method, menu_property, nullptr, {}};

}  // namespace

Result<std::shared_ptr<StatusNotifier>> StatusNotifier::start(GDBusConnection* bus, NotifierSpec spec) {
  auto core = std::make_shared<Core>();
  core->tooltip = tray::valid_utf8(spec.tooltip);
  // Kept aside because the spec is moved into the core on the next line, and the paths and the bus
  // name still need the number.
  int number = spec.number;
  core->spec = std::move(spec);
  // Trays of one process share the session bus connection, where a path can carry an interface
  // only once. Number 1 therefore gets the plain paths and number 2 gets /StatusNotifierItem/2 and
  // /MenuBar/2.
  core->item_path = number == 1 ? "/StatusNotifierItem" : fmt::format("/StatusNotifierItem/{}", number);
  core->menu_path = number == 1 ? "/MenuBar" : fmt::format("/MenuBar/{}", number);
  std::shared_ptr<StatusNotifier> self(new StatusNotifier(core));
  if (!bus) {
    // Nothing can show the icon; the handler hears so from the main loop,
    // as it would from a bus.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<Core>*>(data))->set_shown(false);
          return G_SOURCE_REMOVE;
        },
        new_ref(core), free_ref);
    return self;
  }
  core->bus = G_DBUS_CONNECTION(g_object_ref(bus));

  GError* error = nullptr;
  // The objects are exported before the name is requested and the watcher is called, so a host
  // that reacts at once finds them answering.
  core->item_registration = g_dbus_connection_register_object(
      bus, core->item_path.c_str(), g_dbus_node_info_lookup_interface(introspection(), kItemInterface), &kItemVTable,
      new_ref(core), free_ref, &error);
  if (core->item_registration) {
    core->menu_registration = g_dbus_connection_register_object(
        bus, core->menu_path.c_str(), g_dbus_node_info_lookup_interface(introspection(), kMenuInterface), &kMenuVTable,
        new_ref(core), free_ref, &error);
  }
  // The menu is only exported after the item, so its id stays 0 when either step failed; this one
  // test covers both, and error is set in each case.
  if (!core->menu_registration) {
    std::string text = fmt::format("cannot put the tray icon on the session bus: {}", error->message);
    g_error_free(error);
    return fail(text);  // the destructor of self takes back what was done
  }

  // A well-known name of the form the protocol suggests; hosts find the
  // item without it too, so a refusal is only noted.
  std::string name = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), number);
  // Waits for the bus to answer, so that bus_name is settled before the first registration chooses
  // between name and path.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply) {
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // Any other answer leaves bus_name empty: registration then goes by the object path, and the
    // destructor has no name to release.
    if (answer == 1 /* primary owner */) core->bus_name = name;
  } else {
    warn(fmt::format("no bus name {}: {}", name, error->message));
    g_error_free(error);
  }

  // A host that comes or goes is announced by the watcher; either way the
  // watcher is asked again, since several hosts may be registered.
  const char* host_signal_names[2] = {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"};
  for (int i = 0; i < 2; ++i) {
    core->host_signals[i] = g_dbus_connection_signal_subscribe(
        bus, kWatcherName, kWatcherName, host_signal_names[i], kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer user_data) {
          auto& core = *static_cast<std::shared_ptr<Core>*>(user_data);
          // A signal that comes before the watcher is marked present can be passed over, because
          // its appearance asks the same question.
          if (core->watcher_present) core->ask_host(core);
        },
        new_ref(core), free_ref);
  }
  // Register now if a watcher runs, and again each time one appears (a
  // restarted panel's watcher knows nothing of the items before it).
  core->watch = g_bus_watch_name_on_connection(
      bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer user_data) {
        auto& core = *static_cast<std::shared_ptr<Core>*>(user_data);
        core->watcher_present = true;
        core->retries = 0;
        // A retry still waiting would register the item a second time, as that is done right
        // below.
        core->cancel_retry();
        core->register_with_watcher(core);
        core->ask_host(core);
      },
      [](GDBusConnection*, const char*, gpointer user_data) {
        // GIO also calls this at the beginning when no watcher runs, so the handler gets a first
        // answer without one too.
        Core& core = core_of(user_data);
        core.watcher_present = false;
        core.cancel_retry();
        ++core.host_question;
        core.set_shown(false);
      },
      new_ref(core), free_ref);
  return self;
}

StatusNotifier::~StatusNotifier() {
  Core& core = *core_;
  // Without a bus nothing was registered. Further down, ids of 0 mark steps that start did not
  // reach, so the same code also undoes a start that failed halfway.
  if (!core.bus) return;
  if (core.watch) g_bus_unwatch_name(core.watch);
  for (guint& id : core.host_signals) {
    if (id) g_dbus_connection_signal_unsubscribe(core.bus, id);
    id = 0;
  }
  ++core.host_question;
  core.watcher_present = false;
  core.cancel_retry();
  if (core.item_registration) g_dbus_connection_unregister_object(core.bus, core.item_registration);
  if (core.menu_registration) g_dbus_connection_unregister_object(core.bus, core.menu_registration);
  if (!core.bus_name.empty()) {
    // Sent without a callback and not waited for, so nothing here depends on the answer.
    g_dbus_connection_call(core.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReleaseName", g_variant_new("(s)", core.bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           -1, nullptr, nullptr, nullptr);
  }
}

// The menu and the tooltip are set again on every state of the program;
// a host hears only of a change, so an unchanged menu wakes no panel.
Result<> StatusNotifier::set_menu(const std::vector<MenuItem>& items) {
  uint32_t before = 0, revision = 0;
  {
    std::lock_guard lock(core_->mutex);
    // Both revisions are read under one lock, so a set_menu on another thread cannot slip in
    // between and hide or fake a change.
    before = core_->menu.revision();
    revision = core_->menu.set(items);
  }
  if (revision == before) return {};
  // Emitted after the lock is released. Parent 0 is the root of the menu, which tells hosts that
  // the whole layout has changed.
  core_->emit(core_->menu_path.c_str(), kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", revision, 0));
  return {};
}

// False until a watcher has said that a host is registered, and false again once the watcher is
// gone.
bool StatusNotifier::shown() const { return core_->shown; }

Result<> StatusNotifier::set_tooltip(const std::string& text) {
  {
    std::lock_guard lock(core_->mutex);
    // Compared in the form hosts get to see, so two inputs that come to the same valid text cause
    // no signal.
    std::string tooltip = tray::valid_utf8(text);
    if (tooltip == core_->tooltip) return {};
    core_->tooltip = std::move(tooltip);
  }
  // The signal carries no text: a host reads the ToolTip property again, which is why the new
  // value has to be stored first.
  core_->emit(core_->item_path.c_str(), kItemInterface, "NewToolTip", nullptr);
  return {};
}

}  // namespace platform::gtk
