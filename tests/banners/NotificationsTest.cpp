// Banners posted by the script on the headless platform: what the banner says, which path takes
// it, and what a click on it does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/HollyhockAppDelegate.h"
#include "banners/Notifications.h"
#include "core/SettingsInterpreter.h"
#include "library/TextualForm.h"
#include "platform/headless/HeadlessBanners.h"
#include "support/HandlerCalls.h"
#include "support/ScopedEnv.h"
#include "support/TestApplet.h"
#include "support/TestGrowlListener.h"
#include "support/TestPaths.h"

using namespace quillet;
using quillet::platform::Banner;
using quillet::platform::BannerActivation;
using quillet::platform::headless::HeadlessBannerCenter;
using quillet::platform::headless::HeadlessLauncher;
using quillet::testing::HandlerCalls;
using quillet::testing::ScopedEnv;
using quillet::testing::TestApplet;

namespace {

// A value with some fields set, the rest as made.
template <class T>
T with(const std::function<void(T&)>& set) {
  T value;
  set(value);
  return value;
}

// An id of std::nullopt gives an application that runs without a bundle identifier, so it can be
// found by its name alone.
platform::RunningApplication application(const char* name, std::optional<std::string> id, int64_t pid) {
  platform::RunningApplication app;
  app.localizedName = name;
  app.bundleIdentifier = std::move(id);
  app.processIdentifier = pid;
  return app;
}

// The member order matters: recorded is built from t.app(), so t has to be declared before it. The
// casts in banners() and launcher() hold because the applet here runs on the headless platform,
// whose fakes keep what was delivered or launched for the tests to read.
struct NotificationsTest : ::testing::Test {
  TestApplet t;
  HandlerCalls recorded{t.app()};
  HeadlessBannerCenter& banners() { return static_cast<HeadlessBannerCenter&>(*t.app().platform().banners); }
  HeadlessLauncher& launcher() { return static_cast<HeadlessLauncher&>(*t.app().platform().launcher); }
  void post(ScriptRecord record) { t.app().component<Notifications>().postNotification(record); }
  // Posts without delay and waits for the banner.
  bool postNow(ScriptRecord record) {
    // Banners pile up over a test, so the wait compares with the count before posting. A check for
    // a non-empty list would be met at once by a banner from an earlier call.
    const size_t before = banners().delivered().size();
    // This replaces a delay given by the caller, and the key becomes part of the record that a
    // click handler later receives. Tests that compare the handler's argument have to add it to
    // their expected record.
    record["deliveryaftersec"] = ScriptValue(ScriptInteger{0});
    post(std::move(record));
    // The result is false when nothing arrives within two seconds, so callers assert on it before
    // they use the last delivered banner.
    return quillet::testing::spinMainLoopUntil([&] { return banners().delivered().size() > before; }, 2);
  }
};

}  // namespace

