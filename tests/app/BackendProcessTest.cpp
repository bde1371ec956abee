#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "support/AppletProcess.h"
#include "support/BusClient.h"
#include "support/MainLoopWait.h"
#include "support/ScopedEnv.h"
#include "support/SessionBusFixture.h"
#include "support/TestPanel.h"

using quillet::testing::AppletProcess;

// The headless runtime draws nothing, talks to no X server and fetches nothing until asked: the
// libraries of the desktop backend, of text drawing, of GTK and of http stay unmapped.
TEST(BackendProcess, AHeadlessRunMapsNoDesktopOrHttpLibrary) {
  AppletProcess p("Lifecycle.app");
  ASSERT_TRUE(p.waitForReturn("dorunwithnoservicenoopenfilenoopenurl"));
  std::ifstream maps("/proc/" + std::to_string(p.pid()) + "/maps");
  std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  ASSERT_NE(all.find("liblua5.4"), std::string::npos);  // the maps were read
  for (const char* library : {"libquillet-linux", "libquillet-gtk-menus", "libquillet-http", "libX11", "libxcb",
                              "libpango", "libcairo", "libharfbuzz", "libfreetype", "libfontconfig", "libgtk",
                              "libsoup", "libgnutls", "libsqlite3"})
    EXPECT_EQ(all.find(library), std::string::npos) << library;
}

namespace {

using nlohmann::json;

// A session bus and no display at all, as on a server or for a user service.
class WithoutAnyDisplay : public quillet::testing::SessionBusFixture {
protected:
  void SetUp() override {
    quillet::testing::SessionBusFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    panel = std::make_unique<quillet::testing::TestPanel>(bus->address());
    ASSERT_TRUE(panel->connected());
    applet = std::make_unique<AppletProcess>(quillet::testing::AppletLaunch{.fixture = "Lifecycle.app", .backend = "auto"});
  }

  json apply(json record) {
    return applet->request({{"op", "call"}, {"handler", "doReturn"}, {"args", json::array({std::move(record)})}});
  }
  bool sawDiagnostic(const std::string& kind, const std::string& text) {
    auto match = [&](const json& e) {
      return e["event"] == "diagnostic" && e["kind"] == kind && e["message"].get<std::string>().find(text) != std::string::npos;
    };
    return std::any_of(applet->events.begin(), applet->events.end(), match) || applet->waitForEvent(match, 5);
  }

  quillet::testing::ScopedEnv noDisplay{"DISPLAY", std::nullopt};
  quillet::testing::ScopedEnv noWayland{"WAYLAND_DISPLAY", std::nullopt};
  std::unique_ptr<quillet::testing::TestPanel> panel;
  std::unique_ptr<AppletProcess> applet;
};

TEST_F(WithoutAnyDisplay, TheDesktopBackendRunsOnTheBusAndSaysWhatItWithholds) {
  // Broadcasts from another program reach the handler.
  apply({{"nsdistributednotificationlist", {"com.example.Ping"}}, {"menubaritemtitle", "Clock"}, {"menuitemlist", {"Open"}}});
  quillet::testing::BusClient player(bus->address());
  ASSERT_TRUE(player.connected());
  std::optional<json> pinged;
  for (int i = 0; i < 50 && !pinged; ++i) {
    player.emit("/org/example", "com.example", "Ping", g_variant_new("(s)", "lamp"));
    pinged = applet->waitForEvent(quillet::testing::callOf("docom_example_ping"), 0.2);
  }
  ASSERT_TRUE(pinged) << applet->standardError();
  EXPECT_EQ((*pinged)["args"][2], json({{"arg0", "lamp"}}));

  // The status item registers with the panel's watcher, and its exported menu chooses.
  quillet::testing::iterateMainLoopUntil([&] { return !panel->registrations().empty(); });
  ASSERT_FALSE(panel->registrations().empty());
  const std::string item = panel->registrations().back();
  ASSERT_TRUE(panel->menuEvent(item, 0, "opened"));
  ASSERT_TRUE(panel->menuEvent(item, 1, "clicked"));
  const auto chosen = applet->waitForEvent(quillet::testing::callOf("doselectmenuitem"));
  ASSERT_TRUE(chosen);
  EXPECT_EQ((*chosen)["args"][0], "Open");

  // What only X gives is said once at start and to diagnostics, and a hot key the script asks
  // for is refused with the reason.
  for (const char* facility : {"global hot keys", "key and mouse synthesis", "the screen list", "the XEmbed system tray",
                               "web-view windows"}) {
    EXPECT_TRUE(sawDiagnostic("withheld", facility)) << facility;
    EXPECT_NE(applet->standardError().find(std::string("not available in this session: ") + facility), std::string::npos)
        << facility;
  }
  apply({{"hotkeylist", {{{"name", "Snip"}, {"keychar", "s"}, {"modifierkeylist", {"control"}}}}}});
  EXPECT_TRUE(sawDiagnostic("hot-key", "hot key \"Snip\" refused: this session has no global hot keys"));
  EXPECT_EQ(applet->request({{"op", "state"}})["state"]["hotKeys"], json::array());
  // A menu the runtime would show itself cannot be: said once, and the applet goes on.
  auto cannotShow = [](const json& e) {
    return e["event"] == "log" && e["line"].get<std::string>().find("menus cannot be shown") != std::string::npos;
  };
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(apply({{"contextmenuitemlist", {"One"}}})["ok"]);
    EXPECT_TRUE(applet->waitForEvent([](const json& e) { return e["event"] == "return"; }, 5));
  }
  EXPECT_TRUE(applet->waitForEvent(cannotShow, 5));
  EXPECT_TRUE(applet->request({{"op", "state"}})["ok"]);
  EXPECT_EQ(std::count_if(applet->events.begin(), applet->events.end(), cannotShow), 1);
}

}  // namespace
