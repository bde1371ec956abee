#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/LinuxStatusBar.h"
#include "support/MainLoopWait.h"
#include "support/SessionBusFixture.h"
#include "support/TestPanel.h"

namespace quillet::platform::linux_desktop {
namespace {

using quillet::testing::iterateMainLoopFor;
using quillet::testing::iterateMainLoopUntil;

using quillet::testing::CallResult;
using quillet::testing::kItemInterface;
using quillet::testing::kItemPath;
using quillet::testing::kMenuInterface;
using quillet::testing::kMenuPath;
using quillet::testing::TestPanel;
using quillet::testing::VariantPtr;

class RecordingTarget final : public MenuTarget {
public:
  void performMenuAction(MenuAction, MenuItem& item) override {
    events.push_back("choose " + item.title);
    if (onChoose) onChoose(item);
  }
  // As the script hears of it: a closing for a choice is told by the choice alone.
  void menuDidClose(Menu&, MenuClosing closing) override {
    if (closing == MenuClosing::ForChoice) return;
    events.push_back("close");
    if (onClose) onClose();
  }
  std::vector<std::string> events;
  // What the script does when it hears of the choice or the closing.
  std::function<void(MenuItem&)> onChoose;
  std::function<void()> onClose;
};

quillet::Image solidImage(int width, int height, uint32_t rgba) {
  GdkPixbuf* pixels = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixels, rgba);
  return quillet::Image{std::shared_ptr<GdkPixbuf>(pixels, g_object_unref), double(width), double(height)};
}

// Width, height and the first pixel's ARGB bytes of an icon pixmap.
struct Pixmap {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> firstPixel;
  bool anyOpaque = false;
  bool anyInk = false;  // a pixel at least half covered
};
std::optional<Pixmap> firstPixmap(GVariant* pixmaps, size_t index = 0) {
  if (!pixmaps || g_variant_n_children(pixmaps) <= index) return std::nullopt;
  VariantPtr entry(g_variant_get_child_value(pixmaps, index));
  Pixmap pixmap;
  GVariant* bytes = nullptr;
  g_variant_get(entry.get(), "(ii@ay)", &pixmap.width, &pixmap.height, &bytes);
  VariantPtr held(bytes);
  gsize size = 0;
  const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
  if (size != size_t(pixmap.width) * size_t(pixmap.height) * 4) return std::nullopt;
  pixmap.firstPixel.assign(data, data + 4);
  for (gsize i = 0; i < size; i += 4) {
    pixmap.anyOpaque = pixmap.anyOpaque || data[i] == 255;
    pixmap.anyInk = pixmap.anyInk || data[i] >= 0x80;
  }
  return pixmap;
}

// A layout node as text: "label [disabled] [on|mixed] {children}", "-" for separators.
std::string describe(GVariant* node) {
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
  VariantPtr heldProperties(properties), heldChildren(children);
  std::string text;
  const gchar* type = nullptr;
  if (g_variant_lookup(properties, "type", "&s", &type) && std::string(type) == "separator") return "-";
  const gchar* label = nullptr;
  if (g_variant_lookup(properties, "label", "&s", &label)) text = label;
  gboolean enabled = TRUE;
  if (g_variant_lookup(properties, "enabled", "b", &enabled) && !enabled) text += " disabled";
  const gchar* toggle = nullptr;
  gint32 state = 0;
  if (g_variant_lookup(properties, "toggle-type", "&s", &toggle) && g_variant_lookup(properties, "toggle-state", "i", &state))
    text += std::string(" ") + toggle + (state == 1 ? " on" : state == -1 ? " mixed" : " off");
  if (g_variant_n_children(children) > 0) {
    text += text.empty() ? "{" : " {";
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      VariantPtr boxed(g_variant_get_child_value(children, i));
      VariantPtr child(g_variant_get_variant(boxed.get()));
      text += (i ? ", " : "") + describe(child.get());
    }
    text += "}";
  }
  return text;
}

struct Layout {
  uint32_t revision = 0;
  std::string text;  // as describe() writes it
};
// GetLayout under parent, depth levels deep (-1: all); nothing when the exporter refuses.
std::optional<Layout> readLayout(TestPanel& panel, const std::string& service, int32_t parent, int32_t depth) {
  auto result =
      panel.call(service, kMenuPath, kMenuInterface, "GetLayout", g_variant_new("(iias)", parent, depth, nullptr));
  if (!result->reply) return std::nullopt;
  Layout layout;
  GVariant* root = nullptr;
  g_variant_get(result->reply.get(), "(u@(ia{sv}av))", &layout.revision, &root);
  VariantPtr held(root);
  layout.text = describe(root);
  return layout;
}

