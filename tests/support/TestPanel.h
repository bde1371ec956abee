/*
 * Plays the desktop panel's side of a tray icon and its menu over D-Bus. TestPanel takes
 * registrations, notes the icon and layout signals, and sends calls whose replies arrive through
 * the main loop. PropertyCachingMenu uses that panel to read a menu and keeps its own copy of the
 * item properties, so a change the menu does not announce stays invisible in view(), as it would
 * on a real panel. Signals and replies are handled only while the main loop turns, so a test has
 * to run it before it looks at what was recorded.
 */
#pragma once
// A panel for tests: the StatusNotifierWatcher and its host on a bus connection of their own,
// reading an item's properties and menu and calling it as a real panel does. Calls are
// asynchronous and wait by running the main loop, since the item may answer on that same loop.

#include <gio/gio.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/MainLoopWait.h"

namespace quillet::testing {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

constexpr const char* kWatcherIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)xml";

// The outcome of one call. Once done is true, either reply is set or error holds the message;
// before that both are empty. A method that returns nothing still gives a reply, an empty tuple,
// so a null reply means failure.
struct CallResult {
  bool done = false;
  VariantPtr reply;
  std::string error;
};

// A panel: the StatusNotifierWatcher and its host on a connection of their own. Calls to the
// item are asynchronous, since the item answers on this same main loop.
class TestPanel {
public:
  // Leaves connection_ null when the bus cannot be reached; connected() tells, and the other calls
  // need a connection. The object and the signal subscriptions are set up before the watcher's
  // name is requested, so that an item that sees the name appear finds the object already there.
  explicit TestPanel(const std::string& address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection_) return;
    static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kWatcherIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{&TestPanel::onRegister, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    // No sender is given, so signals from every connection on the bus are heard. With several
    // items running, their revisions land in one list in order of arrival.
    g_dbus_connection_signal_subscribe(connection_, nullptr, kMenuInterface, "LayoutUpdated", kMenuPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &TestPanel::onLayoutUpdated, this, nullptr);
    g_dbus_connection_signal_subscribe(connection_, nullptr, kItemInterface, "NewIcon", kItemPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &TestPanel::onNewIcon, this, nullptr);
    // The bus daemon answers this, not our main loop, so waiting here is safe.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
  }
  ~TestPanel() {
    if (!connection_) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  bool connected() const { return connection_ != nullptr; }
  const std::vector<std::string>& registrations() const { return registrations_; }
  const std::vector<uint32_t>& layoutRevisions() const { return layoutRevisions_; }
  int newIcons() const { return newIcons_; }

  GDBusConnection* connection() const { return connection_; }
  // Sends a call and returns at once; the result is done once the reply has been read.
  std::shared_ptr<CallResult> send(const std::string& service, const char* path, const char* interface,
                                   const char* method, GVariant* parameters) {
    auto result = std::make_shared<CallResult>();
    // The call takes over parameters when they are floating, as g_variant_new makes them. The
    // callback gets a shared_ptr of its own on the heap, so the result stays valid even if the
    // caller drops its copy before the reply. After 5000 ms without a reply the call ends with an
    // error.
    g_dbus_connection_call(connection_, service.c_str(), path, interface, method, parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &TestPanel::onCallDone,
                           new std::shared_ptr<CallResult>(result));
    return result;
  }
  // Like send, but turns the main loop until the reply is in. Other callbacks run meanwhile, so
  // registrations, signals and cached menu properties may change during the call.
  std::shared_ptr<CallResult> call(const std::string& service, const char* path, const char* interface,
                                   const char* method, GVariant* parameters) {
    auto result = send(service, path, interface, method, parameters);
    quillet::testing::iterateMainLoopUntil([&] { return result->done; });
    return result;
  }
  // Get answers with the value boxed in a variant, "(v)"; the box is opened here, so the caller
  // gets the plain value, or null when the item refused or did not answer.
  VariantPtr property(const std::string& service, const char* name) {
    auto result = call(service, kItemPath, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", kItemInterface, name));
    if (!result->reply) return nullptr;
    GVariant* boxed = nullptr;
    g_variant_get(result->reply.get(), "(v)", &boxed);
    return VariantPtr(boxed);
  }
  // For item methods that take two integers, a screen position; true when the item answered
  // without an error.
  bool itemCall(const std::string& service, const char* method) {
    return call(service, kItemPath, kItemInterface, method, g_variant_new("(ii)", 10, 10))->reply != nullptr;
  }
  // One com.canonical.dbusmenu event, as Event takes it and EventGroup takes a list of them.
  static GVariant* menuEventArguments(int32_t id, const char* event) {
    return g_variant_new("(isvu)", id, event, g_variant_new_string(""), 0u);
  }
  bool menuEvent(const std::string& service, int32_t id, const char* event) {
    return call(service, kMenuPath, kMenuInterface, "Event", menuEventArguments(id, event))->reply != nullptr;
  }

private:
  // The introspection data has one method, and GDBus turns away calls to others, so the method
  // name needs no check. The invocation must be answered, or the item would wait for its reply
  // until it timed out.
  static void onRegister(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    static_cast<TestPanel*>(self)->registrations_.emplace_back(service);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static void onLayoutUpdated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                              GVariant* parameters, gpointer self) {
    guint32 revision = 0;
    gint32 parent = 0;
    g_variant_get(parameters, "(ui)", &revision, &parent);
    static_cast<TestPanel*>(self)->layoutRevisions_.push_back(revision);
  }
  static void onNewIcon(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer self) {
    ++static_cast<TestPanel*>(self)->newIcons_;
  }
  static void onCallDone(GObject* source, GAsyncResult* asyncResult, gpointer data) {
    // Takes back the heap copy made in send, so it is freed however this function ends.
    std::unique_ptr<std::shared_ptr<CallResult>> result(static_cast<std::shared_ptr<CallResult>*>(data));
    GError* error = nullptr;
    (*result)->reply.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), asyncResult, &error));
    if (error) {
      (*result)->error = error->message;
      g_error_free(error);
    }
    (*result)->done = true;
  }

  GDBusConnection* connection_ = nullptr;
  std::vector<std::string> registrations_;
  std::vector<uint32_t> layoutRevisions_;
  int newIcons_ = 0;
};

