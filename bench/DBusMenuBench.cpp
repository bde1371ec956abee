// A panel's "clicked" event for a menu item, sent over a private session bus, until the item's
// target performs its action: the whole road of a menu choice through the dbusmenu exporter.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/linux/LinuxStatusBar.h"
#include "support/MainLoopWait.h"
#include "support/PrivateSessionBus.h"

using namespace quillet;

namespace {

class CountingTarget final : public MenuTarget {
public:
  void performMenuAction(MenuAction, MenuItem&) override { ++actions; }
  void menuDidClose(Menu&, MenuClosing) override {}
  int actions = 0;
};

void BM_DBusMenuClickToMenuAction(benchmark::State& state) {
  testing::PrivateSessionBus bus;
  if (!bus.running()) {
    state.SkipWithError("dbus-daemon did not start");
    return;
  }
  // The status bar is given no address, so the variable must point to the private bus before it is
  // made.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  SystemLog log("DBusMenuBench");
  log.setEchoToStderr(false);
  platform::OpenMenuTracker tracker;
  platform::linux_desktop::LinuxStatusBar bar(tracker, nullptr, log);
  auto item = bar.addItem(platform::kVariableStatusItemLength, 0, {});
  CountingTarget target;
  auto menu = std::make_shared<Menu>();
  MenuItem choice;
  choice.title = "Go";
  choice.action = MenuAction::SelectMenu;
  // The item holds a plain pointer, so the target has to live as long as clicks can arrive.
  choice.target = &target;
  menu->items.push_back(choice);
  item->setMenu(menu);

  // Plays the panel on a connection of its own, so that each click travels through the bus daemon.
  GDBusConnection* panel = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  const std::string service = fmt::format("org.kde.StatusNotifierItem-{}-1", getpid());
  // Sends one click and runs the main loop until the count passes its earlier value or the
  // patience runs out, which gives false. The call must be asynchronous: the menu is served from
  // this same thread, and a blocking call would wait for an answer that only this thread can give.
  auto click = [&](double patienceSeconds) {
    const int before = target.actions;
    // The arguments are the item's id, the event, its data (unused here) and a timestamp. In
    // dbusmenu id 0 is the root, so the menu's only entry is addressed as 1.
    g_dbus_connection_call(panel, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", 1, "clicked", g_variant_new_string(""), 0u), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    return testing::iterateMainLoopUntil([&] { return target.actions > before; }, patienceSeconds);
  };
  // The bus daemon answers this, so waiting for it here is safe.
  auto itemOnTheBus = [&] {
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        panel, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", service.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // Stays false if the call failed, so that the question is simply asked again.
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply, "(b)", &owned);
    return owned == TRUE;
  };
  // Up to ten seconds for the name, then one untimed click that shows the whole road works before
  // measuring starts.
  if (!testing::iterateMainLoopUntil(itemOnTheBus, 10) || !click(5)) state.SkipWithError("the status item did not answer");
  for (auto _ : state) {
    if (!click(5)) {
      state.SkipWithError("a click went unanswered");
      break;
    }
  }
  g_object_unref(panel);
}
BENCHMARK(BM_DBusMenuClickToMenuAction)->Unit(benchmark::kMicrosecond);

}  // namespace
