// Broadcasts reaching a running applet: posted through the control channel on the headless
// backend, and on the linux backend as real signals on a session bus of the test's own.
#include "support/DesktopWithBusFixture.h"  // first: it includes GoogleTest before Xlib

#include <X11/Xatom.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/linux/DBusNotificationCenter.h"
#include "support/AppletProcess.h"
#include "support/BusClient.h"
#include "support/ChildProcess.h"
#include "support/MonotonicClock.h"
#include "support/TestPaths.h"

namespace {

using nlohmann::json;
using quillet::testing::AppletLaunch;
using quillet::testing::AppletProcess;
using quillet::testing::callOf;
using quillet::testing::BusClient;
using quillet::testing::PrivateSessionBus;
using quillet::testing::monotonicSeconds;

// The record is handed to doReturn as its one argument, and the lists in it then decide which
// notifications the applet receives. json::array is spelled out because braces around a single
// json value may be taken as a copy of it instead of a list.
void applyRecord(AppletProcess& p, json record) {
  p.request({{"op", "call"}, {"handler", "doReturn"}, {"args", json::array({std::move(record)})}});
}

TEST(BroadcastsProcess, PostedNotificationsReachTheirHandlersOncePerListing) {
  AppletProcess p("Lifecycle.app");
  // Ping is listed twice on purpose: a post is then delivered twice, and the handler is called
  // once for each listing.
  applyRecord(p, {{"nsdistributednotificationlist", {"com.example.Ping", "com.example.Ping"}},
                  {"nsworkspacenotificationlist", {"NSWorkspaceDidActivateApplicationNotification"}}});
  // The record is filtered on its way to the script: 255 under PersistentID arrives as sixteen
  // hexadecimal digits, 00000000000000FF, the title passes unchanged, and the list under when is
  // left out.
  const json post{{"op", "post"},
                  {"center", "distributed"},
                  {"name", "com.example.Ping"},
                  {"object", "lamp"},
                  {"userInfo", {{"PersistentID", 255}, {"when", {1, 2}}, {"title", "Blue"}}}};
  EXPECT_EQ(p.request(post)["delivered"], 2);
  for (int i = 0; i < 2; ++i) {
    // The handler's name is do followed by the notification's name in lower case, with underscores
    // for the dots.
    const auto call = p.waitForEvent(callOf("docom_example_ping"));
    ASSERT_TRUE(call);
    EXPECT_EQ((*call)["args"][0], "com.example.Ping");
    EXPECT_EQ((*call)["args"][1], "lamp");
    EXPECT_EQ((*call)["args"][2], json({{"PersistentID", "00000000000000FF"}, {"title", "Blue"}}));
  }

  // The application must be known before the post below, which names it by bundle identifier
  // alone; the process identifier 77 in the delivered record comes from this entry.
  p.request({{"op", "set"},
             {"applications", {{{"name", "Editor"}, {"bundleIdentifier", "org.example.Editor"}, {"processIdentifier", 77}}}}});
  EXPECT_EQ(p.request({{"op", "post"},
                       {"center", "workspace"},
                       {"name", "NSWorkspaceDidActivateApplicationNotification"},
                       {"application", "org.example.Editor"}})["delivered"],
            1);
  const auto activated = p.waitForEvent(callOf("donsworkspacedidactivateapplicationnotification"));
  ASSERT_TRUE(activated);
  // A notification without an object passes the script's missing value, which the control channel
  // writes as a record with the key $.
  EXPECT_EQ((*activated)["args"][1], json({{"$", "missing"}}));
  EXPECT_EQ((*activated)["args"][2]["bundleIdentifier"], "org.example.Editor");
  EXPECT_EQ((*activated)["args"][2]["processIdentifier"], 77);

  // A name nobody listed is delivered to no one; bad requests change nothing.
  EXPECT_EQ(p.request({{"op", "post"}, {"center", "workspace"}, {"name", "NSWorkspaceDidWakeNotification"}})["delivered"], 0);
  EXPECT_FALSE(p.request({{"op", "post"}, {"center", "elsewhere"}, {"name", "x"}})["ok"]);
  // userInfo must be a record, so a list is refused; the next request fails because no known
  // application is called none.
  EXPECT_FALSE(p.request({{"op", "post"}, {"center", "distributed"}, {"name", "x"}, {"userInfo", {1, 2}}})["ok"]);
  EXPECT_FALSE(p.request({{"op", "post"}, {"center", "workspace"}, {"name", "x"}, {"application", "none"}})["ok"]);
}

class BroadcastsOnTheDesktop : public quillet::testing::DesktopWithBusFixture {
protected:
  void SetUp() override {
    DesktopWithBusFixture::SetUp();
    // The base may have skipped or failed, and a return there does not stop this method; the
    // session bus and display needed below might then not exist.
    if (IsSkipped() || HasFatalFailure()) return;
    // A system bus of its own lets a test take logind's name without touching the machine's real
    // one.
    systemBus = std::make_unique<PrivateSessionBus>();
    ASSERT_TRUE(systemBus->running());
    // Set before the applet is started, because a child process receives the environment as it is
    // at its launch.
    systemBusAddress =
        std::make_unique<quillet::testing::ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", systemBus->address());
    applet = std::make_unique<AppletProcess>(AppletLaunch{.fixture = "Lifecycle.app", .backend = "linux"});
  }