// These cases call bannerFromRecord directly, past postNotification, so the keys must already be
// in lower case. The test of mixed-case keys goes through postNotification instead.
TEST(BannerFromRecord, TextsButtonsAndSound) {
  using Sound = Banner::Sound;
  struct Case {
    const char* what;
    ScriptRecord record;  // lower-cased already
    Banner banner;
  };
  // In the first row both the record and the banner are empty braces: a record without keys must
  // give exactly a default-made Banner. The other rows name just the fields that differ from that.
  const Case cases[] = {
      {"empty record: no texts, the default sound", {}, {}},
      {"informative text wins over description",
       {{"title", ScriptValue("T")}, {"subtitle", ScriptValue("S")}, {"informativetext", ScriptValue("I")},
        {"description", ScriptValue("D")}},
       with<Banner>([](Banner& b) {
         b.title = "T";
         b.subtitle = "S";
         b.informativeText = "I";
       })},
      {"description when there is no informative text", {{"description", ScriptValue("D")}},
       with<Banner>([](Banner& b) { b.informativeText = "D"; })},
      {"buttons",
       {{"actionbuttontitle", ScriptValue("Show")}, {"otherbuttontitle", ScriptValue("Later")}},
       with<Banner>([](Banner& b) {
         b.actionButtonTitle = "Show";
         b.otherButtonTitle = "Later";
       })},
      {"named sound", {{"soundname", ScriptValue("bell")}}, with<Banner>([](Banner& b) {
         b.sound = Sound::Named;
         b.soundName = "bell";
       })},
      {"empty sound name: silent", {{"soundname", ScriptValue("")}}, with<Banner>([](Banner& b) { b.sound = Sound::Silent; })},
      {"missing value as sound: silent", {{"soundname", ScriptValue::missing()}},
       with<Banner>([](Banner& b) { b.sound = Sound::Silent; })},
      {"numbers are read as their text", {{"title", ScriptValue(ScriptInteger{42})}},
       with<Banner>([](Banner& b) { b.title = "42"; })},
  };
  // Whole banners are compared, so a field that a row doesn't mention must keep its default. The
  // buttons row, for example, also fails if a title or another sound turns up.
  for (const auto& c : cases) EXPECT_EQ(bannerFromRecord(c.record), c.banner) << c.what;
}

// The record has no deliveryaftersec, so the default delay applies. The first check runs before
// the test spins the main loop and shows that posting doesn't deliver on the spot; the wait then
// requires the banner within two seconds.
TEST_F(NotificationsTest, TheBannerWaitsForItsDeliveryTimeAndKeysIgnoreCase) {
  post({{"Title", ScriptValue("Hello")}, {"InformativeText", ScriptValue("World")}});
  EXPECT_TRUE(banners().delivered().empty()) << "delivered before its time";
  ASSERT_TRUE(quillet::testing::spinMainLoopUntil([&] { return !banners().delivered().empty(); }, 2));
  EXPECT_EQ(banners().delivered()[0].banner.title, "Hello");
  EXPECT_EQ(banners().delivered()[0].banner.informativeText, "World");
}

// The type is matched with its case and must be text: "usernotification" and the number 1 are both
// kept off the desktop. A record with no type at all does reach it, as the other tests of this
// fixture show.
TEST_F(NotificationsTest, OnlyUserNotificationTypesReachTheDesktop) {
  const std::pair<ScriptValue, bool> cases[] = {
      {ScriptValue("UserNotification"), true},
      {ScriptValue("Growl"), false},
      {ScriptValue("usernotification"), false},
      {ScriptValue(ScriptInteger{1}), false},
  };
  for (const auto& [type, shown] : cases) {
    // The count is taken anew for each row because the banner of the first row stays in the list.
    // From the second row on, "shown" means that the list has grown past one.
    const size_t before = banners().delivered().size();
    post({{"postnotificationtype", type}, {"deliveryaftersec", ScriptValue(ScriptInteger{0})}});
    // Three of the four rows expect no banner, which gives no event to wait for. The loop
    // therefore runs for a fixed time, and a delay of 0 lets the expected banner arrive within it.
    quillet::testing::spinMainLoopFor(0.05);
    EXPECT_EQ(banners().delivered().size() > before, shown) << quillet::textualForm(type).value_or("?");
  }
}