MenuItem choice(RecordingTarget& target, const std::string& title) {
  MenuItem item;
  item.title = title;
  item.action = MenuAction::SelectMenu;
  item.target = &target;
  return item;
}

// Ids depth first: Open_File 1, separator 2, Disabled 3, On 4, Mixed 5, Colours 6, Red 7, Green 8.
std::shared_ptr<Menu> sampleMenu(RecordingTarget& target) {
  auto menu = std::make_shared<Menu>();
  menu->delegate = &target;
  menu->items.push_back(choice(target, "Open_File"));
  menu->items.push_back(MenuItem::separatorItem());
  menu->items.push_back(choice(target, "Disabled"));
  menu->items.back().enabled = false;
  menu->items.push_back(choice(target, "On"));
  menu->items.back().state = MenuItemState::On;
  menu->items.push_back(choice(target, "Mixed"));
  menu->items.back().state = MenuItemState::Mixed;
  MenuItem colours = choice(target, "Colours");
  colours.action = MenuAction::None;
  colours.submenu = std::make_shared<Menu>();
  colours.submenu->items = {choice(target, "Red"), choice(target, "Green")};
  menu->items.push_back(std::move(colours));
  return menu;
}

class StatusNotifierItemTest : public quillet::testing::SessionBusFixture {
protected:
  void SetUp() override {
    quillet::testing::SessionBusFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    log_.setEchoToStderr(false);
  }

  std::unique_ptr<StatusBarItem> addItem(uint64_t clickMask = 0, bool withRightClick = true) {
    StatusItemActions actions{[this] { actions_.push_back("click"); }, [this] { actions_.push_back("double"); },
                              nullptr};
    if (withRightClick) actions.rightClick = [this] { actions_.push_back("right"); };
    return bar_.addItem(kVariableStatusItemLength, clickMask, std::move(actions));
  }
  // The bus name the item registered with under the panel, once it has.
  std::string registeredItem(TestPanel& panel, size_t count = 1) {
    if (!iterateMainLoopUntil([&] { return panel.registrations().size() >= count; })) return {};
    return panel.registrations()[count - 1];
  }

  SystemLog log_{"Test"};
  OpenMenuTracker tracker_;
  std::vector<std::shared_ptr<Menu>> poppedUp_;
  std::vector<std::optional<Point>> poppedUpAt_;
  LinuxStatusBar bar_{tracker_,
                      [this](std::shared_ptr<Menu> menu, std::optional<Point> at) {
                        poppedUp_.push_back(std::move(menu));
                        poppedUpAt_.push_back(at);
                      },
                      log_};
  std::vector<std::string> actions_;
};

TEST_F(StatusNotifierItemTest, RegistersAndShowsTitleToolTipAndImage) {
  TestPanel panel(bus->address());
  ASSERT_TRUE(panel.connected());
  auto item = addItem();
  item->setTitle("12:30");
  item->setToolTip("Lunch");
  const std::string service = registeredItem(panel);
  ASSERT_TRUE(service.starts_with("org.kde.StatusNotifierItem-")) << service;

  auto title = panel.property(service, "Title");
  ASSERT_TRUE(title);
  EXPECT_STREQ(g_variant_get_string(title.get(), nullptr), "12:30");
  auto toolTip = panel.property(service, "ToolTip");
  ASSERT_TRUE(toolTip);
  const gchar* toolTipTitle = nullptr;
  g_variant_get(toolTip.get(), "(&sa(iiay)&ss)", nullptr, nullptr, &toolTipTitle, nullptr);
  EXPECT_STREQ(toolTipTitle, "Lunch");
  auto menuPath = panel.property(service, "Menu");
  ASSERT_TRUE(menuPath);
  EXPECT_STREQ(g_variant_get_string(menuPath.get(), nullptr), kMenuPath);

  // A text title is drawn into square icons, one at each size hosts draw at, for panels that
  // show icons only: they pick the nearest and do not squeeze it.
  auto pixmaps = panel.property(service, "IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), std::size(kHostIconSizes));
  for (size_t i = 0; i < std::size(kHostIconSizes); ++i) {
    const auto titleIcon = firstPixmap(pixmaps.get(), i);
    ASSERT_TRUE(titleIcon);
    EXPECT_EQ(titleIcon->width, kHostIconSizes[i]);
    EXPECT_EQ(titleIcon->height, kHostIconSizes[i]);
    EXPECT_TRUE(titleIcon->anyInk);
  }

  // An image wins over the title, in ARGB byte order at its shown size.
  quillet::Image red = solidImage(8, 8, 0xff000080);
  red.width = red.height = 4;
  item->setImage(red);
  pixmaps = panel.property(service, "IconPixmap");
  const auto image = firstPixmap(pixmaps.get());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 4);
  EXPECT_EQ(image->height, 4);
  EXPECT_EQ(image->firstPixel, (std::vector<uint8_t>{0x80, 0xff, 0, 0}));
}