  // Runs the quillet command line as another program would and returns its exit status.
  int post(std::vector<std::string> args) {
    args.insert(args.begin(), {quillet::testing::quilletBinary(), "post"});
    return quillet::testing::runProgram(std::move(args), {"DBUS_SESSION_BUS_ADDRESS=" + bus->address()});
  }

  // Subscribes to names plus a last "Ready", and posts "Ready" until it arrives: the bus then has
  // every earlier subscription too.
  void subscribe(json names) {
    names.push_back("Ready");
    applyRecord(*applet, {{"nsdistributednotificationlist", names}});
    bool ready = false;
    // Fifty tries of 0.2 seconds allow about ten seconds. Ready calls that arrive late do not
    // disturb the tests, whose waits look for other handlers.
    for (int i = 0; i < 50 && !ready; ++i) {
      ASSERT_EQ(post({"Ready"}), 0);
      ready = applet->waitForEvent(callOf("doready"), 0.2).has_value();
    }
    ASSERT_TRUE(ready) << applet->standardError();
  }

  // The applet again, with handlers for these broadcasts that do nothing.
  void restartWithHandlers(const std::vector<std::string>& handlers) {
    std::ifstream in(std::string(quillet::testing::fixturesFolder()) + "/Lifecycle.app/Contents/Resources/Scripts/main.scpt");
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const auto& handler : handlers) script += "function " + handler + "() end\n";
    applet.reset();
    applet = std::make_unique<AppletProcess>(AppletLaunch{.fixture = "Lifecycle.app", .mainScript = &script, .backend = "linux"});
  }

  // Seconds until the applet answers a state request.
  double stateLatency() {
    const double start = monotonicSeconds();
    EXPECT_TRUE(applet->request({{"op", "state"}})["ok"]);
    return monotonicSeconds() - start;
  }

  // Whether a log line containing text has been written, or is within the timeout.
  bool logged(const std::string& text, double timeoutSeconds = 20) {
    auto match = [&](const json& e) {
      return e["event"] == "log" && e["line"].get<std::string>().find(text) != std::string::npos;
    };
    return std::any_of(applet->events.begin(), applet->events.end(), match) ||
           applet->waitForEvent(match, timeoutSeconds).has_value();
  }

  // Destroyed in reverse order: the applet goes first, while its system bus still runs, then the
  // variable is restored, then the bus ends.
  std::unique_ptr<PrivateSessionBus> systemBus;
  std::unique_ptr<quillet::testing::ScopedEnv> systemBusAddress;
  std::unique_ptr<AppletProcess> applet;
};

TEST_F(BroadcastsOnTheDesktop, QuilletPostReachesTheHandlerWithTheFilteredRecord) {
  subscribe({"com.example.Ping", "com.example.Ping"});
  // Like the control channel, the command drops the list under when and rewrites PersistentID; the
  // plain number n passes as it is.
  ASSERT_EQ(post({"com.example.Ping", "--object", "lamp", "--info", R"({"PersistentID":255,"when":[1,2],"n":3})"}), 0);
  for (int i = 0; i < 2; ++i) {
    const auto call = applet->waitForEvent(callOf("docom_example_ping"));
    ASSERT_TRUE(call) << "delivery " << i;
    EXPECT_EQ((*call)["args"][0], "com.example.Ping");
    EXPECT_EQ((*call)["args"][1], "lamp");
    EXPECT_EQ((*call)["args"][2], json({{"PersistentID", "00000000000000FF"}, {"n", 3}}));
  }
  // Without --object the script gets its missing value, and without --info an empty record, not a
  // missing one.
  ASSERT_EQ(post({"com.example.Ping"}), 0);
  const auto bare = applet->waitForEvent(callOf("docom_example_ping"));
  ASSERT_TRUE(bare);
  EXPECT_EQ((*bare)["args"][1], json({{"$", "missing"}}));
  EXPECT_EQ((*bare)["args"][2], json::object());

  // Status 2 marks wrong usage: first no name at all, then JSON for --info that is a list and not
  // a record.
  EXPECT_EQ(post({}), 2);
  EXPECT_EQ(post({"x", "--info", "[1]"}), 2);
}

