// Banners on a private session bus, shown by a notification server of the test's own.
#include "platform/linux/DBusBannerCenter.h"
#include "support/BusClient.h"
#include "support/MainLoopWait.h"
#include "support/SessionBusFixture.h"
#include "support/TestNotificationServer.h"

namespace quillet::platform::linux_desktop {
namespace {

using quillet::testing::iterateMainLoopFor;
using quillet::testing::iterateMainLoopUntil;
using quillet::testing::TestNotificationServer;

Banner titled(const char* title) {
  Banner banner;
  banner.title = title;
  return banner;
}

class DBusBannerCenterTest : public quillet::testing::SessionBusFixture {
protected:
  void SetUp() override {
    quillet::testing::SessionBusFixture::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // looked at here before a center is made.
    if (IsSkipped() || HasFatalFailure()) return;
    log.setEchoToStderr(false);
    center = std::make_unique<DBusBannerCenter>("Clock", log);
  }
  void startServer(std::vector<std::string> capabilities) {
    server = std::make_unique<TestNotificationServer>(bus->address(), std::move(capabilities));
    // Waits until the server owns its bus name, because a banner delivered earlier could be
    // declined for want of an owner.
    ASSERT_TRUE(iterateMainLoopUntil([&] { return server->owned(); }));
  }
  // Delivers and waits until the server has it or the center declined; the activations land in
  // activations.
  bool deliver(const Banner& banner) {
    // The server's list grows over a whole test, so arrival is seen as growth beyond this count.
    const size_t before = server ? server->notifications.size() : 0;
    bool declined = false;
    center->deliver(banner, [&declined] { declined = true; },
                    [this](BannerActivation a) { activations.push_back(a); });
    // Either outcome comes through the main loop, so this waits for whichever is first.
    iterateMainLoopUntil([&] { return declined || (server && server->notifications.size() > before); });
    return !declined;
  }

  // Stands before center so that it is constructed first and destroyed after it.
  SystemLog log{"banner-test"};
  std::unique_ptr<TestNotificationServer> server;
  std::unique_ptr<DBusBannerCenter> center;
  std::vector<BannerActivation> activations;
};

TEST_F(DBusBannerCenterTest, DeclinedWhenNoServerOwnsTheName) {
  iterateMainLoopFor(0.3);  // the center's connection is up: the call itself finds no owner
  EXPECT_FALSE(deliver(titled("Hello")));
}

TEST_F(DBusBannerCenterTest, BodyIsMarkupOnlyWhereTheServerReadsIt) {
  struct Case {
    std::vector<std::string> capabilities;
    std::string body;
  };
  // The same banner goes to two servers. With body-markup the subtitle is bold and & and < are
  // escaped; without it the same texts go out as they are. A line break joins them in both cases.
  const Case cases[] = {
      {{"actions", "body", "body-markup"}, "<b>Tom &amp; Jerry</b>\n1 &lt; 2"},
      {{"actions", "body"}, "Tom & Jerry\n1 < 2"},
  };
  for (const auto& c : cases) {
    // The old server goes first, leaving the bus name free for the next one, and a new center
    // meets only the server of its own case.
    server.reset();
    center = std::make_unique<DBusBannerCenter>("Clock", log);
    startServer(c.capabilities);
    Banner banner = titled("T");
    banner.subtitle = "Tom & Jerry";
    banner.informativeText = "1 < 2";
    ASSERT_TRUE(deliver(banner));
    ASSERT_EQ(server->notifications.size(), 1u);
    EXPECT_EQ(server->notifications[0].body, c.body);
    EXPECT_EQ(server->notifications[0].summary, "T");
    EXPECT_EQ(server->notifications[0].applicationName, "Clock");
  }
  // With just one of the two texts there is no line break. These calls need no server.
  Banner informativeOnly;
  informativeOnly.informativeText = "only";
  EXPECT_EQ(bannerBody(informativeOnly, true), "only");
  Banner subtitleOnly;
  subtitleOnly.subtitle = "only";
  EXPECT_EQ(bannerBody(subtitleOnly, false), "only");
}

TEST_F(DBusBannerCenterTest, ButtonsAndSoundsAsActionsAndHints) {
  startServer({"actions", "body", "sound"});
  using Sound = Banner::Sound;
  // Actions are a flat list of key and label in turn. Hints are compared as printed variants,
  // which is why texts carry their own quotes and true does not.
  struct Case {
    Banner banner;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;
  };
  Banner buttons;
  buttons.actionButtonTitle = "Show";
  buttons.otherButtonTitle = "Later";
  buttons.sound = Sound::Silent;
  Banner bell;
  bell.sound = Sound::Named;
  bell.soundName = "bell";
  // The "default" pair is always there, with an empty label, and buttons add their pairs after it.
  // A banner that says nothing about sound gets the message-new-instant sound.
  const Case cases[] = {
      {Banner{}, {"default", ""}, {{"sound-name", "'message-new-instant'"}}},
      {buttons, {"default", "", "action", "Show", "other", "Later"}, {{"suppress-sound", "true"}}},
      {bell, {"default", ""}, {{"sound-name", "'bell'"}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(deliver(c.banner));
    EXPECT_EQ(server->notifications.back().actions, c.actions);
    EXPECT_EQ(server->notifications.back().hints, c.hints);
  }
}

TEST_F(DBusBannerCenterTest, AnActionClosesTheBannerAndSaysWhichItWas) {
  startServer({"actions", "body"});
  const std::pair<const char*, BannerActivation> cases[] = {
      {"default", BannerActivation::ContentsClicked},
      {"action", BannerActivation::ActionButtonClicked},
      {"other", BannerActivation::Other},
  };
  for (const auto& [key, activation] : cases) {
    activations.clear();
    ASSERT_TRUE(deliver(titled(key)));
    const uint32_t id = server->notifications.back().id;
    server->invokeAction(id, key);
    // The activation and the request to close reach the test separately, so it waits for both, and
    // for the close to name this banner.
    ASSERT_TRUE(iterateMainLoopUntil([&] { return !activations.empty() && !server->closed.empty() && server->closed.back() == id; }))
        << key;
    // Comparing the whole list also catches an activation reported twice.
    EXPECT_EQ(activations, std::vector<BannerActivation>{activation}) << key;
  }
  // Acted on once; a closed banner and ids that are not ours do nothing.
  activations.clear();
  server->invokeAction(1, "default");
  ASSERT_TRUE(deliver(titled("closed")));
  server->closeByUser(server->notifications.back().id);
  // The user has closed this banner already, so an action on its id comes too late.
  server->invokeAction(server->notifications.back().id, "default");
  server->invokeAction(999, "default");
  // Something that must not happen cannot be waited for, so the loop simply runs long enough for a
  // wrong reaction to show.
  iterateMainLoopFor(0.2);
  EXPECT_TRUE(activations.empty());
}

TEST_F(DBusBannerCenterTest, SignalsFromAnyoneButTheServerAreIgnored) {
  startServer({"actions"});
  ASSERT_TRUE(deliver(titled("T")));
  // It has a connection of its own and thus another unique name. Path, interface, signal and id
  // all match a real one, so the sender is the only difference.
  quillet::testing::BusClient stranger(bus->address());
  ASSERT_TRUE(stranger.connected());
  stranger.emit(kBannerServerPath, kBannerServerInterface, "ActionInvoked",
                g_variant_new("(us)", server->notifications.back().id, "default"));
  iterateMainLoopFor(0.2);
  EXPECT_TRUE(activations.empty());
  // The center must not have asked the server to close the banner either.
  EXPECT_TRUE(server->closed.empty());
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