TEST_F(NotificationsTest, ClicksOnTheContentsOrActionButtonCallTheHandlerWithTheRecordAsSent) {
  // The handler name "Clicked" is looked up as "donotificationclicked" below: a fixed prefix and
  // the name, in the lower case that the recorder is asked with.
  const ScriptRecord record{{"Title", ScriptValue("T")}, {"Handler", ScriptValue("Clicked")}};
  const std::pair<BannerActivation, bool> cases[] = {
      {BannerActivation::ContentsClicked, true},
      {BannerActivation::ActionButtonClicked, true},
      {BannerActivation::Other, false},
  };
  for (const auto& [activation, calls] : cases) {
    ASSERT_TRUE(postNow(record));
    // Without clearing, the second pass would still hold the call from the first and count two
    // instead of one.
    recorded.calls.clear();
    // The banner just posted is the last one, so its index is the count less one. Earlier banners
    // were already acted on and can't be used again.
    ASSERT_TRUE(banners().activate(banners().delivered().size() - 1, activation));
    const auto called = recorded.of("donotificationclicked");
    ASSERT_EQ(called.size(), calls ? 1u : 0u) << int(activation);
    // With no call recorded, called is empty and called[0] below would read past its end.
    if (!calls) continue;
    // The handler gets one argument, the record with its keys spelled as sent: "Title" and
    // "Handler" keep their capitals although reading them ignores case. The one addition is the
    // deliveryaftersec that postNow put in.
    ScriptRecord sent = record;
    sent["deliveryaftersec"] = ScriptValue(ScriptInteger{0});
    EXPECT_EQ(called[0].args, ScriptList{ScriptValue(sent)});
  }
  // A banner is acted on once.
  EXPECT_FALSE(banners().activate(0, BannerActivation::ContentsClicked));
}

TEST_F(NotificationsTest, ClickActionsRunInTheirOrderAndFindTheApplicationToActivate) {
  // Process 71 has as its name the very text that is the bundle identifier of process 72, and it
  // comes first in the list. A search that tried name and identifier together on each application
  // would stop at 71; the expected 72 shows that identifiers are tried on all of them before
  // names.
  t.workspace().setApplications({application("Editor", "org.example.Editor", 70),
                                 application("org.example.Viewer", std::nullopt, 71),
                                 application("Viewer", "org.example.Viewer", 72)});
  // The actions are written here in the reverse of the order in which the launcher must receive
  // them, so the order can't come from the way the record is written. The capitals in "Spotlight"
  // and "launchApp" check that keys ignore case on this path too.
  t.app().component<Notifications>().performClickActions({{"Spotlight", ScriptValue("budget")},
                                               {"launchApp", ScriptValue("org.gnome.Calculator")},
                                               {"handler", ScriptValue("Done")},
                                               {"activateapp", ScriptValue("org.example.Viewer")},
                                               {"openfile", ScriptValue("/tmp/a.txt")},
                                               {"selectfile", ScriptValue("/tmp/b.txt")},
                                               {"openurl", ScriptValue("https://example.org/")}});
  EXPECT_EQ(launcher().requests(), (std::vector<std::string>{"openURL https://example.org/", "selectFile /tmp/b.txt",
                                                             "openFile /tmp/a.txt", "activateApplication 72",
                                                             "launchApplication org.gnome.Calculator",
                                                             "showSearchResults budget"}));
  // The handler call doesn't pass through the launcher, so the list above says nothing about its
  // place in the order. Here it is just counted.
  EXPECT_EQ(recorded.of("donotificationdone").size(), 1u);

  // By name when no bundle identifier matches; nothing when nothing runs by that name.
  t.app().component<Notifications>().performClickActions({{"activateapp", ScriptValue("Editor")}});
  // No running application has this name, so no request may be added. The last request therefore
  // remains the one for Editor, and the total is the six from the first call plus that one, seven.
  t.app().component<Notifications>().performClickActions({{"activateapp", ScriptValue("Nothing")}});
  EXPECT_EQ(launcher().requests().back(), "activateApplication 70");
  EXPECT_EQ(launcher().requests().size(), 7u);
}

