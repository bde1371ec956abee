// Who may call the applet on a session bus that admits several users: the status item, its menu
// and the applet's own interfaces answer the applet's user only. The other user is played by
// gdbus run as "nobody", so the test runs as root (as in CI) or is skipped.
#include "support/DesktopWithBusFixture.h"  // first: it includes GoogleTest before Xlib

#include <glib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/AppletProcess.h"
#include "support/ChildProcess.h"
#include "support/TestPanel.h"

namespace quillet::platform::linux_desktop {
namespace {

using nlohmann::json;
using quillet::testing::AppletProcess;
using quillet::testing::ChildProcess;
using quillet::testing::iterateMainLoopUntil;
using quillet::testing::TestPanel;

constexpr uid_t kNobody = 65534;
constexpr const char* kGdbus = "/usr/bin/gdbus";
constexpr const char* kAppletName = "test.quillet.menus";
constexpr const char* kAppletPath = "/test/quillet/menus";

struct Outcome {
  int status;
  std::string error;
};

class BusCallersProcess : public quillet::testing::DesktopWithBusFixture {
protected:
  BusCallersProcess() { busUsers = quillet::testing::PrivateSessionBus::Users::Any; }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
    if (::access(kGdbus, X_OK) != 0) GTEST_SKIP() << "gdbus is not installed";
    DesktopWithBusFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    panel = std::make_unique<TestPanel>(bus->address());
    ASSERT_TRUE(panel->connected());
    applet = std::make_unique<AppletProcess>(quillet::testing::AppletLaunch{.fixture = "Menus.app", .backend = "linux"});
    // Started: any handler called from now on was called from the bus.
    ASSERT_TRUE(applet->waitForEvent(quillet::testing::callOf("dorunwithnoservicenoopenfilenoopenurl")));
    applet->request({{"op", "call"},
                     {"handler", "doReturn"},
                     {"args", json::array({{{"menubaritemtitle", "Clock"}, {"menuitemlist", {"Open", "Close"}}}})}});
    iterateMainLoopUntil([&] { return !panel->registrations().empty(); });
    ASSERT_FALSE(panel->registrations().empty());
    item = panel->registrations().back();
  }

  // gdbus calling a method, as the given user (none: the test's own); the arguments in GVariant text.
  Outcome call(std::optional<uid_t> user, const std::string& destination, const std::string& path,
               const std::string& method, std::vector<std::string> arguments) {
    std::vector<std::string> argv{kGdbus, "call", "--session", "--dest", destination, "--object-path", path,
                                  "--method", method};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess child(user ? quillet::testing::asUser(*user, std::move(argv)) : std::move(argv), {});
    const int status = child.waitForExit().value_or(-1);
    return {status, child.standardError()};
  }
  // How many of the applet's log lines so far tell of a refusal at once (not of a count).
  size_t refusalLines() {
    applet->request({{"op", "state"}});
    size_t lines = 0;
    for (const auto& e : applet->events)
      if (e["event"] == "log" && e["line"].get<std::string>().starts_with("Refused a call")) ++lines;
    return lines;
  }
  // The handlers called so far, but for the test's own doReturn.
  std::vector<std::string> handlerCalls() {
    applet->request({{"op", "state"}});
    std::vector<std::string> calls;
    for (const auto& e : applet->events)
      if (e["event"] == "call" && e["handler"] != "doreturn") calls.push_back(e["handler"]);
    return calls;
  }

  std::unique_ptr<TestPanel> panel;
  std::unique_ptr<AppletProcess> applet;
  std::string item;  // the status item's bus name
};

TEST_F(BusCallersProcess, AnotherUserReachesNothingTheAppletServes) {
  struct Case {
    bool ownName;  // the applet's own bus name, else the status item's
    const char* path;
    const char* method;
    std::vector<std::string> arguments;
  };
  const auto callsBefore = handlerCalls();
  const Case cases[] = {
      {false, quillet::testing::kItemPath, "org.kde.StatusNotifierItem.Activate", {"0", "0"}},
      {false, quillet::testing::kItemPath, "org.kde.StatusNotifierItem.ContextMenu", {"0", "0"}},
      {false, quillet::testing::kItemPath, "org.freedesktop.DBus.Properties.Get", {"org.kde.StatusNotifierItem", "Title"}},
      {false, quillet::testing::kItemPath, "org.freedesktop.DBus.Properties.GetAll", {"org.kde.StatusNotifierItem"}},
      {false, quillet::testing::kMenuPath, "com.canonical.dbusmenu.Event", {"0", "opened", "<''>", "0"}},
      {false, quillet::testing::kMenuPath, "com.canonical.dbusmenu.Event", {"1", "clicked", "<''>", "0"}},
      {false, quillet::testing::kMenuPath, "com.canonical.dbusmenu.GetLayout", {"0", "1", "@as []"}},
      {true, kAppletPath, "org.freedesktop.Application.Activate", {"{}"}},
      {true, kAppletPath, "org.freedesktop.Application.Open", {"['file:///root/.bashrc']", "{}"}},
      {true, kAppletPath, "org.quillet.Applet.Send", {"Dict", "SetV", "<['secrets', 'password', 'hunter2']>"}},
      {true, kAppletPath, "org.quillet.Applet.Evaluate", {"quillet.DictsetValue{'secrets', 'password', 'hunter2'}"}},
      {true, kAppletPath, "org.quillet.Applet.Attach", {}},
      {true, kAppletPath, "org.freedesktop.DBus.Properties.Get", {"org.quillet.Applet", "BundleIdentifier"}},
  };
  for (const Case& c : cases) {
    const Outcome refused = call(kNobody, c.ownName ? kAppletName : item, c.path, c.method, c.arguments);
    EXPECT_NE(refused.status, 0) << c.method;
    EXPECT_NE(refused.error.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos)
        << c.method << ": " << refused.error;
  }
  EXPECT_EQ(handlerCalls(), callsBefore);
  EXPECT_EQ(applet->request({{"op", "send"}, {"class", "Dict"}, {"event", "GetV"}, {"param", {"secrets", "password"}}})
                .value("reply", json()),
            json({{"$", "missing"}}));

  // Many more calls of the same user add no line to the log.
  const size_t told = refusalLines();
  EXPECT_GE(told, 1u);
  for (int i = 0; i < 20; ++i) call(kNobody, item, quillet::testing::kItemPath, "org.kde.StatusNotifierItem.Activate", {"0", "0"});
  EXPECT_EQ(refusalLines(), told);

  // The applet's own user is served as before.
  EXPECT_EQ(call(std::nullopt, item, quillet::testing::kMenuPath, "com.canonical.dbusmenu.Event",
                 {"1", "clicked", "<''>", "0"})
                .status,
            0);
  const auto chosen = applet->waitForEvent(quillet::testing::callOf("doselectmenuitem"));
  ASSERT_TRUE(chosen);
  EXPECT_EQ((*chosen)["args"][0], "Open");
  EXPECT_EQ(call(std::nullopt, item, quillet::testing::kItemPath, "org.kde.StatusNotifierItem.ContextMenu", {"0", "0"})
                .status,
            0);
  EXPECT_TRUE(applet->waitForEvent(quillet::testing::callOf("dorightclickmenubaritem")));
  EXPECT_EQ(call(std::nullopt, kAppletName, kAppletPath, "org.freedesktop.Application.Activate", {"{}"}).status, 0);
  EXPECT_TRUE(applet->waitForEvent(quillet::testing::callOf("doreopen")));
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
