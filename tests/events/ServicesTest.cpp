// Service requests, opened files and the applet's bus object, in process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/HollyhockAppDelegate.h"
#include "core/HandlerCallService.h"
#include "events/AppletBus.h"
#include "events/Services.h"
#include "support/MainLoopWait.h"
#include "support/PrivateSessionBus.h"
#include "support/ScriptValues.h"
#include "support/TestApplet.h"

using namespace quillet;
using quillet::testing::t;

namespace {

// Records handler calls in order so the tests can check name and arguments. Every query answers
// false, so no event counts as disabled here, and countServiceRequest does nothing: the counts
// checked below come from the callback handed to Services.
struct RecordedCalls final : HandlerCallService {
  std::vector<std::pair<std::string, ScriptList>> calls;
  void callScriptHandler(std::string_view name, ScriptList argv) override {
    calls.emplace_back(std::string(name), std::move(argv));
  }
  bool isDoEvent(std::string_view) override { return false; }
  bool callEventHandler(std::string_view, ScriptList) override { return false; }
  void countServiceRequest() override {}
  bool isDisabledEvent(std::string_view) override { return false; }
};

TEST(Services, ARequestCallsTheHandlerOfItsPreferredContent) {
  // Each row pairs one request with the single handler it should reach. Files win over text and
  // text over a URL. "Text" in the second row still matches, so key case does not matter. A files
  // entry that is no list still selects doFileService, but with an empty list.
  const struct {
    const char* what;
    ScriptRecord content;
    const char* handler;  // nothing: no call
    ScriptList args;
  } cases[] = {
      {"files before text and URL", {{"files", ScriptValue(ScriptList{})}, {"text", t("a")}, {"url", t("x:y")}},
       "doFileService", {ScriptValue(ScriptList{})}},
      {"text before URL", {{"Text", t("a")}, {"url", t("x:y")}}, "doTextService", {t("a")}},
      {"a URL", {{"url", t("x:y")}}, "doOpenURL", {t("x:y")}},
      {"nothing at all", {}, "doService", {}},
      {"files that are not a list", {{"files", t("/tmp")}}, "doFileService", {ScriptValue(ScriptList{})}},
      {"content of another kind", {{"rtf", t("{\\rtf1}")}}, nullptr, {}},
  };
  for (const auto& c : cases) {
    RecordedCalls calls;
    int counted = 0;
    Services services(calls, [&] { ++counted; }, nullptr);
    EXPECT_FALSE(services.doService(serviceRequestFromRecord(c.content))) << c.what;
    // The request is counted once in every row, even in the last one, where no handler is called.
    EXPECT_EQ(counted, 1) << c.what;
    if (!c.handler) {
      EXPECT_TRUE(calls.calls.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(calls.calls.size(), 1u) << c.what;
    EXPECT_EQ(calls.calls[0].first, c.handler) << c.what;
    EXPECT_EQ(calls.calls[0].second, c.args) << c.what;
  }
}

TEST(Services, TheKeptReplacementAnswersEveryRequestAndGoesOnTheClipboard) {
  RecordedCalls calls;
  std::vector<std::string> clipboard;
  Services services(calls, [] {}, [&](const std::string& text) { clipboard.push_back(text); });
  // A reference to the field itself, so each assignment below changes what the next doService call
  // answers.
  std::optional<ScriptValue>& replacement = services.serviceReplaceString;
  EXPECT_FALSE(services.doService({}));
  replacement = t("HELLO");
  EXPECT_EQ(services.doService({.text = "hello"}), "HELLO");
  EXPECT_EQ(services.doService({.url = "x:y"}), "HELLO");
  replacement = ScriptValue::integer(3);  // not text: nothing to put in place of the selection
  EXPECT_FALSE(services.doService({}));
  // Two entries, for the two requests that were answered with text. The first request had no
  // replacement and the last a number, so neither touched the clipboard.
  EXPECT_EQ(clipboard, (std::vector<std::string>{"HELLO", "HELLO"}));
}

TEST(Services, OpenedURIsGoToOneOpenFileCallAndOneOpenURLCallEach) {
  namespace fs = std::filesystem;
  // Real files are needed because the outcome depends on what is on disk: the missing path is
  // dropped, the plain folder gains a trailing slash, and Tool.app stays without one.
  const std::string root = quillet::testing::makeTemporaryFolder();
  fs::create_directories(root + "/folder");
  fs::create_directories(root + "/Tool.app/Contents");
  std::ofstream(root + "/Tool.app/Contents/Info.plist") << "<plist/>";
  std::ofstream(root + "/a b.txt") << "x";
  RecordedCalls calls;
  int counted = 0;
  Services services(calls, [&] { ++counted; }, nullptr);
  // Six items become three calls. The three existing paths are gathered into one list in their
  // given order, although a URL stands between them, and the two URLs follow with a call each. The
  // space in "a b.txt" must come through unchanged.
  services.openURIs(openedItemURIs({root + "/a b.txt", root + "/gone", "myscheme:one", root + "/folder",
                                    root + "/Tool.app", "https://example.org/"}));
  ASSERT_EQ(calls.calls.size(), 3u);
  EXPECT_EQ(calls.calls[0].first, "doOpenFile");
  // The list is doubled because doOpenFile takes one argument, which is itself the list of paths.
  EXPECT_EQ(calls.calls[0].second,
            ScriptList{ScriptValue(ScriptList{t((root + "/a b.txt").c_str()), t((root + "/folder/").c_str()),
                                              t((root + "/Tool.app").c_str())})});
  EXPECT_EQ(calls.calls[1].second, ScriptList{t("myscheme:one")});
  EXPECT_EQ(calls.calls[2].second, ScriptList{t("https://example.org/")});
  // Counted by call, not by item: one for the three paths together and one for each URL.
  EXPECT_EQ(counted, 3);
  fs::remove_all(root);
}

TEST(AppletBus, TheBusNameIsMadeFromTheBundleIdentifier) {
  // The rows follow D-Bus naming rules. In "org.7zip..tool." the empty elements go and the element
  // starting with a digit gets an underscore, giving "org._7zip.tool". "Clock" alone gets a prefix
  // because a bus name needs at least two elements. With no element left there is no name.
  const struct {
    const char* identifier;
    std::optional<std::string> name;
  } cases[] = {
      {"com.example.Clock", "com.example.Clock"},
      {"com.example.my-clock", "com.example.my_clock"},
      {"org.7zip..tool.", "org._7zip.tool"},
      {"Clock", "org.quillet.applet.Clock"},
      {"local.quillet.Ünï", "local.quillet.__n__"},  // each byte of a character outside the set
      {"...", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(appletBusName(c.identifier), c.name) << c.identifier;
  // 302 bytes, past the 255 that D-Bus allows for a name; it is refused, not cut short.
  EXPECT_EQ(appletBusName("a." + std::string(300, 'b')), std::nullopt);
  EXPECT_EQ(appletObjectPath("com.example.my_clock"), "/com/example/my_clock");
}

// A caller's Send, answered by the applet's bus object served on the same main loop.
struct SendOutcome {
  bool done = false;
  GVariant* reply = nullptr;
  std::string error;
};

// The call is asynchronous because the server object answers on this same thread's main loop; a
// blocking call would keep that loop from ever dispatching the request. The floating parameter is
// taken over by g_variant_new, so each call needs a new one. The caller must unref a non-null
// reply.
SendOutcome callSend(GDBusConnection* client, const std::string& name, GVariant* parameter) {
  SendOutcome outcome;
  g_dbus_connection_call(
      client, name.c_str(), appletObjectPath(name).c_str(), kAppletInterface, "Send",
      g_variant_new("(ssv)", "Dict", "GetV", parameter), G_VARIANT_TYPE("(bv)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<SendOutcome*>(data);
        GError* error = nullptr;
        out->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error) {
          // Only an error sent by the other side has a remote name; for a local failure this is
          // null and the message is kept instead.
          gchar* remote = g_dbus_error_get_remote_error(error);
          out->error = remote ? remote : error->message;
          g_free(remote);
          g_error_free(error);
        }
        out->done = true;
      },
      &outcome);
  quillet::testing::iterateMainLoopUntil([&] { return outcome.done; });
  return outcome;
}

TEST(AppletBus, OnlyCallersOfTheApplet_sOwnUserAreServed) {
  if (!quillet::testing::PrivateSessionBus::daemonInstalled()) GTEST_SKIP() << "dbus-daemon is not installed";
  quillet::testing::PrivateSessionBus bus;
  ASSERT_TRUE(bus.running());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  // The private bus address is in the environment only while these two connect. Server and client
  // are separate connections, so the request really passes through the daemon.
  auto server = connectSessionBus(nullptr), client = connectSessionBus(nullptr);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(server && client);
  quillet::testing::TestApplet applet("Services.app");
  // Stores "loud" under prefs and volume first, so the GetV sent over the bus has a value to read
  // back.
  applet.app().sendCommand(FourCharCode("Dict"), FourCharCode("SetV"),
                           valueToDescriptor(ScriptValue(ScriptList{t("prefs"), t("volume"), t("loud")})));
  const std::string name = "test.quillet.services";
  ASSERT_EQ(claimBusName(server.get(), name, nullptr), NameClaim::Owned);
  // Builds a fresh floating array at each call, as callSend uses up the one it is given.
  auto parameter = [] {
    GVariant* items[] = {g_variant_new_variant(g_variant_new_string("prefs")),
                         g_variant_new_variant(g_variant_new_string("volume"))};
    return g_variant_new_array(G_VARIANT_TYPE_VARIANT, items, 2);
  };
  {
    // The bus daemon vouches for another user than the one served.
    AppletBus applet_bus(server.get(), name, name, applet.app().component<Services>(), applet.app().commands(),
                         applet.app().scriptCaller(), nullptr, applet.app().log(), ::getuid() + 1);
    const auto refused = callSend(client.get(), name, parameter());
    EXPECT_EQ(refused.reply, nullptr);
    EXPECT_EQ(refused.error, "org.freedesktop.DBus.Error.AccessDenied");
    EXPECT_TRUE(applet.logged("Refused a call on the session bus"));
  }
  AppletBus applet_bus(server.get(), name, name, applet.app().component<Services>(), applet.app().commands(),
                       applet.app().scriptCaller(), nullptr, applet.app().log(), ::getuid());
  const auto served = callSend(client.get(), name, parameter());
  ASSERT_NE(served.reply, nullptr) << served.error;
  gboolean hasReply = FALSE;
  const gchar* volume = nullptr;
  g_variant_get(served.reply, "(bv)", &hasReply, nullptr);
  // The second member of the reply is a variant box, so it is opened once more to reach the text.
  // The string belongs to inner, which must therefore stay referenced until volume has been
  // compared.
  GVariant* value = g_variant_get_child_value(served.reply, 1);
  GVariant* inner = g_variant_get_variant(value);
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) volume = g_variant_get_string(inner, nullptr);
  EXPECT_TRUE(hasReply);
  EXPECT_STREQ(volume, "loud");
  g_variant_unref(inner);
  g_variant_unref(value);
  g_variant_unref(served.reply);
}

}  // namespace
