/*
 * Builds a table of numbered nodes from a menu and answers a panel's D-Bus calls from it.
 * publish() numbers the live menu into a new table, compares it with the one being served, swaps
 * it in and signals the difference. Layout and property queries read that table, so a panel gets
 * what was last published even when the menu has changed in place since. Clicks go the other way:
 * an id is looked up in the table, its path is walked through the live menu, and the handler runs
 * only if the item found still matches. A handler may replace the menu or destroy the exporter, so
 * replies go out first and members are read again only after a check.
 */
#include "platform/linux/DBusMenuExporter.h"

#include <cstring>
#include <string>

#include "platform/linux/StatusIcons.h"

namespace quillet::platform::linux_desktop {
namespace {

// Mnemonics are not ours: an underscore stands for itself.
std::string escapedLabel(const std::string& title) {
  // "a_b" becomes "a__b", which a panel draws as a single underscore instead of underlining the b.
  std::string label;
  label.reserve(title.size());
  for (char c : title) {
    label += c;
    if (c == '_') label += '_';
  }
  return label;
}

// A null or empty list of names asks for every property.
bool wanted(const char* const* names, const char* name) {
  if (!names || !*names) return true;
  for (; *names; ++names)
    if (std::strcmp(*names, name) == 0) return true;
  return false;
}

// The reply uses up the invocation, so callers return at once and must not answer it again.
void returnError(GDBusMethodInvocation* invocation, const char* message) {
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs", message);
}

// Panels show plain text only.
std::string shownLabel(const quillet::MenuItem& item) {
  // number() and item() compare this same text, before underscores are doubled, to tell whether an
  // id still names its item.
  return item.styledTitle ? item.styledTitle->plain() : item.title;
}

// Every property of an item but its image, as a panel that asks for all of them is told.
GVariant* itemProperties(const quillet::MenuItem& item) {
  // The result is a full reference, not a floating one, which the node's properties pointer takes
  // over. Properties at their default are left out, so an item that becomes enabled again loses
  // its "enabled" key, and announceChanges() reports that as a removal.
  GVariantBuilder dict;
  g_variant_builder_init(&dict, G_VARIANT_TYPE_VARDICT);
  if (item.separator) {
    g_variant_builder_add(&dict, "{sv}", "type", g_variant_new_string("separator"));
    return g_variant_ref_sink(g_variant_builder_end(&dict));
  }
  g_variant_builder_add(&dict, "{sv}", "label", g_variant_new_string(escapedLabel(shownLabel(item)).c_str()));
  if (!item.enabled) g_variant_builder_add(&dict, "{sv}", "enabled", g_variant_new_boolean(FALSE));
  if (item.submenu) g_variant_builder_add(&dict, "{sv}", "children-display", g_variant_new_string("submenu"));
  if (item.state != MenuItemState::Off) {
    g_variant_builder_add(&dict, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
    // A checked item sends 1 and any other state that is not Off sends -1; an Off item has neither
    // toggle key.
    g_variant_builder_add(&dict, "{sv}", "toggle-state", g_variant_new_int32(item.state == MenuItemState::On ? 1 : -1));
  }
  return g_variant_ref_sink(g_variant_builder_end(&dict));
}

// Two missing images count as the same, one missing image as a difference.
bool sameImage(const std::optional<quillet::Image>& a, const std::optional<quillet::Image>& b) {
  if (!a || !b) return !a && !b;
  return a->pixels == b->pixels && a->width == b->width && a->height == b->height;
}

}  // namespace

DBusMenuExporter::DBusMenuExporter(Handlers handlers, BusCallerCheck& callers)
    : handlers_(std::move(handlers)), busObject_(*this, busInterface(), kObjectPath, callers) {
  // Publishes an empty root, so id 0 is in nodes_ before any call is answered. This first
  // publication takes the revision from 0 to 1.
  setMenu(nullptr);
}

// takeEvent() and eventGroup() hold their own copies of this pointer, so they can still read the
// flag once the members are gone.
DBusMenuExporter::~DBusMenuExporter() { *alive_ = false; }

// A row's arguments are also what its handler reads (argumentsFormat checks them while compiling).
constexpr DBusMethod<DBusMenuExporter> DBusMenuExporter::kMethods[7] = {
    {"GetLayout", "i parentId, i recursionDepth, as propertyNames", "u revision, (ia{sv}av) layout",
     &DBusMenuExporter::getLayout},
    {"GetGroupProperties", "ai ids, as propertyNames", "a(ia{sv}) properties", &DBusMenuExporter::getGroupProperties},
    {"GetProperty", "i id, s name", "v value", &DBusMenuExporter::getProperty},
    {"Event", "i id, s eventId, v data, u timestamp", "", &DBusMenuExporter::event},
    {"EventGroup", "a(isvu) events", "ai idErrors", &DBusMenuExporter::eventGroup},
    {"AboutToShow", "i id", "b needUpdate", &DBusMenuExporter::aboutToShow},
    {"AboutToShowGroup", "ai ids", "ai updatesNeeded, ai idErrors", &DBusMenuExporter::aboutToShowGroup},
};

const DBusInterface<DBusMenuExporter>& DBusMenuExporter::busInterface() {
  // The tables and the interface are static: built on the first call and shared by all exporters.
  // The property getters return constants that depend on no menu.
  static const DBusSignal signals[] = {
      {"ItemsPropertiesUpdated", "a(ia{sv}) updatedProps, a(ias) removedProps"},
      {"LayoutUpdated", "u revision, i parent"},
      {"ItemActivationRequested", "i id, u timestamp"},
  };
  static const DBusProperty<DBusMenuExporter> properties[] = {
      {"Version", "u", [](const DBusMenuExporter&) { return g_variant_new_uint32(3); }},
      {"TextDirection", "s", [](const DBusMenuExporter&) { return g_variant_new_string("ltr"); }},
      {"Status", "s", [](const DBusMenuExporter&) { return g_variant_new_string("normal"); }},
      {"IconThemePath", "as", [](const DBusMenuExporter&) { return g_variant_new_strv(nullptr, 0); }},
  };
  static const DBusInterface<DBusMenuExporter> interface("com.canonical.dbusmenu", kMethods, signals, properties);
  return interface;
}

void DBusMenuExporter::setMenu(std::shared_ptr<quillet::Menu> menu) {
  // The old menu may be freed here. The nodes stay valid, since they hold copies and index paths,
  // not pointers to items.
  menu_ = std::move(menu);
  publish();
}

void DBusMenuExporter::publish() {
  // Built beside nodes_, which number() still needs as the previous state, and swapped in only
  // after both comparisons.
  Nodes nodes;
  // The root is always id 0 with an empty index path. nextId_ starts at 1, so no item can take its
  // number.
  Node& root = nodes[0];
  GVariantBuilder rootProperties;
  g_variant_builder_init(&rootProperties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&rootProperties, "{sv}", "children-display", g_variant_new_string("submenu"));
  root.properties.reset(g_variant_ref_sink(g_variant_builder_end(&rootProperties)));
  GVariantBuilder updated, removed;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
  bool propertiesChanged = false;
  if (menu_) number(*menu_, 0, true, nodes_, nodes, updated, removed, propertiesChanged);
  bool layoutChanged = false;
  // Going through the new nodes is enough: an item that was removed shows up as a changed child
  // list in its parent, or in the nearest ancestor that remains.
  for (const auto& [id, published] : nodes) {
    const auto before = nodes_.find(id);
    layoutChanged = layoutChanged || before == nodes_.end() || before->second.children != published.children;
  }
  nodes_ = std::move(nodes);
  // Both builders are ended even when nothing is sent, which frees what they hold. The values are
  // no longer floating, so g_variant_new takes references of its own and these are dropped on
  // return.
  g_autoptr(GVariant) updates = g_variant_ref_sink(g_variant_builder_end(&updated));
  g_autoptr(GVariant) removals = g_variant_ref_sink(g_variant_builder_end(&removed));
  if (propertiesChanged)
    busObject_.emitSignal("ItemsPropertiesUpdated", g_variant_new("(@a(ia{sv})@a(ias))", updates, removals));
  // Also for properties alone: some panels read the layout again and take nothing else.
  if (layoutChanged || propertiesChanged) {
    // Raised before the signal, which carries the new number.
    ++revision_;
    emitLayoutUpdated();
  }
}

void DBusMenuExporter::number(const quillet::Menu& menu, int32_t parent, bool parentEnabled, const Nodes& previous,
                              Nodes& nodes, GVariantBuilder& updated, GVariantBuilder& removed,
                              bool& propertiesChanged) {
  // The parent's id is new when it is not in previous; then so are all its children's.
  const auto before = previous.find(parent);
  // Items are matched by position only. With "Open" and "Save" as ids 1 and 2, putting "New" in
  // front reuses neither: "New" is compared with "Open", "Open" with "Save", and "Save" has no old
  // counterpart, so the three get ids 3, 4 and 5.
  for (size_t index = 0; index < menu.items.size(); ++index) {
    const quillet::MenuItem& item = menu.items[index];
    // Disabled submenus pass their state down to choosable, while the "enabled" property sent to
    // the panel reflects the item's own flag alone.
    const bool enabled = parentEnabled && item.enabled;
    Node child;
    // The path adds one index per level: the third item in the submenu of the root's second item
    // has the path 1, 2. The parent is already in nodes, as each item is stored before its submenu
    // is numbered.
    child.indexPath = nodes.at(parent).indexPath;
    child.indexPath.push_back(index);
    child.separator = item.separator;
    child.hasSubmenu = !item.separator && item.submenu;
    child.label = item.separator ? std::string() : shownLabel(item);
    child.choosable = enabled && !child.separator && !child.hasSubmenu;
    child.properties.reset(itemProperties(item));
    if (!item.separator) child.image = item.image;

    const Node* old = nullptr;
    int32_t id = 0;
    // Under a parent with a new id there is nothing to look up, so a submenu whose label changed
    // gives new ids to everything below it.
    if (before != previous.end() && index < before->second.children.size()) {
      const auto candidate = previous.find(before->second.children[index]);
      if (candidate != previous.end() && candidate->second.label == child.label &&
          candidate->second.separator == child.separator && candidate->second.hasSubmenu == child.hasSubmenu) {
        id = candidate->first;
        old = &candidate->second;
      }
    }
    // announceChanges() stands first in the "or" because it also fills the builders; the other way
    // round, it would be skipped once one change had been found.
    if (old)
      propertiesChanged = announceChanges(*old, child, id, updated, removed) || propertiesChanged;
    else
      id = nextId_++;
    nodes.at(parent).children.push_back(id);
    // Read now, because child is moved from on the next line.
    const bool descend = child.hasSubmenu;
    nodes.emplace(id, std::move(child));
    if (descend) number(*item.submenu, id, enabled, previous, nodes, updated, removed, propertiesChanged);
  }
}

bool DBusMenuExporter::announceChanges(const Node& old, Node& now, int32_t id, GVariantBuilder& updated,
                                       GVariantBuilder& removed) const {
  // Two passes find the difference. The first collects keys that are new or have another value,
  // the second keys that are no longer there. From Off to On both toggle keys are updated, from On
  // to a mixed state only "toggle-state" (1 to -1), and back to Off both are removed.
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
  GVariantBuilder gone;
  g_variant_builder_init(&gone, G_VARIANT_TYPE_STRING_ARRAY);
  bool anyChanged = false, anyGone = false;
  GVariantIter iter;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&iter, now.properties.get());
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    g_autoptr(GVariant) previousValue = g_variant_lookup_value(old.properties.get(), key, nullptr);
    if (!previousValue || !g_variant_equal(previousValue, value)) {
      g_variant_builder_add(&changed, "{sv}", key, value);
      anyChanged = true;
    }
    // The iterator hands out a new reference to the value each time, while the key is only
    // borrowed from the dictionary.
    g_variant_unref(value);
  }
  g_variant_iter_init(&iter, old.properties.get());
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    g_autoptr(GVariant) kept = g_variant_lookup_value(now.properties.get(), key, nullptr);
    if (!kept) {
      g_variant_builder_add(&gone, "s", key);
      anyGone = true;
    }
    g_variant_unref(value);
  }
  // An unchanged image keeps its encoded PNG, if there is one yet. A changed one is encoded at
  // once, since the signal carries its bytes. An image that is gone, or that encodes to nothing,
  // is reported as removed if there was one before.
  if (sameImage(old.image, now.image)) {
    now.iconPng = old.iconPng;
  } else if (now.image && !iconPng(now).empty()) {
    const std::string& png = *now.iconPng;
    g_variant_builder_add(&changed, "{sv}", "icon-data",
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, png.data(), png.size(), 1));
    anyChanged = true;
  } else if (old.image) {
    g_variant_builder_add(&gone, "s", "icon-data");
    anyGone = true;
  }
  // Each builder must be either ended or cleared, or its contents leak.
  if (anyChanged)
    g_variant_builder_add(&updated, "(i@a{sv})", id, g_variant_builder_end(&changed));
  else
    g_variant_builder_clear(&changed);
  if (anyGone)
    g_variant_builder_add(&removed, "(i@as)", id, g_variant_builder_end(&gone));
  else
    g_variant_builder_clear(&gone);
  return anyChanged || anyGone;
}