// The texts a host reads for the label beside the icon and for the tooltip.
struct ShownTexts {
  std::string label, toolTip;
};
ShownTexts shownTexts(TestPanel& panel, const std::string& service) {
  ShownTexts texts;
  if (auto label = panel.property(service, "XAyatanaLabel")) texts.label = g_variant_get_string(label.get(), nullptr);
  if (auto toolTip = panel.property(service, "ToolTip")) {
    const gchar* title = nullptr;
    g_variant_get(toolTip.get(), "(&sa(iiay)&ss)", nullptr, nullptr, &title, nullptr);
    texts.toolTip = title;
  }
  return texts;
}

TEST_F(StatusNotifierItemTest, TheTitleIsTheLabelBesideTheIconAndTheToolTipUnlessOneIsSet) {
  TestPanel panel(bus->address());
  ASSERT_TRUE(panel.connected());
  std::vector<std::string> signals;  // "member label" for labels, the member for the rest
  const guint subscription = g_dbus_connection_signal_subscribe(
      panel.connection(), nullptr, kItemInterface, nullptr, kItemPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant* parameters,
         gpointer data) {
        std::string seen = member;
        if (seen == "XAyatanaNewLabel") {
          const gchar* label = nullptr;
          g_variant_get(parameters, "(&s&s)", &label, nullptr);
          seen += std::string(" ") + label;
        }
        static_cast<std::vector<std::string>*>(data)->push_back(seen);
      },
      &signals, nullptr);
  auto item = addItem();
  const std::string service = registeredItem(panel);
  ASSERT_FALSE(service.empty());
  auto heard = [&](const std::string& signal) {
    return iterateMainLoopUntil([&] { return std::ranges::find(signals, signal) != signals.end(); });
  };

  item->setTitle("Probe 12:30");
  EXPECT_TRUE(heard("XAyatanaNewLabel Probe 12:30"));
  EXPECT_TRUE(heard("NewToolTip"));
  ShownTexts texts = shownTexts(panel, service);
  EXPECT_EQ(texts.label, "Probe 12:30");
  EXPECT_EQ(texts.toolTip, "Probe 12:30");

  // A tooltip of the script's own stays when the title changes.
  item->setToolTip("Lunch");
  item->setTitle("Probe 12:31");
  EXPECT_TRUE(heard("XAyatanaNewLabel Probe 12:31"));
  texts = shownTexts(panel, service);
  EXPECT_EQ(texts.label, "Probe 12:31");
  EXPECT_EQ(texts.toolTip, "Lunch");
  g_dbus_connection_signal_unsubscribe(panel.connection(), subscription);
}

TEST_F(StatusNotifierItemTest, MenuLayoutFollowsTheMenu) {
  TestPanel panel(bus->address());
  auto item = addItem();
  const std::string service = registeredItem(panel);
  ASSERT_FALSE(service.empty());
  RecordingTarget target;
  item->setMenu(sampleMenu(target));

  auto menuPath = panel.property(service, "Menu");
  ASSERT_TRUE(menuPath);
  EXPECT_STREQ(g_variant_get_string(menuPath.get(), nullptr), kMenuPath);
  auto layout = readLayout(panel, service, 0, -1);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->text,
            "{Open__File, -, Disabled disabled, On checkmark on, Mixed checkmark mixed, Colours {Red, Green}}");
  const uint32_t revision = layout->revision;

  // Only the submenu, one level deep.
  layout = readLayout(panel, service, 6, 1);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->text, "Colours {Red, Green}");

  // A new menu is a new layout with a later revision.
  RecordingTarget other;
  auto replacement = std::make_shared<Menu>();
  replacement->items = {choice(other, "Only")};
  item->setMenu(replacement);
  ASSERT_TRUE(iterateMainLoopUntil(
      [&] { return !panel.layoutRevisions().empty() && panel.layoutRevisions().back() > revision; }));
  layout = readLayout(panel, service, 0, -1);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->text, "{Only}");
  EXPECT_EQ(layout->revision, panel.layoutRevisions().back());
  // The ids of the items that went are not used again: "Only" is 9, and the submenu is gone.
  layout = readLayout(panel, service, 9, -1);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->text, "Only");
  EXPECT_FALSE(readLayout(panel, service, 6, -1));
}