namespace {

// The applet's Growl listener is the test's: its port set before the applet is made.
struct GrowlPort {
  // The last argument of setenv makes it replace a value that is already in the environment, so a
  // port set outside the test can't win over the listener's.
  explicit GrowlPort(uint16_t port) { setenv("QUILLET_GNTP_PORT", std::to_string(port).c_str(), 1); }
  ~GrowlPort() { unsetenv("QUILLET_GNTP_PORT"); }
};

// The members depend on their order: the listener has to exist to give its port, the port must be
// in the environment before the applet is made, and the recorder needs the applet. Destruction
// runs the other way, so the applet is gone before the variable is unset and the listener closes.
struct GrowlTest : ::testing::Test {
  quillet::testing::TestGrowlListener listener;
  GrowlPort port{listener.port()};
  TestApplet t;
  HandlerCalls recorded{t.app()};
  HeadlessBannerCenter& banners() { return static_cast<HeadlessBannerCenter&>(*t.app().platform().banners); }
  // Without this call the desktop comes first, and a banner without a type goes there.
  void growlFirst() { t.app().settings().applySettingsValue(ScriptValue(ScriptRecord{{"notificationpriority", ScriptValue("Growl")}})); }
  // Posts and waits until the listener has had count requests.
  bool postAndWait(ScriptRecord record, size_t count) {
    // The count passed in is the total since the listener was made, not the number of new
    // requests. The first banner brings two, a registration and the notification; a later one adds
    // one. When the total is already reached, the wait has nothing to wait for.
    record["deliveryaftersec"] = ScriptValue(ScriptInteger{0});
    t.app().component<Notifications>().postNotification(record);
    return quillet::testing::spinMainLoopUntil([&] { return listener.requests().size() >= count; }, 5);
  }
};

}  // namespace

// Header lines end in "\r\n", so a value that contains one would start a header of its own. Both
// "\r\n" and a lone "\r" become "\n", which doesn't end a line here: the title reads back as
// "a\nX-Evil: 1", and no header named X-Evil is found.
TEST(GntpRequests, ValuesStayOnTheirLines) {
  const auto n = with<GntpNotification>([](GntpNotification& n) {
    n.name = "Message";
    n.title = "a\r\nX-Evil: 1";
    n.text = "one\rtwo\nthree";
    n.sticky = true;
  });
  const std::string request = gntpNotifyRequest("Clock", n, "quillet-1");
  EXPECT_EQ(quillet::testing::gntpHeader(request, "Notification-Title"), "a\nX-Evil: 1");
  EXPECT_EQ(quillet::testing::gntpHeader(request, "Notification-Text"), "one\ntwo\nthree");
  EXPECT_EQ(quillet::testing::gntpHeader(request, "X-Evil"), "");
  EXPECT_EQ(quillet::testing::gntpHeader(request, "Notification-Sticky"), "True");
  // The empty line marks the end of the request.
  EXPECT_TRUE(request.ends_with("\r\n\r\n"));
  // The count follows from the list: two names give "Notifications-Count: 2" and two blocks, in
  // the order given. Each block ends with an empty line, and one more "\r\n" closes the whole
  // request.
  EXPECT_EQ(gntpRegisterRequest("Clock", {"Message", "Alarm"}),
            "GNTP/1.0 REGISTER NONE\r\nApplication-Name: Clock\r\nNotifications-Count: 2\r\n\r\n"
            "Notification-Name: Message\r\nNotification-Enabled: True\r\n\r\n"
            "Notification-Name: Alarm\r\nNotification-Enabled: True\r\n\r\n\r\n");
}

// Description ranks differently here than in bannerFromRecord: for Growl it replaces subtitle and
// informative text, while on the desktop the informative text wins over it. The line break is put
// in just when both parts are there, and the name is "Message" unless the record gives one.
TEST(GrowlNotificationFromRecord, DescriptionAndNames) {
  struct Case {
    const char* what;
    ScriptRecord record;
    std::string text, name;
  };
  const Case cases[] = {
      {"subtitle and informative text on two lines",
       {{"subtitle", ScriptValue("A")}, {"informativetext", ScriptValue("B")}}, "A\nB", "Message"},
      {"informative text alone: no line break", {{"informativetext", ScriptValue("B")}}, "B", "Message"},
      {"subtitle alone", {{"subtitle", ScriptValue("A")}}, "A", "Message"},
      {"description replaces both",
       {{"subtitle", ScriptValue("A")}, {"informativetext", ScriptValue("B")}, {"description", ScriptValue("D")},
        {"notificationname", ScriptValue("Alarm")}},
       "D", "Alarm"},
  };
  for (const auto& c : cases) {
    const auto n = growlNotificationFromRecord(c.record);
    EXPECT_EQ(n.text, c.text) << c.what;
    EXPECT_EQ(n.name, c.name) << c.what;
  }
}