const DBusMenuExporter::Node* DBusMenuExporter::node(int32_t id) const {
  // The pointer returned goes into nodes_ and is good only until the next publish() replaces the
  // table.
  const auto found = nodes_.find(id);
  return found == nodes_.end() ? nullptr : &found->second;
}

quillet::MenuItem* DBusMenuExporter::item(int32_t id, bool* reachable) const {
  const Node* found = node(id);
  if (!found || id == 0 || !menu_) return nullptr;
  // Walked afresh each time, with bounds: the menu may have changed in place since.
  quillet::Menu* menu = menu_.get();
  quillet::MenuItem* item = nullptr;
  bool enabled = true;
  for (size_t index : found->indexPath) {
    // The path was recorded at publication, so any index may now be past the end, and a submenu on
    // the way may be gone.
    if (!menu || index >= menu->items.size()) return nullptr;
    item = &menu->items[index];
    enabled = enabled && item->enabled;
    // A separator or an item without a submenu leaves null here, which ends the walk if the path
    // goes deeper.
    menu = item->separator ? nullptr : item->submenu.get();
  }
  // The item must have been choosable when published and be enabled now along the whole path. This
  // is set before the match below is tested and not at all on the earlier returns, so callers
  // start with false and also check the returned item.
  if (reachable) *reachable = enabled && found->choosable;
  const bool same = item->separator == found->separator && (!item->separator && item->submenu) == found->hasSubmenu &&
                    (item->separator || shownLabel(*item) == found->label);
  return same ? item : nullptr;
}