TEST_F(StatusNotifierItemTest, MenuEventsTellAChoiceOrAClosing) {
  TestPanel panel(bus->address());
  auto item = addItem();
  const std::string service = registeredItem(panel);
  ASSERT_FALSE(service.empty());
  RecordingTarget target;
  const auto menu = sampleMenu(target);
  item->setMenu(menu);
  item->setImage(solidImage(4, 4, 0xff0000ff));
  item->setAlternateImage(solidImage(6, 6, 0x0000ffff));
  auto iconWidth = [&] {
    auto pixmaps = panel.property(service, "IconPixmap");
    const auto pixmap = firstPixmap(pixmaps.get());
    return pixmap ? pixmap->width : 0;
  };

  // Panels announce the opening twice; the menu opens once, with the alternate image, and the
  // panel hears that the icon changed. (Reading the icon first lets earlier signals arrive.)
  EXPECT_EQ(iconWidth(), 4);
  const int iconChanges = panel.newIcons();
  ASSERT_TRUE(panel.call(service, kMenuPath, kMenuInterface, "AboutToShow", g_variant_new("(i)", 0))->reply);
  ASSERT_TRUE(panel.menuEvent(service, 0, "opened"));
  ASSERT_TRUE(tracker_.isOpen(*menu));
  EXPECT_EQ(tracker_.current()->kind, MenuKind::Menu);
  EXPECT_TRUE(target.events.empty());
  EXPECT_EQ(iconWidth(), 6);
  EXPECT_TRUE(iterateMainLoopUntil([&] { return panel.newIcons() > iconChanges; }));

  // A separator, a disabled item, a submenu and an item under a disabled submenu cannot be
  // chosen; an unknown id is refused.
  menu->items[5].enabled = false;
  for (int32_t id : {2, 3, 6, 8}) EXPECT_TRUE(panel.menuEvent(service, id, "clicked"));
  menu->items[5].enabled = true;
  EXPECT_FALSE(panel.menuEvent(service, 42, "clicked"));
  EXPECT_TRUE(target.events.empty());
  EXPECT_TRUE(tracker_.isOpen(*menu));

  ASSERT_TRUE(panel.menuEvent(service, 7, "clicked"));
  EXPECT_EQ(target.events, (std::vector<std::string>{"choose Red"}));
  EXPECT_FALSE(tracker_.current());
  EXPECT_EQ(iconWidth(), 4);
  // The panel's own closing afterwards changes nothing.
  ASSERT_TRUE(panel.menuEvent(service, 0, "closed"));
  iterateMainLoopFor(0.4);
  EXPECT_EQ(target.events.size(), 1u);

  // Dismissed without a choice: told once, a moment later.
  target.events.clear();
  ASSERT_TRUE(panel.menuEvent(service, 0, "opened"));
  ASSERT_TRUE(panel.menuEvent(service, 0, "closed"));
  EXPECT_TRUE(iterateMainLoopUntil([&] { return !target.events.empty(); }));
  iterateMainLoopFor(0.3);
  EXPECT_EQ(target.events, (std::vector<std::string>{"close"}));
  EXPECT_FALSE(tracker_.current());
}

