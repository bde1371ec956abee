#pragma once
// A menu served as com.canonical.dbusmenu, for panels that draw the status item's menu
// themselves. Items are numbered depth first when the menu is set (0 is the root), and keep
// their numbers until the next menu replaces the layout. What the panel reports back (the root
// menu opening and closing, an item clicked) goes to the handlers.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "menubar/Menu.h"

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

  explicit DBusMenuExporter(Handlers handlers);
  DBusMenuExporter(const DBusMenuExporter&) = delete;
  DBusMenuExporter& operator=(const DBusMenuExporter&) = delete;
  ~DBusMenuExporter();

  // A new layout: new numbers, the next revision, and LayoutUpdated when exported.
  void setMenu(std::shared_ptr<quillet::Menu> menu);
  const std::shared_ptr<quillet::Menu>& menu() const { return menu_; }
  uint32_t revision() const { return revision_; }

  // Serves the menu at kObjectPath; false (and nothing served) when the path is taken.
  bool exportOn(GDBusConnection* connection);
  void unexport();

private:
  struct Node {
    std::vector<size_t> indexPath;  // through the submenus, from the root menu
    std::vector<int32_t> children;  // ids
    // The item image as PNG, encoded when first asked for: panels ask again and again.
    mutable std::optional<std::string> iconPng;
  };

  void number(const quillet::Menu& menu, int32_t parent);
  const Node* node(int32_t id) const;
  // The item numbered id in the menu as it is now; null for the root, unknown ids and items
  // the menu no longer has.
  quillet::MenuItem* item(int32_t id, bool* reachable = nullptr) const;
  GVariant* properties(int32_t id, const char* const* names) const;
  GVariant* layout(int32_t id, int32_t depth, const char* const* names) const;
  // Runs the handler an event on the item numbered id asks for.
  void takeEvent(int32_t id, const char* event);
  void emitLayoutUpdated();

  static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                 GError**, gpointer self);

  Handlers handlers_;
  std::shared_ptr<quillet::Menu> menu_;
  std::vector<Node> nodes_;  // by id
  uint32_t revision_ = 0;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  // Cleared on destruction: a handler may run script that destroys this exporter.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillet::platform::linux_desktop