TEST_F(BroadcastsOnTheDesktop, AnotherProgramsSignalArrivesWithItsArguments) {
  subscribe({"org.freedesktop.DBus.Properties.PropertiesChanged"});
  BusClient player(bus->address());
  ASSERT_TRUE(player.connected());
  player.emit("/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "PropertiesChanged",
              g_variant_new_parsed("('org.mpris.MediaPlayer2.Player', {'Volume': <0.5>, 'Rate': <uint32 2>}, @as [])"));
  // The path is matched as well, so a signal of the same name from another object would be passed
  // over.
  const auto call = applet->waitForEvent([](const json& e) {
    return e["event"] == "call" && e["handler"] == "doorg_freedesktop_dbus_properties_propertieschanged" &&
           e["args"][1] == "/org/mpris/MediaPlayer2";
  });
  ASSERT_TRUE(call);
  EXPECT_EQ((*call)["args"][0], "org.freedesktop.DBus.Properties.PropertiesChanged");
  // The record's entries stand beside arg0 under their own keys, the uint32 becomes a plain
  // number, and the empty list that was the third argument is left out.
  EXPECT_EQ((*call)["args"][2], json({{"arg0", "org.mpris.MediaPlayer2.Player"}, {"Volume", 0.5}, {"Rate", 2}}));
}

// The issue's demand: under these the control channel still answers within a second.
constexpr double kAnswerBound = 1.0;

TEST_F(BroadcastsOnTheDesktop, AHugeSignalArrivesWithoutItsHugeEntriesAndTheAppletAnswersMeanwhile) {
  restartWithHandlers({"doOrg_example_Bulk_Data", "doCom_example_Bulk"});
  subscribe({"org.example.Bulk.Data", "com.example.Bulk"});
  BusClient sender(bus->address());
  ASSERT_TRUE(sender.connected());
  const std::string bulk(size_t(20) << 20, 'x');
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bulk.data(), bulk.size(), 1);
  GVariantBuilder info;
  g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&info, "{sv}", "title", g_variant_new_string("Blue"));
  g_variant_builder_add(&info, "{sv}", "cover", g_variant_new_string(bulk.c_str()));
  g_variant_builder_add(&info, "{sv}", "n", g_variant_new_int32(3));
  sender.emit("/org/example/Bulk", "org.example.Bulk", "Data", g_variant_new("(s@ay)", "small", bytes));
  sender.post("com.example.Bulk", "lamp", g_variant_builder_end(&info));
  EXPECT_LT(stateLatency(), kAnswerBound);

  const auto data = applet->waitForEvent(callOf("doorg_example_bulk_data"));
  ASSERT_TRUE(data) << applet->standardError();
  EXPECT_EQ((*data)["args"][2], json({{"arg0", "small"}}));
  const auto posted = applet->waitForEvent(callOf("docom_example_bulk"));
  ASSERT_TRUE(posted);
  EXPECT_EQ((*posted)["args"][1], "lamp");
  EXPECT_EQ((*posted)["args"][2], json({{"title", "Blue"}, {"n", 3}}));
  EXPECT_TRUE(logged("broadcast \"org.example.Bulk.Data\": entries that would take its record past"));
  EXPECT_TRUE(logged("broadcast \"com.example.Bulk\": entries that would take its record past"));
}

