// A banner from a running applet on the linux backend, shown by a notification server of the
// test's own on a private session bus, and clicked.
#include "support/DesktopWithBusFixture.h"  // first: it includes GoogleTest before Xlib

#include "support/AppletProcess.h"
#include "support/MainLoopWait.h"
#include "support/TestNotificationServer.h"

namespace {

using nlohmann::json;
using quillet::testing::AppletLaunch;
using quillet::testing::AppletProcess;
using quillet::testing::iterateMainLoopUntil;
using quillet::testing::TestNotificationServer;

// A record's handler value names the click handler: "Clicked" leads to donotificationclicked, the
// prefix donotification followed by the value in lower case.
const std::string kBannerScript = R"(
function doPost(record) quillet.postNotification(record) return {} end
function doNotificationClicked(record) return {} end
)";

// Pairs a notification server living in the test process with an applet in its own process. The
// server gets to work only while the test iterates its main loop, so a plain sleep would leave the
// applet's banner waiting.
class BannersOnTheDesktop : public quillet::testing::DesktopWithBusFixture {
protected:
  void SetUp() override {
    DesktopWithBusFixture::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the bus is used.
    if (IsSkipped() || HasFatalFailure()) return;
    notifications = std::make_unique<TestNotificationServer>(bus->address(), std::vector<std::string>{"actions", "body"});
    ASSERT_TRUE(iterateMainLoopUntil([&] { return notifications->owned(); }));
    applet = std::make_unique<AppletProcess>(AppletLaunch{.fixture = "Fixture.app", .mainScript = &kBannerScript, .backend = "linux"});
  }
  // Asks the applet to post and serves the server until the banner is there.
  bool post(json record) {
    // Counted before the request, so a banner left from an earlier post does not pass for the new
    // one.
    const size_t before = notifications->notifications.size();
    applet->request({{"op", "call"}, {"handler", "doPost"}, {"args", json::array({std::move(record)})}});
    return iterateMainLoopUntil([&] { return notifications->notifications.size() > before; });
  }

  std::unique_ptr<TestNotificationServer> notifications;
  std::unique_ptr<AppletProcess> applet;
};

TEST_F(BannersOnTheDesktop, AClickCallsTheHandlerAndTheCloseButtonNothing) {
  const json record{{"title", "Backup"}, {"informativeText", "3 files"}, {"Handler", "Clicked"},
                    {"actionbuttontitle", "Show"}, {"otherbuttontitle", "Later"}, {"deliveryaftersec", 0}};
  ASSERT_TRUE(post(record)) << applet->standardError();
  const auto& shown = notifications->notifications.back();
  EXPECT_EQ(shown.summary, "Backup");
  EXPECT_EQ(shown.body, "3 files");
  // A flat list of key and label pairs: the default click with an empty label, then the action
  // button Show and the other button Later.
  EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", "", "action", "Show", "other", "Later"}));

  notifications->invokeAction(shown.id, "other");
  ASSERT_TRUE(iterateMainLoopUntil([&] { return notifications->closed.size() == 1; }));
  // A call that must not happen can only be given time to appear, here half a second after the
  // close was seen.
  EXPECT_FALSE(applet->waitForEvent([](const json& e) { return e["handler"] == "donotificationclicked"; }, 0.5));

  ASSERT_TRUE(post(record));
  notifications->invokeAction(notifications->notifications.back().id, "action");
  const auto call = applet->waitForEvent(
      [](const json& e) { return e["event"] == "call" && e["handler"] == "donotificationclicked"; });
  ASSERT_TRUE(call) << applet->standardError();
  EXPECT_EQ((*call)["args"][0], record);
}

}  // namespace

namespace {

TEST(BannersHeadless, TheDriverSeesBannersAndClicksThem) {
  AppletProcess p(AppletLaunch{.fixture = "Fixture.app", .mainScript = &kBannerScript});
  // Gives activateapp a target: the name Editor leads to process 77, which the launched list shows
  // later.
  p.request({{"op", "set"},
             {"applications", {{{"name", "Editor"}, {"bundleIdentifier", "org.example.Editor"}, {"processIdentifier", 77}}}}});
  const json record{{"title", "T"},        {"subtitle", "S"},         {"soundname", ""},
                    {"handler", "Clicked"}, {"activateapp", "Editor"}, {"openurl", "https://example.org/"}};
  p.request({{"op", "call"}, {"handler", "doPost"}, {"args", json::array({record})}});
  json banners;
  // Polls for up to 100 rounds with 20 ms pauses, about two seconds. banners starts as null, which
  // counts as empty, so the first request is sent.
  for (int i = 0; i < 100 && (banners.empty() || banners["banners"].empty()); ++i) {
    banners = p.request({{"op", "banners"}});
    usleep(20000);
  }
  ASSERT_EQ(banners["banners"].size(), 1u) << banners.dump();
  EXPECT_EQ(banners["banners"][0], json({{"title", "T"}, {"subtitle", "S"}, {"informativeText", ""},
                                         {"sound", "none"}, {"shown", true}}));

  // An unknown click target is an error, but an index past the one banner is answered with clicked
  // set to false.
  EXPECT_FALSE(p.request({{"op", "clickbanner"}, {"index", 0}, {"on", "elsewhere"}})["ok"]);
  EXPECT_FALSE(p.request({{"op", "clickbanner"}, {"index", 3}})["clicked"]);
  EXPECT_TRUE(p.request({{"op", "clickbanner"}, {"index", 0}, {"on", "actionbutton"}})["clicked"]);
  const auto call = p.waitForEvent([](const json& e) { return e["event"] == "call" && e["handler"] == "donotificationclicked"; });
  ASSERT_TRUE(call);
  EXPECT_EQ((*call)["args"][0], record);
  EXPECT_EQ(p.request({{"op", "banners"}})["launched"],
            json({"openURL https://example.org/", "activateApplication 77"}));
  // The click used the banner up, so index 0 no longer finds one.
  EXPECT_FALSE(p.request({{"op", "clickbanner"}, {"index", 0}})["clicked"]);
}

}  // namespace
