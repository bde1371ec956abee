#pragma once
// A menu served as com.canonical.dbusmenu, for panels that draw the status item's menu
// themselves. What a panel is served is what was last published: each item's properties as they
// were then, under an id. Panels keep the properties of an id they have seen and ask again only
// for new ids, so publishing compares the menu with what was served: an item whose label or kind
// changed gets a new id (ids are never used again), one whose check mark, enabled flag or image
// changed keeps its id and is announced in ItemsPropertiesUpdated, and any change bumps the
// revision with LayoutUpdated. A click on an id that no longer names the item it named, with
// the label the panel shows, does nothing. What the panel reports back (the root menu about to
// show, opened and closed, an item clicked) goes to the handlers.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/Menu.h"
#include "platform/dbus/DBusObject.h"

namespace quillet::platform::linux_desktop {

class DBusMenuExporter {
public:
  static constexpr const char* kObjectPath = "/MenuBar";

  struct Handlers {
    std::function<void()> opened;
    std::function<void()> closed;
    // Only enabled items under enabled submenus, without a submenu of their own, are passed.
    std::function<void(quillet::MenuItem&)> clicked;
  };

  // callers: who may read the menu and click it; it outlives the exporter.
  DBusMenuExporter(Handlers handlers, BusCallerCheck& callers);
  DBusMenuExporter(const DBusMenuExporter&) = delete;
  DBusMenuExporter& operator=(const DBusMenuExporter&) = delete;
  ~DBusMenuExporter();

  // Serves menu (none: an empty root) and publishes what changed.
  void setMenu(std::shared_ptr<quillet::Menu> menu);
  // Publishes what changed in the menu since it was last published (it may change in place).
  void publish();
  const std::shared_ptr<quillet::Menu>& menu() const { return menu_; }
  uint32_t revision() const { return revision_; }

  // Serves the menu at kObjectPath; false (and nothing served) when the path is taken.
  bool exportOn(GDBusConnection* connection);
  void unexport();

private:

  // One id as it was published.
  struct Node {
    std::vector<size_t> indexPath;  // through the submenus, from the root menu
    std::vector<int32_t> children;  // ids
    std::string label;              // what a click on this id must still find there
    bool separator = false;
    bool hasSubmenu = false;
    bool choosable = false;  // enabled under enabled submenus, and without a submenu
    GVariantPtr properties;   // a{sv} of every property but the image
    std::optional<quillet::Image> image;
    // The image as PNG, encoded when first asked for: panels ask again and again.
    mutable std::optional<std::string> iconPng;
  };
  using Nodes = std::map<int32_t, Node>;

  // Gives the items of menu under parent their ids in nodes, reusing the ids in previous that
  // still name the same item, and adds the property changes of reused ids to the two builders.
  void number(const quillet::Menu& menu, int32_t parent, bool parentEnabled, const Nodes& previous, Nodes& nodes,
              GVariantBuilder& updated, GVariantBuilder& removed, bool& layoutChanged);
  // Adds to the builders how now differs from old, published under the same id; whether it does.
  bool announceChanges(const Node& old, Node& now, int32_t id, GVariantBuilder& updated, GVariantBuilder& removed) const;
  const Node* node(int32_t id) const;
  // The item id names in the menu as it is now, when it is still the one published (same place,
  // same label, same kind); null for the root and otherwise. reachable: whether it can be chosen.
  quillet::MenuItem* item(int32_t id, bool* reachable = nullptr) const;
  const std::string& iconPng(const Node& node) const;
  GVariant* properties(int32_t id, const char* const* names) const;
  GVariant* layout(int32_t id, int32_t depth, const char* const* names) const;
  // Runs the handler an event on the item numbered id asks for.
  void takeEvent(int32_t id, const char* event);
  void emitLayoutUpdated();

  // The com.canonical.dbusmenu methods.
  static const DBusInterface<DBusMenuExporter>& busInterface();
  void getLayout(GVariant* arguments, GDBusMethodInvocation* invocation);
  void getGroupProperties(GVariant* arguments, GDBusMethodInvocation* invocation);
  void getProperty(GVariant* arguments, GDBusMethodInvocation* invocation);
  void event(GVariant* arguments, GDBusMethodInvocation* invocation);
  void eventGroup(GVariant* arguments, GDBusMethodInvocation* invocation);
  void aboutToShow(GVariant* arguments, GDBusMethodInvocation* invocation);
  void aboutToShowGroup(GVariant* arguments, GDBusMethodInvocation* invocation);
  static const DBusMethod<DBusMenuExporter> kMethods[7];

  Handlers handlers_;
  std::shared_ptr<quillet::Menu> menu_;
  Nodes nodes_;
  int32_t nextId_ = 1;
  uint32_t revision_ = 0;
  DBusObject<DBusMenuExporter> busObject_;
  // Cleared on destruction: a handler may run script that destroys this exporter.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillet::platform::linux_desktop