TEST_F(BroadcastsOnTheDesktop, AFloodIsCutShortAndTheAppletKeepsAnswering) {
  restartWithHandlers({"doCom_example_Flood", "doCom_example_After"});
  subscribe({"com.example.Flood", "com.example.After"});
  BusClient sender(bus->address());
  ASSERT_TRUE(sender.connected());
  constexpr int kFlood = 100000;
  for (int i = 0; i < kFlood; ++i)
    g_dbus_connection_emit_signal(sender.connection(), nullptr, quillet::platform::linux_desktop::kNotificationPath,
                                  quillet::platform::linux_desktop::kNotificationInterface,
                                  quillet::platform::linux_desktop::kNotificationMember,
                                  g_variant_new("(ss@a{sv})", "com.example.Flood", std::to_string(i).c_str(),
                                                g_variant_new_parsed("@a{sv} {}")),
                                  nullptr);
  // While the flood is on its way and being handled.
  double slowest = 0;
  for (int i = 0; i < 10; ++i) {
    slowest = std::max(slowest, stateLatency());
    g_usleep(200000);
  }
  EXPECT_LT(slowest, kAnswerBound);
  g_dbus_connection_flush_sync(sender.connection(), nullptr, nullptr);
  EXPECT_TRUE(logged("broadcasts \"com.example.Flood\" arrive faster than they are handled"));
  // It catches up: a later notification is handled.
  ASSERT_EQ(post({"com.example.After"}), 0);
  EXPECT_TRUE(applet->waitForEvent(callOf("docom_example_after"), 60));
  EXPECT_LT(stateLatency(), kAnswerBound);
}

TEST_F(BroadcastsOnTheDesktop, WorkspaceNotificationsFromLogindAndTheWindowManager) {
  // The last name is unknown; it must not keep the other three from being watched.
  applyRecord(*applet, {{"nsworkspacenotificationlist",
                         {"NSWorkspaceWillSleepNotification", "NSWorkspaceDidWakeNotification",
                          "NSWorkspaceDidActivateApplicationNotification", "NSWorkspaceNoSuchNotification"}}});
  // A window of this process becomes the active one, as a window manager reports it.
  const Window window = XCreateSimpleWindow(d(), DefaultRootWindow(d()), 0, 0, 10, 10, 0, 0, 0);
  // Xlib takes 32-bit property data as an array of long, even where long has 64 bits, so the pid
  // must not be passed as an int.
  const long pid = ::getpid();
  XChangeProperty(d(), window, driver->atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  setRootProperty("_NET_CLIENT_LIST", XA_WINDOW, {long(window)});
  // The active window is set last, so the window's pid and the client list are already in place
  // when the applet reacts to the change.
  setRootProperty("_NET_ACTIVE_WINDOW", XA_WINDOW, {long(window)});
  // Xlib buffers requests; without the sync the changes might still wait in this process while the
  // applet is being watched.
  XSync(d(), False);
  const auto activated = applet->waitForEvent(callOf("donsworkspacedidactivateapplicationnotification"));
  ASSERT_TRUE(activated) << applet->standardError();
  EXPECT_EQ((*activated)["args"][0], "NSWorkspaceDidActivateApplicationNotification");
  EXPECT_EQ((*activated)["args"][2]["processIdentifier"], pid);

  // logind, as the only owner of its name on the system bus, announces sleep and wake.
  BusClient logind(systemBus->address());
  ASSERT_TRUE(logind.connected());
  // The synchronous call waits for the bus to answer, so the request for the name has been handled
  // before the first signal is sent.
  GVariant* owned = g_dbus_connection_call_sync(logind.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.login1", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_TRUE(owned);
  g_variant_unref(owned);
  std::optional<json> sleeping;
  // The applet may not be listening on the system bus yet, so the signal is repeated for up to
  // about ten seconds.
  for (int i = 0; i < 50 && !sleeping; ++i) {
    logind.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", g_variant_new("(b)", TRUE));
    sleeping = applet->waitForEvent(callOf("donsworkspacewillsleepnotification"), 0.2);
  }
  ASSERT_TRUE(sleeping);
  EXPECT_EQ((*sleeping)["args"][1], json({{"$", "missing"}}));
  // FALSE tells that the sleep is over. One signal is enough now, since the sleep call has shown
  // that the applet is listening.
  logind.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", g_variant_new("(b)", FALSE));
  EXPECT_TRUE(applet->waitForEvent(callOf("donsworkspacedidwakenotification")));

  // Another program may not speak for logind.
  BusClient impostor(systemBus->address());
  impostor.emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", g_variant_new("(b)", FALSE));
  // The wake call from logind was taken by the wait above, so one arriving within this second
  // could come only from the impostor, which does not own the name.
  EXPECT_FALSE(applet->waitForEvent(callOf("donsworkspacedidwakenotification"), 1));
}

}  // namespace