const std::string& DBusMenuExporter::iconPng(const Node& node) const {
  // An empty result is stored as well, so an image that yields no PNG is not encoded again.
  if (!node.iconPng) node.iconPng = node.image ? pngBytes(pixelsAtShownSize(*node.image).get()) : std::string();
  return *node.iconPng;
}

GVariant* DBusMenuExporter::properties(int32_t id, const char* const* names) const {
  GVariantBuilder dict;
  g_variant_builder_init(&dict, G_VARIANT_TYPE_VARDICT);
  const Node* found = node(id);
  // An unknown id gives an empty dictionary, not an error. The value returned is floating, and the
  // caller takes it over.
  if (!found) return g_variant_builder_end(&dict);
  GVariantIter iter;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&iter, found->properties.get());
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    if (wanted(names, key)) g_variant_builder_add(&dict, "{sv}", key, value);
    g_variant_unref(value);
  }
  // The image is kept apart from the other properties so that it is encoded only for a panel that
  // wants "icon-data".
  if (found->image && wanted(names, "icon-data")) {
    const std::string& png = iconPng(*found);
    if (!png.empty())
      g_variant_builder_add(&dict, "{sv}", "icon-data",
                            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, png.data(), png.size(), 1));
  }
  return g_variant_builder_end(&dict);
}

