/*
 * Plays the panel's side of the tray protocol on one bus connection: an exported watcher object
 * records registrations, and blocking helpers call methods on the registered items. Registrations,
 * the grant of the name and replies are dispatched by the main context, so they arrive only while
 * something iterates it, as spin_until does. Reading a tooltip or menu and sending a click all
 * pass through call(), which turns a bus error into text.
 */
#include "support/tray_host.h"

#include <fmt/format.h>

namespace support {

namespace {

// Takes ownership of e and frees it, so the caller must not use it afterwards.
std::string take_error(GError* e) {
  std::string text = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return text;
}

// Parsed once and kept for the life of the process, so a restarted watcher reuses it. GDBus checks
// incoming calls against this XML before it runs a handler, which is why the handlers below
// neither test the argument types nor look at the method or property name.
GDBusNodeInfo* watcher_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<signal name='StatusNotifierHostRegistered'/>"
      "<signal name='StatusNotifierHostUnregistered'/>"
      "</interface></node>",
      nullptr);
  return info;
}

}  // namespace

// When the address is unset or connecting fails, conn_ stays null, and start_watcher and call
// answer "no session bus". The connection is not the one g_bus_get shares, so the host has a bus
// name of its own even beside an item in the same process.
TrayHost::TrayHost() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) return;
  conn_ = g_dbus_connection_new_for_address_sync(address,
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, nullptr);
}

// The watcher goes first: its object and name callbacks hold this as their data, and giving them
// up needs the connection.
TrayHost::~TrayHost() {
  stop_watcher();
  if (conn_) {
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }
}

Result<> TrayHost::start_watcher() {
  if (!conn_) return fail("no session bus");
  if (watcher_name_) return {};
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const char* sender, const char*, const char*, const char*, GVariant* params,
         GDBusMethodInvocation* invocation, gpointer data) {
        auto* host = static_cast<TrayHost*>(data);
        // Refusing comes before the arguments are read, so a refused call leaves registered_ as it
        // was. After refuse_next(2), two registrations fail, refused() has grown by 2, and the
        // third is recorded.
        if (host->refuse_ > 0) {
          --host->refuse_;
          ++host->refused_;
          g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "not ready yet");
          return;
        }
        const char* service = nullptr;
        g_variant_get(params, "(&s)", &service);
        // An object path stands for that path on the caller's connection.
        std::string s = service[0] == '/' ? std::string(sender) : std::string(service);
        // Repeats are kept: a service that registers twice takes two places, and wait_for_item
        // counts both.
        static_cast<TrayHost*>(data)->registered_.push_back(s);
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer data) -> GVariant* {
        auto* host = static_cast<TrayHost*>(data);
        ++host->host_asked_;
        return g_variant_new_boolean(host->host_);
      },
      nullptr,
      {}};
  GError* error = nullptr;
  // The object is exported before the name is requested, so a program that reacts to the name's
  // appearance finds the object already there.
  watcher_object_ = g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", watcher_info()->interfaces[0],
                                                      &vtable, this, nullptr, &error);
  if (!watcher_object_) return fail(take_error(error));
  watcher_owned_ = false;
  // The grant arrives later through the main context, hence the wait below. While another owner
  // keeps the name, the request stays queued on the bus and the wait fails after spin_until's
  // default 20 seconds.
  watcher_name_ = g_bus_own_name_on_connection(
      conn_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer data) { static_cast<TrayHost*>(data)->watcher_owned_ = true; },
      nullptr, this, nullptr);
  if (!spin_until([&] { return watcher_owned_; })) return fail("the watcher name was not granted");
  return {};
}

// Setting the same value again sends no signal. Without a watcher object the change is only
// stored, and the property reports it once a watcher runs.
void TrayHost::set_host(bool registered) {
  if (host_ == registered) return;
  host_ = registered;
  if (!watcher_object_) return;
  g_dbus_connection_emit_signal(conn_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                registered ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
                                nullptr);
  // Pushes the signal out now, since the caller may not run the main context afterwards.
  g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
}

// Zero ids mean nothing is held, so this also works before a start or a second time. registered_,
// host_ and the counters survive: after a restart, wait_for_item(2) is met by the second
// registration overall.
void TrayHost::stop_watcher() {
  if (watcher_name_) g_bus_unown_name(watcher_name_);
  if (watcher_object_) g_dbus_connection_unregister_object(conn_, watcher_object_);
  watcher_name_ = watcher_object_ = 0;
  watcher_owned_ = false;
}