// Panels take their menu down before they send the choice made in it, as two calls or as one
// group; the script hears of the choice only. A closing and a new opening tell the closing first.
TEST_F(StatusNotifierItemTest, AClosingTheChoiceFollowsIsNotTold) {
  TestPanel panel(bus->address());
  auto item = addItem();
  const std::string service = registeredItem(panel);
  ASSERT_FALSE(service.empty());
  RecordingTarget target;
  const auto menu = sampleMenu(target);
  item->setMenu(menu);
  const auto event = &TestPanel::menuEventArguments;

  ASSERT_TRUE(panel.menuEvent(service, 0, "opened"));
  const auto closed = panel.send(service, kMenuPath, kMenuInterface, "Event", event(0, "closed"));
  const auto clicked = panel.send(service, kMenuPath, kMenuInterface, "Event", event(7, "clicked"));
  ASSERT_TRUE(iterateMainLoopUntil([&] { return closed->done && clicked->done; }));
  iterateMainLoopFor(0.4);
  EXPECT_EQ(target.events, (std::vector<std::string>{"choose Red"}));
  EXPECT_FALSE(tracker_.current());

  target.events.clear();
  ASSERT_TRUE(panel.menuEvent(service, 0, "opened"));
  GVariantBuilder group;
  g_variant_builder_init(&group, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add_value(&group, event(0, "closed"));
  g_variant_builder_add_value(&group, event(8, "clicked"));
  ASSERT_TRUE(panel.call(service, kMenuPath, kMenuInterface, "EventGroup",
                         g_variant_new("(@a(isvu))", g_variant_builder_end(&group)))
                  ->reply);
  iterateMainLoopFor(0.4);
  EXPECT_EQ(target.events, (std::vector<std::string>{"choose Green"}));

  target.events.clear();
  ASSERT_TRUE(panel.menuEvent(service, 0, "opened"));
  ASSERT_TRUE(panel.menuEvent(service, 0, "closed"));
  ASSERT_TRUE(panel.menuEvent(service, 0, "opened"));
  EXPECT_EQ(target.events, (std::vector<std::string>{"close"}));
  EXPECT_TRUE(tracker_.isOpen(*menu));
  iterateMainLoopFor(0.4);
  EXPECT_TRUE(tracker_.isOpen(*menu));
}

TEST_F(StatusNotifierItemTest, GroupsOfEventsAndItemsThatTickThemselves) {
  TestPanel panel(bus->address());
  auto item = addItem();
  const std::string service = registeredItem(panel);
  ASSERT_FALSE(service.empty());
  RecordingTarget target;
  // As the login-item entry does: the choice flips its own check mark.
  target.onChoose = [](MenuItem& chosen) {
    chosen.state = chosen.state == MenuItemState::On ? MenuItemState::Off : MenuItemState::On;
  };
  item->setMenu(sampleMenu(target));
  ASSERT_TRUE(iterateMainLoopUntil([&] { return !panel.layoutRevisions().empty(); }));
  const uint32_t revision = panel.layoutRevisions().back();

  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&events, "(isvu)", 0, "opened", g_variant_new_string(""), 0u);
  g_variant_builder_add(&events, "(isvu)", 77, "clicked", g_variant_new_string(""), 0u);
  g_variant_builder_add(&events, "(isvu)", 8, "clicked", g_variant_new_string(""), 0u);
  auto group = panel.call(service, kMenuPath, kMenuInterface, "EventGroup",
                          g_variant_new("(@a(isvu))", g_variant_builder_end(&events)));
  ASSERT_TRUE(group->reply) << group->error;
  GVariant* idErrors = nullptr;
  g_variant_get(group->reply.get(), "(@ai)", &idErrors);
  VariantPtr heldErrors(idErrors);
  gsize count = 0;
  const auto* unknown = static_cast<const gint32*>(g_variant_get_fixed_array(idErrors, &count, sizeof(gint32)));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(unknown[0], 77);
  EXPECT_EQ(target.events, (std::vector<std::string>{"choose Green"}));

  // The panel hears that the layout changed and reads the new check mark.
  ASSERT_TRUE(iterateMainLoopUntil([&] { return panel.layoutRevisions().back() > revision; }));
  const auto layout = readLayout(panel, service, 6, -1);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->text, "Colours {Red, Green checkmark on}");
}

// The script that an event runs may remove the status item or replace its menu before the
// event's handling has finished.
TEST_F(StatusNotifierItemTest, ScriptMayRemoveTheItemFromItsOwnEvents) {
  TestPanel panel(bus->address());
  size_t registered = 0;
  RecordingTarget target;
  std::unique_ptr<StatusBarItem> item;
  auto freshItem = [&] {
    target.events.clear();
    item = addItem();
    item->setMenu(sampleMenu(target));
    return registeredItem(panel, ++registered);
  };

  StatusItemActions removing{[&] { item.reset(); }, nullptr, [&] { item.reset(); }};
  item = bar_.addItem(kVariableStatusItemLength, 0, removing);
  std::string service = registeredItem(panel, ++registered);
  ASSERT_FALSE(service.empty());
  // Both clicks wait for the loop; the first to run removes the item, and the other must not run.
  for (const char* method : {"ContextMenu", "Activate"})
    panel.send(service, quillet::testing::kItemPath, quillet::testing::kItemInterface, method,
               g_variant_new("(ii)", 1, 1));
  EXPECT_TRUE(iterateMainLoopUntil([&] { return !item; }));
  iterateMainLoopFor(0.1);

  service = freshItem();
  ASSERT_FALSE(service.empty());
  target.onChoose = [&](MenuItem&) { item.reset(); };
  ASSERT_TRUE(panel.menuEvent(service, 0, "opened"));
  ASSERT_TRUE(panel.menuEvent(service, 7, "clicked"));
  EXPECT_FALSE(item);
  EXPECT_EQ(target.events, (std::vector<std::string>{"choose Red"}));

  service = freshItem();
  ASSERT_FALSE(service.empty());
  target.onChoose = nullptr;
  target.onClose = [&] { item->setMenu(std::make_shared<Menu>()); };
  ASSERT_TRUE(panel.menuEvent(service, 0, "opened"));
  ASSERT_TRUE(panel.menuEvent(service, 8, "clicked"));
  EXPECT_EQ(target.events, (std::vector<std::string>{"choose Green"}));

  service = freshItem();
  ASSERT_FALSE(service.empty());
  target.onClose = [&] { item.reset(); };
  ASSERT_TRUE(panel.menuEvent(service, 0, "opened"));
  ASSERT_TRUE(panel.menuEvent(service, 0, "closed"));
  EXPECT_TRUE(iterateMainLoopUntil([&] { return !item; }));

  // Removed while its closing waits for a choice: the closing is told all the same.
  service = freshItem();
  ASSERT_FALSE(service.empty());
  target.onClose = nullptr;
  ASSERT_TRUE(panel.menuEvent(service, 0, "opened"));
  ASSERT_TRUE(panel.menuEvent(service, 0, "closed"));
  item.reset();
  EXPECT_TRUE(iterateMainLoopUntil([&] { return !tracker_.current(); }));
  EXPECT_EQ(target.events, (std::vector<std::string>{"close"}));
  iterateMainLoopFor(0.1);
}