GVariant* DBusMenuExporter::layout(int32_t id, int32_t depth, const char* const* names) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Depth 0 gives the item without children, 1 adds its children, and so on down. A negative depth
  // is passed on unchanged and so covers the whole tree. The id must be in nodes_, or at() throws:
  // getLayout() checks the first one, and number() stores every child it lists.
  if (depth != 0)
    for (int32_t child : nodes_.at(id).children)
      g_variant_builder_add(&children, "v", layout(child, depth < 0 ? depth : depth - 1, names));
  return g_variant_new("(i@a{sv}@av)", id, properties(id, names), g_variant_builder_end(&children));
}

void DBusMenuExporter::takeEvent(int32_t id, const char* event) {
  // Copies run: the handler may destroy this exporter with its handlers.
  if (id == 0) {
    // The root has no menu item and takes only these two events; others are ignored.
    if (std::strcmp(event, "opened") == 0) {
      if (auto opened = handlers_.opened) opened();
    } else if (std::strcmp(event, "closed") == 0) {
      if (auto closed = handlers_.closed) closed();
    }
    return;
  }
  bool reachable = false;
  quillet::MenuItem* found = item(id, &reachable);
  // Events other than "clicked" are ignored for items, as are clicks on items that cannot be
  // chosen or no longer match.
  if (!found || !reachable || std::strcmp(event, "clicked") != 0 || !handlers_.clicked) return;
  const std::shared_ptr<bool> alive = alive_;
  const std::shared_ptr<quillet::Menu> menu = menu_;  // keeps the item while the choice runs
  const auto clicked = handlers_.clicked;
  // After this call the exporter may no longer exist, so the flag copied above is tested before
  // any member is touched.
  clicked(*found);
  // Some choices tick their own item in place.
  if (*alive) publish();
}