// A menu as panels such as xfce4-panel's tray read it: the layout with the item types only, the
// other properties of each id once, when the id is new, and after that only what
// ItemsPropertiesUpdated says.
class PropertyCachingMenu {
public:
  // The panel must be connected and must outlive this object, which keeps a reference to it and
  // unsubscribes through it. Nothing is read yet: the view is empty until refresh() is called.
  PropertyCachingMenu(TestPanel& panel, std::string service) : panel_(panel), service_(std::move(service)) {
    subscription_ = g_dbus_connection_signal_subscribe(
        panel.connection(), nullptr, kMenuInterface, "ItemsPropertiesUpdated", kMenuPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &PropertyCachingMenu::onPropertiesUpdated, this, nullptr);
  }
  ~PropertyCachingMenu() { g_dbus_connection_signal_unsubscribe(panel_.connection(), subscription_); }

  // Reads the layout again, as the panel does on LayoutUpdated; false when the menu refuses.
  bool refresh() {
    // Asks for the whole tree: parent 0 is the root and depth -1 sets no limit. Naming just these
    // two properties keeps labels and states out of the reply, so they can come only from the
    // cache.
    const char* names[] = {"type", "children-display", nullptr};
    auto layout = panel_.call(service_, kMenuPath, kMenuInterface, "GetLayout",
                              g_variant_new("(ii^as)", 0, -1, names));
    if (!layout->reply) return false;
    GVariant* root = nullptr;
    guint32 revision = 0;
    g_variant_get(layout->reply.get(), "(u@(ia{sv}av))", &revision, &root);
    VariantPtr held(root);
    // The tree is replaced on each refresh while cache_ is kept. An id that comes back therefore
    // shows its old properties unless ItemsPropertiesUpdated has changed them.
    children_.clear();
    std::vector<int32_t> unseen;
    readNode(root, unseen);
    if (unseen.empty()) return true;
    // Only ids never cached before are asked about. The null at the end makes an empty list of
    // names, which in this protocol means all properties.
    auto read = panel_.call(service_, kMenuPath, kMenuInterface, "GetGroupProperties",
                            g_variant_new("(@aias)",
                                          g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, unseen.data(), unseen.size(),
                                                                    sizeof(int32_t)),
                                          nullptr));
    if (!read->reply) return false;
    g_autoptr(GVariantIter) items = nullptr;
    g_variant_get(read->reply.get(), "(a(ia{sv}))", &items);
    gint32 id = 0;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(items, "(i@a{sv})", &id, &properties)) {
      store(id, properties);
      g_variant_unref(properties);
    }
    return true;
  }

  // The menu as the panel shows it: "label[ on| mixed][ disabled]", "-" for separators, a
  // submenu's items in braces after its label.
  std::string view(int32_t parent = 0) const {
    std::string text;
    const auto found = children_.find(parent);
    if (found == children_.end()) return text;
    for (int32_t id : found->second) {
      if (!text.empty()) text += ", ";
      // Throws when the layout named an id for which the menu has given no properties, so a view
      // is only to be taken after a refresh that succeeded.
      const auto& properties = cache_.at(id);
      if (string(properties, "type") == "separator") {
        text += "-";
        continue;
      }
      text += string(properties, "label");
      // The marks follow the label in a fixed order: "Sound" with toggle-state 1 and enabled false
      // gives "Sound on disabled". State 1 adds " on", -1 adds " mixed" and other values add
      // nothing; a missing "enabled" counts as enabled.
      if (const auto state = properties.find("toggle-state"); state != properties.end())
        text += g_variant_get_int32(state->second.get()) == 1 ? " on" : g_variant_get_int32(state->second.get()) == -1 ? " mixed" : "";
      if (const auto enabled = properties.find("enabled");
          enabled != properties.end() && !g_variant_get_boolean(enabled->second.get()))
        text += " disabled";
      // readNode makes an entry only for a node with children. If item 5, "Volume", holds item 6,
      // "Low", the text is "Volume {Low}"; an empty submenu gets no braces.
      if (children_.count(id)) text += " {" + view(id) + "}";
    }
    return text;
  }
  // The id of the item the panel shows with this label.
  std::optional<int32_t> idOf(const std::string& label) const {
    // The cache also remembers items that have left the menu, hence the isShown test. When several
    // shown items share a label, the lowest id wins, as the map is ordered by id.
    for (const auto& [id, properties] : cache_)
      if (string(properties, "label") == label && isShown(id)) return id;
    return std::nullopt;
  }