struct ClickCase {
  const char* name;
  uint64_t clickMask;
  bool withRightClick;
  bool withMenu;
  const char* method;
  std::vector<std::string> actions;
  size_t popUps;
  bool itemIsMenu;
};

TEST_F(StatusNotifierItemTest, ActivationsBecomeTheItemsActions) {
  const ClickCase cases[] = {
      {"default mask", 0, true, false, "Activate", {"click"}, 0, false},
      {"mouse-down mask", ClickMask::kLeftMouseDown, true, false, "Activate", {"click"}, 0, false},
      {"mouse-up and periodic mask", ClickMask::kLeftMouseUp | ClickMask::kPeriodic, true, false, "Activate",
       {"click"}, 0, false},
      {"dragging-only mask", ClickMask::kLeftMouseDragged, true, false, "Activate", {}, 0, false},
      {"middle button", 0, true, false, "SecondaryActivate", {"double"}, 0, false},
      {"right button", 0, true, false, "ContextMenu", {"right"}, 0, false},
      {"right button with a menu", 0, true, true, "ContextMenu", {"right"}, 0, false},
      {"menu the panel leaves to us", 0, true, true, "Activate", {}, 1, false},
      {"menu the panel opens", 0, false, true, "Activate", {}, 0, true},
      {"middle button with a menu", 0, false, true, "SecondaryActivate", {}, 0, true},
      {"right button without its action", 0, false, false, "ContextMenu", {}, 0, false},
  };
  TestPanel panel(bus->address());
  RecordingTarget target;
  size_t registered = 0;
  for (const ClickCase& row : cases) {
    SCOPED_TRACE(row.name);
    actions_.clear();
    poppedUp_.clear();
    auto item = addItem(row.clickMask, row.withRightClick);
    if (row.withMenu) item->setMenu(sampleMenu(target));
    const std::string service = registeredItem(panel, ++registered);
    ASSERT_FALSE(service.empty());
    auto itemIsMenu = panel.property(service, "ItemIsMenu");
    ASSERT_TRUE(itemIsMenu);
    EXPECT_EQ(bool(g_variant_get_boolean(itemIsMenu.get())), row.itemIsMenu);

    ASSERT_TRUE(panel.itemCall(service, row.method));
    // Clicks run from the loop once answered.
    iterateMainLoopUntil([&] { return actions_.size() >= row.actions.size() && poppedUp_.size() >= row.popUps; });
    iterateMainLoopFor(0.05);
    EXPECT_EQ(actions_, row.actions);
    EXPECT_EQ(poppedUp_.size(), row.popUps);
    // At the point the panel gave with the click.
    for (const auto& at : poppedUpAt_) EXPECT_EQ(at, (Point{10, 10}));
    EXPECT_TRUE(target.events.empty());
  }
}

// A peer may send clicks faster than scripts can run: those that come while one of the same
// kind waits are that one, and nothing piles up for later.
TEST_F(StatusNotifierItemTest, AFloodOfClicksRunsEachGestureOnce) {
  TestPanel panel(bus->address());
  auto item = addItem();
  const std::string service = registeredItem(panel);
  ASSERT_FALSE(service.empty());
  // As many as the bus lets one connection wait for.
  constexpr int kCalls = 60;
  std::vector<std::shared_ptr<CallResult>> replies;
  for (int i = 0; i < kCalls; ++i)
    for (const char* method : {"Activate", "ContextMenu"})
      replies.push_back(panel.send(service, quillet::testing::kItemPath, quillet::testing::kItemInterface, method,
                                   g_variant_new("(ii)", 1, 1)));
  // Without running the loop, so that the calls are all waiting when it runs.
  g_usleep(500 * 1000);
  ASSERT_TRUE(iterateMainLoopUntil([&] {
    for (const auto& reply : replies)
      if (!reply->done) return false;
    return true;
  }));
  iterateMainLoopFor(0.1);
  for (const auto& reply : replies) EXPECT_TRUE(reply->reply) << reply->error;
  const auto count = [&](const char* action) { return std::count(actions_.begin(), actions_.end(), action); };
  EXPECT_GE(count("click"), 1);
  EXPECT_GE(count("right"), 1);
  EXPECT_LT(count("click") + count("right"), kCalls / 10);

  // A later click is a click of its own.
  const auto clicks = count("click");
  ASSERT_TRUE(panel.itemCall(service, "Activate"));
  EXPECT_TRUE(iterateMainLoopUntil([&] { return count("click") == clicks + 1; }));
}