// The parent sent is always the root, so panels are told that the whole tree may have changed,
// whichever submenu it was.
void DBusMenuExporter::emitLayoutUpdated() { busObject_.emitSignal("LayoutUpdated", g_variant_new("(ui)", revision_, 0)); }

bool DBusMenuExporter::exportOn(GDBusConnection* connection) { return busObject_.exportOn(connection); }

void DBusMenuExporter::unexport() { busObject_.unexport(); }

// --- The methods, called with arguments of their declared types

void DBusMenuExporter::getLayout(GVariant* arguments, GDBusMethodInvocation* invocation) {
  gint32 parent = 0, depth = 0;
  // Only the array is ours to free; the strings in it belong to the arguments.
  g_autofree const gchar** names = nullptr;
  g_variant_get(arguments, argumentsFormat(kMethods, "GetLayout", "(ii^a&s)"), &parent, &depth, &names);
  if (!node(parent)) return returnError(invocation, "No such menu item");
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(u@(ia{sv}av))", revision_, layout(parent, depth, names)));
}

void DBusMenuExporter::getGroupProperties(GVariant* arguments, GDBusMethodInvocation* invocation) {
  g_autoptr(GVariant) ids = nullptr;
  g_autofree const gchar** names = nullptr;
  g_variant_get(arguments, argumentsFormat(kMethods, "GetGroupProperties", "(@ai^a&s)"), &ids, &names);
  gsize count = 0;
  // The array points into ids, which has to live until the loop is done.
  const auto* idList = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(ia{sv})"));
  // Ids that no longer match the live menu are left out without an error. For the others the
  // published values are sent, not the live ones.
  for (gsize i = 0; i < count; ++i)
    if (idList[i] == 0 || item(idList[i]))
      g_variant_builder_add(&list, "(i@a{sv})", idList[i], properties(idList[i], names));
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&list)));
}