private:
  using Properties = std::map<std::string, VariantPtr>;

  static std::string string(const Properties& properties, const char* name) {
    const auto found = properties.find(name);
    return found == properties.end() ? std::string() : g_variant_get_string(found->second.get(), nullptr);
  }
  bool isShown(int32_t id) const {
    for (const auto& [parent, children] : children_)
      for (int32_t child : children)
        if (child == id) return true;
    return false;
  }
  // Walks one (id, properties, children) node and those below it, filling children_ in menu order
  // and collecting ids that are not cached. The node's own properties are unpacked but not stored.
  void readNode(GVariant* node, std::vector<int32_t>& unseen) {
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
    VariantPtr heldProperties(properties), heldChildren(children);
    // The root, id 0, is left out, since it is never shown as an item.
    if (id != 0 && !cache_.count(id)) unseen.push_back(id);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // Each child comes wrapped in a variant, as the array's type is "av"; the wrapper is opened
      // to reach the node inside.
      VariantPtr boxed(g_variant_get_child_value(children, i));
      VariantPtr child(g_variant_get_variant(boxed.get()));
      gint32 childId = 0;
      g_variant_get_child(child.get(), 0, "i", &childId);
      children_[id].push_back(childId);
      readNode(child.get(), unseen);
    }
  }
  void store(int32_t id, GVariant* properties) {
    GVariantIter iter;
    g_variant_iter_init(&iter, properties);
    const gchar* name = nullptr;
    GVariant* value = nullptr;
    // Makes the entry even when the item has no properties at all, so view() still finds the id.
    // Names given here overwrite the cached ones and the others stay. Each value arrives as a new
    // reference, which the VariantPtr takes over.
    auto& cached = cache_[id];
    while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) cached[name].reset(value);
  }
  static void onPropertiesUpdated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer self) {
    auto* menu = static_cast<PropertyCachingMenu*>(self);
    g_autoptr(GVariantIter) updated = nullptr;
    g_autoptr(GVariantIter) removed = nullptr;
    g_variant_get(parameters, "(a(ia{sv})a(ias))", &updated, &removed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(updated, "(i@a{sv})", &id, &properties)) {
      // Changes to an id not read yet are dropped; its full properties are fetched when a refresh
      // first meets it.
      if (menu->cache_.count(id)) menu->store(id, properties);
      g_variant_unref(properties);
    }
    GVariantIter* names = nullptr;
    while (g_variant_iter_next(removed, "(ias)", &id, &names)) {
      const gchar* name = nullptr;
      // A removed property falls back to its default: once "enabled" is erased from an item that
      // had it false, view() no longer adds " disabled".
      while (g_variant_iter_next(names, "&s", &name))
        if (menu->cache_.count(id)) menu->cache_[id].erase(name);
      g_variant_iter_free(names);
    }
  }

  TestPanel& panel_;
  const std::string service_;
  guint subscription_ = 0;
  std::map<int32_t, Properties> cache_;                // by id, kept as long as the panel runs
  std::map<int32_t, std::vector<int32_t>> children_;  // of the last layout read
};

}  // namespace quillet::testing