// Calls whose arguments are not those the item and its menu declare are refused with InvalidArgs
// and change nothing: no click, no menu event, and both objects still answer.
TEST_F(StatusNotifierItemTest, CallsWithOtherArgumentsAreRefusedAndChangeNothing) {
  struct Case {
    const char* path;
    const char* interface;
    const char* method;
    const char* arguments;  // GVariant text
  };
  using quillet::testing::kItemInterface, quillet::testing::kItemPath;
  const Case cases[] = {
      {kItemPath, kItemInterface, "Activate", "('10', '10')"},
      {kItemPath, kItemInterface, "SecondaryActivate", "(10,)"},
      {kItemPath, kItemInterface, "ContextMenu", "(10, 10, 10)"},
      {kItemPath, kItemInterface, "Scroll", "(1, 2)"},
      {kMenuPath, kMenuInterface, "GetLayout", "(0, -1)"},
      {kMenuPath, kMenuInterface, "GetLayout", "(0, -1, ['label'], 4)"},
      {kMenuPath, kMenuInterface, "GetGroupProperties", "([1, 2], 'label')"},
      {kMenuPath, kMenuInterface, "GetProperty", "('1', 'label')"},
      {kMenuPath, kMenuInterface, "Event", "(1, 'clicked', 'data', uint32 0)"},
      {kMenuPath, kMenuInterface, "Event", "(1, 'clicked')"},
      {kMenuPath, kMenuInterface, "EventGroup", "([(1, 'clicked', <''>)],)"},
      {kMenuPath, kMenuInterface, "AboutToShow", "(uint32 0,)"},
      {kMenuPath, kMenuInterface, "AboutToShowGroup", "([int64 0],)"},
  };
  TestPanel panel(bus->address());
  RecordingTarget target;
  auto item = addItem();
  item->setMenu(sampleMenu(target));
  const std::string service = registeredItem(panel);
  ASSERT_FALSE(service.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.arguments);
    auto result = panel.call(service, c.path, c.interface, c.method, g_variant_new_parsed(c.arguments));
    EXPECT_FALSE(result->reply);
    EXPECT_NE(result->error.find("org.freedesktop.DBus.Error.InvalidArgs"), std::string::npos) << result->error;
  }
  iterateMainLoopFor(0.1);
  EXPECT_TRUE(actions_.empty());
  EXPECT_TRUE(target.events.empty());
  EXPECT_FALSE(tracker_.current());
  auto layout = readLayout(panel, service, 0, -1);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->text, "{Open__File, -, Disabled disabled, On checkmark on, Mixed checkmark mixed, Colours {Red, Green}}");
  // The item has a menu and a right-click action: the panel leaves the menu to us.
  ASSERT_TRUE(panel.itemCall(service, "Activate"));
  EXPECT_TRUE(iterateMainLoopUntil([&] { return poppedUp_.size() == 1; }));
}

struct MenuRow {
  std::string title;
  MenuItemState state = MenuItemState::Off;
  bool enabled = true;
};
struct MenuStep {
  const char* name;
  std::vector<MenuRow> rows;
  bool inPlace;          // the menu object is changed and set again, as a cached menu is
  std::string view;      // what the panel shows afterwards
  const char* clicked;   // the label clicked then, which must be the one chosen
};