void DBusMenuExporter::getProperty(GVariant* arguments, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const gchar* name = nullptr;
  g_variant_get(arguments, argumentsFormat(kMethods, "GetProperty", "(i&s)"), &id, &name);
  // A list of one name lets properties() do the filtering, so the image is encoded only when
  // "icon-data" is the name asked for.
  const char* names[] = {name, nullptr};
  g_autoptr(GVariant) dict = g_variant_ref_sink(properties(id, names));
  g_autoptr(GVariant) value = g_variant_lookup_value(dict, name, nullptr);
  // This covers an unknown id as well as a property the item does not carry, such as "enabled" on
  // an enabled item.
  if (!value) return returnError(invocation, "No such property");
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

void DBusMenuExporter::event(GVariant* arguments, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const gchar* event = nullptr;
  g_variant_get(arguments, argumentsFormat(kMethods, "Event", "(i&svu)"), &id, &event, nullptr, nullptr);
  if (!node(id) || (id != 0 && !item(id))) return returnError(invocation, "No such menu item");
  // Answered first: the handler may run script that replaces the menu or removes us.
  g_autoptr(GVariant) held = g_variant_ref(arguments);
  // Replying gives up the invocation, which owns the arguments that the event name points into.
  // The extra reference above keeps the name readable for takeEvent().
  g_dbus_method_invocation_return_value(invocation, nullptr);
  takeEvent(id, event);
}

void DBusMenuExporter::eventGroup(GVariant* arguments, GDBusMethodInvocation* invocation) {
  // Checked all first, as the reply lists the unknown ids before any event runs.
  g_autoptr(GVariantIter) events = nullptr;
  g_variant_get(arguments, argumentsFormat(kMethods, "EventGroup", "(a(isvu))"), &events);
  // The names are copied because they are used after the reply, when the arguments may be freed.
  std::vector<std::pair<gint32, std::string>> known;
  GVariantBuilder errors;
  g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
  gint32 id = 0;
  const gchar* event = nullptr;
  while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
    if (node(id) && (id == 0 || item(id)))
      known.emplace_back(id, event);
    else
      g_variant_builder_add(&errors, "i", id);
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
  const std::shared_ptr<bool> alive = alive_;
  // A click that ticks its own item also raises the revision: if the first of two clicks takes it
  // from 12 to 13, the second is dropped. The loop tests alive before it reads revision_, which is
  // a member.
  const uint32_t revision = revision_;
  // Ids name items of the layout they came with; a handler that set a new one ends the group.
  for (const auto& [eventId, name] : known)
    if (*alive && revision_ == revision) takeEvent(eventId, name.c_str());
}

void DBusMenuExporter::aboutToShow(GVariant* arguments, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  g_variant_get(arguments, argumentsFormat(kMethods, "AboutToShow", "(i)"), &id);
  if (!node(id)) return returnError(invocation, "No such menu item");
  // The answer is always that no update is needed, and it is sent before the handler runs, so it
  // says nothing about what the handler changes.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  // Treated like an "opened" event for the root. A panel that sends both runs the opened handler
  // twice for one showing.
  if (id == 0) takeEvent(0, "opened");
}

void DBusMenuExporter::aboutToShowGroup(GVariant* arguments, GDBusMethodInvocation* invocation) {
  g_autoptr(GVariant) ids = nullptr;
  g_variant_get(arguments, argumentsFormat(kMethods, "AboutToShowGroup", "(@ai)"), &ids);
  gsize count = 0;
  const auto* idList = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
  GVariantBuilder errors;
  g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
  // Remembered in a flag, so the handler runs once even if the root is listed several times, and
  // only after the reply.
  bool root = false;
  for (gsize i = 0; i < count; ++i) {
    if (!node(idList[i])) g_variant_builder_add(&errors, "i", idList[i]);
    root = root || idList[i] == 0;
  }
  // The list of updates needed is always empty; only unknown ids are reported.
  g_dbus_method_invocation_return_value(
      invocation,
      g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), g_variant_builder_end(&errors)));
  if (root) takeEvent(0, "opened");
}

}  // namespace quillet::platform::linux_desktop