TEST(GrowlNotificationFromRecord, PictureFromTheImageOrTheApplicationIcon) {
  const std::string data = std::string(quillet::testing::fixturesFolder()) + "/menubar/data";
  // The icon for "Mail" must come from the fixture's icon theme. Pointing both variables away from
  // the machine's own data folders keeps its installed themes from changing the result.
  ScopedEnv dataHome("XDG_DATA_HOME", data);
  ScopedEnv dataDirs("XDG_DATA_DIRS", data + "/no-such-folder");
  const std::string mailIcon = "file://" + data + "/icons/hicolor/48x48/apps/quillet-test-mail.png";
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  const auto folder = std::filesystem::temp_directory_path() / ("growl-image-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  // The space in the name shows that a path is encoded when it becomes a URL: "a b.png" has to
  // arrive as "a%20b.png".
  const std::string imagePath = (folder / "a b.png").string();
  // The content is no real picture; the cases need the file to exist, nothing more. The unnamed
  // stream closes at the end of the statement, so the file is complete before the first case looks
  // for it.
  std::ofstream(imagePath) << "picture";
  const std::string imageURL = "file://" + folder.string() + "/a%20b.png";
  struct Case {
    const char* what;
    ScriptRecord record;
    std::string url;
  };
  // The priority chooses which source is tried first, and the other one is used when the first
  // gives nothing. With "Icon" and an unknown application, for instance, the image's URL comes
  // out; with both empty the URL is empty.
  const Case cases[] = {
      {"a path goes as a file URL", {{"image", ScriptValue(imagePath)}}, imageURL},
      {"a URL as it is", {{"image", ScriptValue("https://example.org/a.png")}}, "https://example.org/a.png"},
      {"the image first by default", {{"image", ScriptValue(imagePath)}, {"icon", ScriptValue("Mail")}}, imageURL},
      {"any other priority prefers the icon",
       {{"image", ScriptValue(imagePath)}, {"icon", ScriptValue("Mail")}, {"imagepriority", ScriptValue("Icon")}},
       mailIcon},
      {"the priority's case matters",
       {{"image", ScriptValue(imagePath)}, {"icon", ScriptValue("Mail")}, {"imagepriority", ScriptValue("image")}},
       mailIcon},
      {"a missing file is no image: the icon instead",
       {{"image", ScriptValue(folder.string() + "/gone.png")}, {"icon", ScriptValue("Mail")}}, mailIcon},
      {"no icon for an unknown application: the image instead",
       {{"image", ScriptValue(imagePath)}, {"icon", ScriptValue("No Such Application")},
        {"imagepriority", ScriptValue("Icon")}},
       imageURL},
      {"neither", {{"icon", ScriptValue("")}, {"image", ScriptValue("")}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(growlNotificationFromRecord(c.record).iconURL, c.url) << c.what;
  // This is reached even after a mismatch, because EXPECT_EQ, unlike an ASSERT, lets the test go
  // on.
  std::filesystem::remove_all(folder);
}

TEST_F(GrowlTest, GrowlFirstRegistersOnceWithTheFirstBannersNames) {
  growlFirst();
  // Two requests are expected for the first banner: the registration with its name list, then the
  // notification itself.
  ASSERT_TRUE(postAndWait({{"title", ScriptValue("one")},
                           {"notificationnamelist", ScriptValue(ScriptList{ScriptValue("Alarm"), ScriptValue("Message")})},
                           {"notificationname", ScriptValue("Alarm")}},
                          2));
  // The total rises by one, to three, since the applet is already registered. The "Other" in this
  // list is therefore never sent.
  ASSERT_TRUE(postAndWait({{"title", ScriptValue("two")},
                           {"notificationnamelist", ScriptValue(ScriptList{ScriptValue("Other")})}},
                          3));
  const auto requests = listener.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[0].starts_with("GNTP/1.0 REGISTER"));
  EXPECT_NE(requests[0].find("Notification-Name: Alarm\r\n"), std::string::npos);
  EXPECT_EQ(requests[0].find("Other"), std::string::npos);
  EXPECT_EQ(quillet::testing::gntpHeader(requests[1], "Notification-Name"), "Alarm");
  EXPECT_EQ(quillet::testing::gntpHeader(requests[2], "Notification-Title"), "two");
  // The second record has no notificationname, so it goes out as "Message", a name that the first
  // banner's list registered.
  EXPECT_EQ(quillet::testing::gntpHeader(requests[2], "Notification-Name"), "Message");
  // A banner that also went to the desktop could arrive a little later, so the loop runs on before
  // the list is checked for being empty.
  quillet::testing::spinMainLoopFor(0.2);
  EXPECT_TRUE(banners().delivered().empty()) << "posted by Growl: the desktop is not tried";
}

TEST_F(GrowlTest, AGrowlTypedBannerGoesToGrowlWhenTheDesktopComesFirst) {
  // The count of two covers the registration and this notification; growlFirst isn't called, so
  // the type alone sends the banner to Growl.
  ASSERT_TRUE(postAndWait({{"postnotificationtype", ScriptValue("Growl")}, {"title", ScriptValue("T")}}, 2));
  // The listener already has its two requests, so this returns without waiting for the desktop
  // banner. The spin after it gives that banner time to arrive.
  ASSERT_TRUE(postAndWait({{"title", ScriptValue("desktop")}}, 2));
  quillet::testing::spinMainLoopFor(0.2);
  ASSERT_EQ(banners().delivered().size(), 1u);
  EXPECT_EQ(banners().delivered()[0].banner.title, "desktop");
  // The total is still two: the desktop banner caused no request.
  EXPECT_EQ(listener.requests().size(), 2u);
}

TEST_F(GrowlTest, AClickCallbackPerformsTheClickActions) {
  ASSERT_TRUE(postAndWait({{"postnotificationtype", ScriptValue("Growl")}, {"Handler", ScriptValue("Clicked")}}, 2));
  // CLOSED is sent first and must not run the handler. The single call expected at the end can
  // then come just from the CLICKED callback of the second banner.
  ASSERT_TRUE(listener.sendCallback(0, "CLOSED"));
  ASSERT_TRUE(postAndWait({{"postnotificationtype", ScriptValue("Growl")}, {"Handler", ScriptValue("Clicked")}}, 3));
  ASSERT_TRUE(listener.sendCallback(1, "CLICKED"));
  ASSERT_TRUE(quillet::testing::spinMainLoopUntil([&] { return !recorded.of("donotificationclicked").empty(); }, 5));
  // The extra time lets an unwanted second call show up before the count.
  quillet::testing::spinMainLoopFor(0.1);
  EXPECT_EQ(recorded.of("donotificationclicked").size(), 1u);
}

TEST(GrowlWithoutListener, GrowlFirstFallsBackToTheDesktop) {
  // Nothing listens on this port, so registration can't succeed. The variable has to be set before
  // the applet is made, and GrowlTest can't serve here because it brings a running listener.
  GrowlPort port(quillet::testing::TestGrowlListener::unusedPort());
  TestApplet t;
  t.app().settings().applySettingsValue(ScriptValue(ScriptRecord{{"notificationpriority", ScriptValue("Growl")}}));
  t.app().component<Notifications>().postNotification({{"title", ScriptValue("T")}, {"deliveryaftersec", ScriptValue(ScriptInteger{0})}});
  auto& banners = static_cast<HeadlessBannerCenter&>(*t.app().platform().banners);
  // The wait is longer than for a plain desktop banner, as the attempt with Growl has to fail
  // before the desktop gets its turn.
  EXPECT_TRUE(quillet::testing::spinMainLoopUntil([&] { return !banners.delivered().empty(); }, 5));
}