// Panels that read only the item types with the layout and keep every other property per id
// must see each change all the same, and a click must choose the item whose label they show.
TEST_F(StatusNotifierItemTest, APanelThatKeepsPropertiesPerIdSeesEveryChange) {
  const MenuStep steps[] = {
      {"first", {{"alpha.txt"}, {"beta.txt"}, {"gamma.txt"}}, false, "alpha.txt, beta.txt, gamma.txt", "beta.txt"},
      {"newest first", {{"beta.txt"}, {"gamma.txt"}, {"delta.txt"}}, false, "beta.txt, gamma.txt, delta.txt",
       "gamma.txt"},
      {"check marks and a disabled item",
       {{"beta.txt", MenuItemState::On}, {"gamma.txt", MenuItemState::Mixed}, {"delta.txt", MenuItemState::Off, false}},
       true, "beta.txt on, gamma.txt mixed, delta.txt disabled", "gamma.txt"},
      {"marks cleared", {{"beta.txt"}, {"gamma.txt"}, {"delta.txt"}}, true, "beta.txt, gamma.txt, delta.txt",
       "delta.txt"},
      {"replaced by a shorter list", {{"Only"}}, false, "Only", "Only"},
  };
  TestPanel panel(bus->address());
  auto item = addItem();
  const std::string service = registeredItem(panel);
  ASSERT_FALSE(service.empty());
  quillet::testing::PropertyCachingMenu shown(panel, service);
  RecordingTarget target;
  auto menu = std::make_shared<Menu>();
  std::optional<int32_t> staleId;
  std::string staleLabel;
  for (const MenuStep& step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.inPlace) menu = std::make_shared<Menu>();
    menu->items.clear();
    for (const MenuRow& row : step.rows) {
      menu->items.push_back(choice(target, row.title));
      menu->items.back().state = row.state;
      menu->items.back().enabled = row.enabled;
    }
    const size_t revisions = panel.layoutRevisions().size();
    item->setMenu(menu);
    ASSERT_TRUE(iterateMainLoopUntil([&] { return panel.layoutRevisions().size() > revisions; }));

    // A click the panel sent for what it showed before the change: the item it named is gone
    // or is the same one.
    if (staleId) {
      target.events.clear();
      panel.menuEvent(service, *staleId, "clicked");
      for (const auto& event : target.events) EXPECT_EQ(event, "choose " + staleLabel);
    }

    ASSERT_TRUE(shown.refresh());
    EXPECT_EQ(shown.view(), step.view);
    const auto id = shown.idOf(step.clicked);
    ASSERT_TRUE(id);
    target.events.clear();
    ASSERT_TRUE(panel.menuEvent(service, *id, "clicked"));
    EXPECT_EQ(target.events, (std::vector<std::string>{"choose " + std::string(step.clicked)}));
    staleId = shown.idOf("beta.txt");
    staleLabel = "beta.txt";
  }

  // A choice that ticks its own item in place reaches the panel too.
  target.onChoose = [](MenuItem& chosen) { chosen.state = MenuItemState::On; };
  const size_t revisions = panel.layoutRevisions().size();
  ASSERT_TRUE(panel.menuEvent(service, *shown.idOf("Only"), "clicked"));
  ASSERT_TRUE(iterateMainLoopUntil([&] { return panel.layoutRevisions().size() > revisions; }));
  ASSERT_TRUE(shown.refresh());
  EXPECT_EQ(shown.view(), "Only on");
}

TEST_F(StatusNotifierItemTest, RegistersWithEveryWatcherThatAppears) {
  auto item = addItem();
  item->setTitle("Waiting");
  // Long enough for the item to have looked for a watcher and found none.
  iterateMainLoopFor(0.3);

  auto panel = std::make_unique<TestPanel>(bus->address());
  const std::string service = registeredItem(*panel);
  ASSERT_FALSE(service.empty());

  panel.reset();
  iterateMainLoopFor(0.1);
  panel = std::make_unique<TestPanel>(bus->address());
  EXPECT_EQ(registeredItem(*panel), service);
  auto title = panel->property(service, "Title");
  ASSERT_TRUE(title);
  EXPECT_STREQ(g_variant_get_string(title.get(), nullptr), "Waiting");
}

TEST_F(StatusNotifierItemTest, ComesBackWithTheBus) {
  auto panel = std::make_unique<TestPanel>(bus->address());
  auto item = addItem();
  item->setTitle("Still here");
  RecordingTarget target;
  const auto menu = sampleMenu(target);
  item->setMenu(menu);
  const std::string service = registeredItem(*panel);
  ASSERT_FALSE(service.empty());
  ASSERT_TRUE(panel->menuEvent(service, 0, "opened"));
  ASSERT_TRUE(tracker_.isOpen(*menu));

  panel.reset();
  bus->stop();
  // The panel that showed the menu went with the bus.
  ASSERT_TRUE(iterateMainLoopUntil([&] { return !tracker_.current(); }));
  EXPECT_EQ(target.events, (std::vector<std::string>{"close"}));
  iterateMainLoopFor(1.5);  // reconnection attempts against a bus that is not there

  ASSERT_TRUE(bus->start());
  panel = std::make_unique<TestPanel>(bus->address());
  ASSERT_EQ(registeredItem(*panel), service);
  auto title = panel->property(service, "Title");
  ASSERT_TRUE(title);
  EXPECT_STREQ(g_variant_get_string(title.get(), nullptr), "Still here");
  EXPECT_TRUE(readLayout(*panel, service, 0, 0));
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