Result<std::string> TrayHost::wait_for_item(size_t n) {
  if (!spin_until([&] { return registered_.size() >= n; })) return fail("no tray item registered");
  return registered_[n - 1];
}

Result<GVariant*> TrayHost::call(const std::string& service, const char* path, const char* interface,
                                 const char* method, GVariant* params) {
  if (!conn_) return fail("no session bus");
  // The callback writes into this stack frame, so it must outlive the call. The call's timeout of
  // 10000 ms comes well before the 30 second limit of the wait.
  struct Out {
    bool done = false;
    GVariant* reply = nullptr;
    std::string error;
  } out;
  // Asynchronous because an item in this process answers from the same main context; a blocking
  // call here would keep it from ever replying.
  g_dbus_connection_call(
      conn_, service.c_str(), path, interface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* e = nullptr;
        o->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e);
        if (!o->reply) o->error = take_error(e);
        o->done = true;
      },
      &out);
  // The call's own timeout ends the wait; the limit is only a safety net.
  spin_until([&] { return out.done; }, std::chrono::seconds(30));
  if (!out.done) return fail(fmt::format("{}: no answer", method));
  if (!out.reply) return fail(fmt::format("{}: {}", method, out.error));
  return out.reply;
}

Result<GVariant*> TrayHost::item_property(const std::string& service, const char* name) {
  auto r = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (!r) return r;
  GVariant* value = nullptr;
  // Unpacking "v" gives a new reference to the inner value, so it stays valid after the reply is
  // released.
  g_variant_get(*r, "(v)", &value);
  g_variant_unref(*r);
  return value;
}

Result<std::string> TrayHost::tooltip(const std::string& service) {
  auto tip = item_property(service, "ToolTip");
  if (!tip) return fail(tip.error());
  const char* title = "";
  // ToolTip is a tuple of icon name, icon images, title and text, so child 2 is the title. The
  // string is borrowed from the tuple and must be copied before the unref.
  g_variant_get_child(*tip, 2, "&s", &title);
  std::string out = title;
  g_variant_unref(*tip);
  return out;
}

Result<std::vector<TrayMenuRow>> TrayHost::menu(const std::string& service) {
  auto path = item_property(service, "Menu");
  if (!path) return fail(path.error());
  std::string menu_path = g_variant_get_string(*path, nullptr);
  g_variant_unref(*path);
  // Parent 0 is the menu's root, depth -1 asks for all levels, and an empty name list asks for all
  // properties.
  auto r = call(service, menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!r) return fail(r.error());
  std::vector<TrayMenuRow> rows;
  // The reply is a revision followed by the root node, and a node is its id, its properties and
  // its children. Only the root's direct children become rows; entries of submenus are not listed.
  GVariant* root = g_variant_get_child_value(*r, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    TrayMenuRow row;
    gint32 number = 0;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &number, &props, nullptr);
    row.number = number;
    const char* text = nullptr;
    if (g_variant_lookup(props, "label", "&s", &text)) row.label = text;
    // dbusmenu leaves out properties that have their default value, so a missing "enabled" means
    // enabled. The lookup writes a gboolean, which is wider than a bool, hence the separate
    // variable.
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) row.enabled = enabled;
    if (g_variant_lookup(props, "type", "&s", &text)) row.separator = std::string(text) == "separator";
    rows.push_back(row);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(*r);
  return rows;
}

Result<> TrayHost::activate(const std::string& service) {
  auto r = call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
  if (!r) return fail(r.error());
  g_variant_unref(*r);
  return {};
}

Result<> TrayHost::menu_event(const std::string& service, int number, const char* event) {
  auto path = item_property(service, "Menu");
  if (!path) return fail(path.error());
  std::string menu_path = g_variant_get_string(*path, nullptr);
  g_variant_unref(*path);
  // The arguments are row id, event name, event data and timestamp; the data and the time are only
  // fillers here.
  auto r = call(service, menu_path.c_str(), "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", number, event, g_variant_new_int32(0), 0u));
  if (!r) return fail(r.error());
  g_variant_unref(*r);
  return {};
}

// Reads the menu anew, so the number belongs to the current layout. The first of several equal
// labels wins, and a disabled row gets the event too, because enabled is not consulted.
Result<> TrayHost::click(const std::string& service, const std::string& label) {
  auto rows = menu(service);
  if (!rows) return fail(rows.error());
  for (const auto& row : *rows) {
    if (!row.separator && row.label == label) return menu_event(service, row.number);
  }
  return fail(fmt::format("no menu item {}", label));
}

}  // namespace support
