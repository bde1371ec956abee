// Hot keys and made-up keys through the desktop portal: Debian's own xdg-desktop-portal front end
// on a private bus, with GlobalShortcuts and RemoteDesktop back ends of the test's own behind it,
// as a desktop's would be.

#include "platform/linux/PortalHotKeyRegistry.h"
#include "platform/linux/PortalInputSynthesis.h"
#include "support/DesktopWithBusFixture.h"  // first: it includes GoogleTest before Xlib

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/SystemLog.h"
#include "platform/headless/HeadlessHotKeyRegistry.h"
#include "platform/headless/HeadlessInputSynthesis.h"
#include "support/AppletProcess.h"
#include "support/ChildProcess.h"
#include "support/MainLoopWait.h"
#include "support/SessionBusFixture.h"

namespace quillet::platform::linux_desktop {
namespace {

// Both the program the tests start and the file installed() looks for, so a machine without it
// skips the tests instead of failing them.
constexpr const char* kFrontEnd = "/usr/libexec/xdg-desktop-portal";
constexpr const char* kBackEndName = "org.freedesktop.impl.portal.QuilletTest";

// The order of the interfaces matters: the code below picks them by index, 0 for GlobalShortcuts,
// 1 for Session and 2 for RemoteDesktop. An interface added anywhere but at the end shifts those
// numbers. GDBus checks incoming calls against these signatures, so the format strings in onCall
// must agree with them.
constexpr const char* kBackEndInterfaces = R"xml(<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" direction="in"/><arg type="o" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="NotifyKeyboardKeycode">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/>
    </method>
    <method name="NotifyPointerButton">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// The desktop's side: binds whatever shortcuts it is asked to, with the preferred trigger, grants
// the keyboard and pointer unless told to decline, and records all of it.
class PortalBackEnd {
public:
  // Opens a connection of its own instead of the shared session one, so the back end is a separate
  // peer on the bus. If that fails, owned stays false and the wait in TestPortal::start fails the
  // test.
  explicit PortalBackEnd(const std::string& address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection_) return;
    node_ = g_dbus_node_info_new_for_xml(kBackEndInterfaces, nullptr);
    // GlobalShortcuts and RemoteDesktop sit at the fixed desktop path from the start. The Session
    // interface, index 1, is left out because onCall registers it at each new session's own path.
    for (int i : {0, 2})
      registrations_.push_back(g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                                                 node_->interfaces[i], &kVTable, this, nullptr, nullptr));
    // The name is requested after the objects are registered, so whoever sees the name also finds
    // the objects. The callback arrives through the main loop, which means owned can turn true
    // only while the loop is iterated. It holds a plain pointer to this object, which must
    // therefore stay where it is.
    ownership_ = g_bus_own_name_on_connection(
        connection_, kBackEndName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<PortalBackEnd*>(self)->owned = true; },
        nullptr, this, nullptr);
  }
  // Gives up the name first, then the objects behind it, then the connection they were registered
  // on. The checks cover a constructor that returned early for want of a connection.
  ~PortalBackEnd() {
    if (ownership_) g_bus_unown_name(ownership_);
    for (guint id : registrations_) g_dbus_connection_unregister_object(connection_, id);
    if (node_) g_dbus_node_info_unref(node_);
    if (connection_) g_object_unref(connection_);
  }

  // Plays the user pressing a shortcut: emits Activated with a timestamp of 0 and no options.
  // Neither the session nor the shortcut is checked against the bindings, so a test can also send
  // a closed session or an unknown id.
  void press(const std::string& session, const std::string& shortcut) {
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.impl.portal.GlobalShortcuts", "Activated",
                                  g_variant_new("(ost@a{sv})", session.c_str(), shortcut.c_str(), guint64(0),
                                                g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                  nullptr);
  }

  bool owned = false;
  // What one BindShortcuts call asked for. A later call appends another entry and leaves the
  // earlier ones, so the size of the vector counts the calls.
  struct Binding {
    std::string session;
    std::map<std::string, std::string> triggers;  // by shortcut id
  };
  std::vector<Binding> bindings;
  // Object paths of the sessions that were closed, in the order of the calls.
  std::vector<std::string> closedSessions;
  // RemoteDesktop: the sessions started, and each key or button as "method value state".
  bool declineStart = false;
  std::vector<std::string> startedSessions, notified;

private:
  // Handles the calls to all three interfaces, told apart by interface and then by method name.
  // Each path through it must answer the invocation exactly once, since answering hands the
  // invocation back to GDBus and not answering leaves the caller waiting. It runs from the main
  // loop, so a test that blocks without iterating the loop gets no answers.
  static void onCall(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& self = *static_cast<PortalBackEnd*>(data);
    // Replies with response code 0, the portal's code for success, and the results given. The
    // results are a floating variant that the reply takes over, so a variant must not be passed
    // twice.
    auto answer = [&](GVariant* results) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@a{sv})", 0u, results));
    };
    auto empty = [] { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); };
    // Each session is an object of its own, so the path of the call says which one is being
    // closed. Close is the interface's single method and returns nothing.
    if (g_str_equal(interface, "org.freedesktop.impl.portal.Session")) {
      self.closedSessions.push_back(path);
      return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    if (g_str_equal(interface, "org.freedesktop.impl.portal.RemoteDesktop")) {
      const gchar* session = nullptr;
      // Must come before the read of argument 1 below: the Notify methods carry no request handle,
      // so their session is argument 0 and their argument 1 is the options.
      if (g_str_has_prefix(method, "Notify")) {
        gint32 value = 0;
        guint32 state = 0;
        g_variant_get(parameters, "(&o@a{sv}iu)", &session, nullptr, &value, &state);
        // Skipping the six letters of "Notify" turns NotifyKeyboardKeycode with value 42 and state
        // 1 into "KeyboardKeycode 42 1".
        self.notified.push_back(fmt::format("{} {} {}", method + 6, value, state));
        return g_dbus_method_invocation_return_value(invocation, nullptr);
      }
      // CreateSession, SelectDevices and Start all begin with the request handle and then the
      // session handle. The string is borrowed from the parameters, so it is copied wherever it is
      // kept.
      g_variant_get_child(parameters, 1, "&o", &session);
      // The front end chose this path for the session; an object has to exist there for Close to
      // reach onCall.
      if (g_str_equal(method, "CreateSession"))
        self.registrations_.push_back(g_dbus_connection_register_object(
            self.connection_, session, self.node_->interfaces[1], &kVTable, &self, nullptr, nullptr));
      // CreateSession and SelectDevices succeed with no results; Start is the step that grants or
      // declines.
      if (!g_str_equal(method, "Start")) return answer(empty());
      // Response code 1 tells the front end that the user cancelled the request. The session is
      // then not counted as started.
      if (self.declineStart) {
        return g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@a{sv})", 1u, empty()));
      }
      self.startedSessions.push_back(session);
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      // The device types are bits, 1 for the keyboard and 2 for the pointer, so 3 grants both, the
      // same value AvailableDeviceTypes reports.
      g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(3));
      return answer(g_variant_builder_end(&results));
    }
    // From here on the interface is GlobalShortcuts, as the other two have returned above.
    if (g_str_equal(method, "CreateSession")) {
      const gchar* session = nullptr;
      g_variant_get_child(parameters, 1, "&o", &session);
      self.registrations_.push_back(g_dbus_connection_register_object(
          self.connection_, session, self.node_->interfaces[1], &kVTable, &self, nullptr, nullptr));
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session));
      return answer(g_variant_builder_end(&results));
    }
    if (g_str_equal(method, "BindShortcuts")) {
      const gchar* session = nullptr;
      GVariantIter* shortcuts = nullptr;
      // The nulls skip the request handle, the parent window and the options. The session is
      // borrowed from the parameters, but the iterator is allocated and has to be freed after the
      // loop.
      g_variant_get(parameters, "(&o&oa(sa{sv})&s@a{sv})", nullptr, &session, &shortcuts, nullptr, nullptr);
      Binding binding{session, {}};
      GVariantBuilder bound;
      g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
      const gchar* id = nullptr;
      GVariant* properties = nullptr;
      // The loop function releases the previous properties on each turn and the last ones when it
      // ends, so leaving the loop early would leak them.
      while (g_variant_iter_loop(shortcuts, "(&s@a{sv})", &id, &properties)) {
        const gchar* trigger = "";
        const gchar* description = "";
        // A lookup that finds no such key leaves its variable as it was, so a shortcut without a
        // preferred trigger is recorded with the empty string set above.
        g_variant_lookup(properties, "preferred_trigger", "&s", &trigger);
        g_variant_lookup(properties, "description", "&s", &description);
        binding.triggers[id] = trigger;
        GVariantBuilder shown;
        g_variant_builder_init(&shown, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&shown, "{sv}", "description", g_variant_new_string(description));
        // Reports the preferred trigger as the one in force, as a desktop does when the user
        // accepts the suggestion unchanged.
        g_variant_builder_add(&shown, "{sv}", "trigger_description", g_variant_new_string(trigger));
        g_variant_builder_add(&bound, "(s@a{sv})", id, g_variant_builder_end(&shown));
      }
      g_variant_iter_free(shortcuts);
      // Recorded before the answer is sent: a test that sees the binding here can't yet assume
      // that the registry has heard of it.
      self.bindings.push_back(std::move(binding));
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
      return answer(g_variant_builder_end(&results));
    }
    // What is left is ListShortcuts, answered with success and no shortcuts.
    answer(empty());
  }
  // Every property in the interfaces is a uint32: the device types, or else a version, which is 1
  // for both interfaces.
  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError**, gpointer) {
    // The keyboard and the pointer.
    return g_variant_new_uint32(g_str_equal(property, "AvailableDeviceTypes") ? 3 : 1);
  }
  static constexpr GDBusInterfaceVTable kVTable{&PortalBackEnd::onCall, &PortalBackEnd::onGetProperty, nullptr, {}};

  GDBusConnection* connection_ = nullptr;
  // Kept for the whole life of the object because each CreateSession call registers interface 1
  // from it.
  GDBusNodeInfo* node_ = nullptr;
  // Holds the ids of the two fixed objects and of every session's object. Closing a session
  // doesn't remove its entry; the destructor unregisters them all.
  std::vector<guint> registrations_;
  guint ownership_ = 0;
};

// The portal's front end, finding in a folder of its own the back ends it declares for the test's
// desktop; with the shortcuts back end or without one.
class TestPortal {
public:
  // mkdtemp replaces the six X characters in place, which is why the name is a writable array. On
  // failure folder_ stays empty, which start() asserts against and the destructor checks before it
  // removes anything.
  explicit TestPortal(const std::string& busAddress) : busAddress_(busAddress) {
    char folder[] = "/tmp/quillet-portal-XXXXXX";
    if (mkdtemp(folder)) folder_ = folder;
  }
  // The front end stops first, while the back end it talks to and the folder it was pointed at
  // still exist.
  ~TestPortal() {
    frontEnd.reset();
    backEnd.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // asUser: the front end runs as that user (the test must be root).
  void start(bool withShortcuts, std::optional<uid_t> asUser = std::nullopt) {
    // A failed ASSERT returns from this function alone, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_FALSE(folder_.empty());
    if (withShortcuts) {
      // The stream is a temporary, so the file is written and closed at the end of this statement,
      // before the front end starts. UseIn has to match the XDG_CURRENT_DESKTOP given to the front
      // end below.
      std::ofstream(folder_ + "/quillettest.portal")
          << "[portal]\nDBusName=" << kBackEndName
          << "\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;org.freedesktop.impl.portal.RemoteDesktop;"
          << "\nUseIn=quillettest\n";
      // The back end owns its name before the front end is started, so the front end doesn't meet
      // a declared back end that is absent from the bus.
      backEnd = std::make_unique<PortalBackEnd>(busAddress_);
      ASSERT_TRUE(testing::iterateMainLoopUntil([&] { return backEnd->owned; }));
    }
    std::vector<std::string> command{kFrontEnd};
    if (asUser) command = testing::asUser(*asUser, command);
    frontEnd = std::make_unique<testing::ChildProcess>(
        command,
        std::vector<std::string>{"XDG_DESKTOP_PORTAL_DIR=" + folder_, "XDG_CURRENT_DESKTOP=quillettest"});
    // The front end counts as ready once its name has an owner on the bus. If that doesn't happen
    // in time, its standard error goes into the failure message.
    ASSERT_TRUE(testing::iterateMainLoopUntil([&] { return nameOwned(kPortalName); })) << frontEnd->standardError();
  }

  static bool installed() { return access(kFrontEnd, X_OK) == 0; }

  std::unique_ptr<PortalBackEnd> backEnd;
  std::unique_ptr<testing::ChildProcess> frontEnd;

private:
  // Asks the bus itself, which answers whether or not the portal is running. A call that fails or
  // takes over a second counts as not owned, and the caller's wait simply asks again.
  static bool nameOwned(const char* name) {
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    gboolean owned = false;
    if (reply) g_variant_get(reply, "(b)", &owned);
    if (reply) g_variant_unref(reply);
    g_object_unref(connection);
    return owned;
  }

  std::string busAddress_, folder_;
};

// Gives a test a private bus, a portal that is not started yet, and a log whose lines it can
// search. Each test starts the portal as it needs and then makes the registry, whose presses
// collect in pressed.
class DesktopPortal : public testing::SessionBusFixture {
protected:
  void SetUp() override {
    testing::SessionBusFixture::SetUp();
    // A skip or failure in the base SetUp returns from that function but not from this one, and
    // the bus used next may then not exist.
    if (IsSkipped() || HasFatalFailure()) return;
    if (!TestPortal::installed()) GTEST_SKIP() << "xdg-desktop-portal is not installed";
    portal = std::make_unique<TestPortal>(bus->address());
    log.setEchoToStderr(false);
    log.addSink([this](std::string_view line) { logLines.emplace_back(line); });
  }
  // GoogleTest runs this after a skipped SetUp too, so both pointers may be null. The registry
  // goes first, while the portal and the bus it uses are still there.
  void TearDown() override {
    registry.reset();
    portal.reset();
    testing::SessionBusFixture::TearDown();
  }

  // Without a fallback, the registry has nowhere to turn when the portal lacks the interface.
  void makeRegistry(std::unique_ptr<HotKeyRegistry> fallback = nullptr) {
    registry = std::make_unique<PortalHotKeyRegistry>(log, std::move(fallback));
    registry->onPress = [this](uint32_t id) { pressed.push_back(id); };
  }
  // Searches every line since the last clear, so a match may be older than the step being tested.
  bool logged(const std::string& text) {
    for (const auto& line : logLines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<TestPortal> portal;
  SystemLog log{"Portal"};
  std::vector<std::string> logLines;
  std::unique_ptr<PortalHotKeyRegistry> registry;
  std::vector<uint32_t> pressed;
};

constexpr uint16_t kSnipKey = 1, kShotKey = 111;
// 0x1000 is Control, 0x800 Alt, 0x100 the logo key and 0x200 Shift, as the triggers expected below
// show.
constexpr uint32_t kSnipModifiers = 0x1000 | 0x800, kShotModifiers = 0x100 | 0x200;

TEST(ShortcutTrigger, NamesTheModifiersAndTheKeyTheLayoutTypes) {
  auto us = KeyboardLayout::fromNames("us");
  auto de = KeyboardLayout::fromNames("de");
  ASSERT_TRUE(us && de);
  // The modifiers come out in a fixed order, whatever the order of the bits: CTRL before ALT here,
  // SHIFT before LOGO in the next line.
  EXPECT_EQ(shortcutTrigger(*us, kSnipKey, kSnipModifiers), "CTRL+ALT+s");
  EXPECT_EQ(shortcutTrigger(*us, kShotKey, kShotModifiers), "SHIFT+LOGO+F12");
  // Key codes are positions: the key right of T is y on a US keyboard and z on a German one.
  EXPECT_EQ(shortcutTrigger(*us, 16, 0x1000), "CTRL+y");
  EXPECT_EQ(shortcutTrigger(*de, 16, 0x1000), "CTRL+z");
  EXPECT_EQ(shortcutTrigger(*us, 52, 0x1000), "");  // no key has that code
}

TEST_F(DesktopPortal, TheSetIsBoundByNameAPressFiresAndAWithdrawalRebindsTheRest) {
  ASSERT_NO_FATAL_FAILURE(portal->start(true));
  makeRegistry();
  // Registered in one turn: one binding of both.
  ASSERT_TRUE(registry->registerHotKey(1, "Snip", kSnipKey, kSnipModifiers));
  ASSERT_TRUE(registry->registerHotKey(2, "Shot", kShotKey, kShotModifiers));
  // Waits for the log line as well as the binding, since the back end records the binding before
  // the registry gets the answer.
  ASSERT_TRUE(testing::iterateMainLoopUntil([&] { return !portal->backEnd->bindings.empty() && logged("bound by the desktop"); }))
      << portal->frontEnd->standardError();
  ASSERT_EQ(portal->backEnd->bindings.size(), 1u);
  const auto first = portal->backEnd->bindings[0];
  EXPECT_EQ(first.triggers, (std::map<std::string, std::string>{{"Snip", "CTRL+ALT+s"}, {"Shot", "SHIFT+LOGO+F12"}}));
  EXPECT_TRUE(logged("Snip (CTRL+ALT+s)"));

  portal->backEnd->press(first.session, "Shot");
  portal->backEnd->press(first.session, "Nothing");  // not ours: ignored
  ASSERT_TRUE(testing::iterateMainLoopUntil([&] { return !pressed.empty(); }));
  // Goes on for a moment after the first press, so that an unwanted second one would have time to
  // arrive and fail the comparison.
  testing::iterateMainLoopFor(0.2);
  EXPECT_EQ(pressed, std::vector<uint32_t>{2});

  // The portal cannot withdraw one shortcut: the session closes and the rest is bound anew.
  registry->unregisterHotKey(2);
  ASSERT_TRUE(testing::iterateMainLoopUntil([&] { return portal->backEnd->bindings.size() == 2; }));
  EXPECT_EQ(portal->backEnd->bindings[1].triggers, (std::map<std::string, std::string>{{"Snip", "CTRL+ALT+s"}}));
  EXPECT_NE(portal->backEnd->bindings[1].session, first.session);
  ASSERT_TRUE(testing::iterateMainLoopUntil([&] { return !portal->backEnd->closedSessions.empty(); }));
  EXPECT_EQ(portal->backEnd->closedSessions[0], first.session);
  // A press in the closed session no longer counts.
  pressed.clear();
  // The press in the old session is sent first. Id 1 appearing once shows that just one of the two
  // presses counted.
  portal->backEnd->press(first.session, "Snip");
  portal->backEnd->press(portal->backEnd->bindings[1].session, "Snip");
  ASSERT_TRUE(testing::iterateMainLoopUntil([&] { return !pressed.empty(); }));
  testing::iterateMainLoopFor(0.2);
  EXPECT_EQ(pressed, std::vector<uint32_t>{1});
}

TEST_F(DesktopPortal, WithoutTheInterfaceTheFallbackTakesTheHotKeysOrTheyAreAbsentSaidOnce) {
  struct Case {
    const char* what;
    bool frontEndRuns, withFallback;
    const char* line;
  };
  const Case cases[] = {
      {"a portal without the interface", true, false, "Hot keys are absent"},
      {"no portal", false, false, "Hot keys are absent"},
      {"a portal without the interface, the X server behind", true, true, "through Xwayland"},
  };
  // The order of the cases matters: the first starts the front end, the second stops it, and the
  // third finds it gone and starts it again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    logLines.clear();
    pressed.clear();
    if (c.frontEndRuns && !portal->frontEnd) {
      ASSERT_NO_FATAL_FAILURE(portal->start(false));
    }
    if (!c.frontEndRuns) portal->frontEnd.reset();
    auto fallback = c.withFallback ? std::make_unique<headless::HeadlessHotKeyRegistry>("us") : nullptr;
    // The registry takes ownership of the fallback, so this pointer is good until registry.reset()
    // at the end of the turn. It is null in the cases without a fallback.
    headless::HeadlessHotKeyRegistry* x = fallback.get();
    makeRegistry(std::move(fallback));
    EXPECT_TRUE(registry->registerHotKey(1, "Snip", kSnipKey, kSnipModifiers));  // not known yet
    ASSERT_TRUE(testing::iterateMainLoopUntil([&] { return logged(c.line); }));
    // The portal's answer is known by now, so the result depends on the fallback alone: true with
    // one, false without.
    EXPECT_EQ(registry->registerHotKey(2, "Shot", kShotKey, kShotModifiers), c.withFallback);
    testing::iterateMainLoopFor(0.2);
    // Counted after the second registration and a short wait, so a line repeated for each hot key
    // would show as 2.
    size_t lines = 0;
    for (const auto& line : logLines) lines += line.find(c.line) != std::string::npos;
    EXPECT_EQ(lines, 1u);
    if (x) {
      // What was registered before the answer went to the fallback too, and its presses come through.
      ASSERT_EQ(x->registrations().size(), 2u);
      EXPECT_EQ(x->press(kSnipKey, kSnipModifiers), 1u);
      EXPECT_EQ(pressed, std::vector<uint32_t>{1});
      registry->unregisterHotKey(1);
      EXPECT_EQ(x->registrations().size(), 1u);
    }
    registry.reset();
  }
}

// The applet on a Wayland session (its X display Xwayland's): the script's hot key is bound
// through the portal by its name, and the desktop's press runs its handler.
class PortalHotKeysOnTheDesktop : public testing::DesktopWithBusFixture {
protected:
  void SetUp() override {
    DesktopWithBusFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!TestPortal::installed()) GTEST_SKIP() << "xdg-desktop-portal is not installed";
    portal = std::make_unique<TestPortal>(bus->address());
    ASSERT_NO_FATAL_FAILURE(portal->start(true));
  }
  // The applet is a client of the portal and the bus, so it ends before either of them.
  void TearDown() override {
    applet.reset();
    portal.reset();
    DesktopWithBusFixture::TearDown();
  }

  // These two are members so that they are set before SetUp runs. The first makes the session look
  // like Wayland, though no compositor need answer to that name; the second keeps GTK on the X
  // display.
  testing::ScopedEnv wayland{"WAYLAND_DISPLAY", "quillet-test-no-compositor"};
  testing::ScopedEnv x11Only{"GDK_BACKEND", "x11"};
  std::unique_ptr<TestPortal> portal;
  std::unique_ptr<testing::AppletProcess> applet;
};

TEST_F(PortalHotKeysOnTheDesktop, TheScriptsHotKeyIsBoundByNameAndThePressRunsItsHandler) {
  applet = std::make_unique<testing::AppletProcess>(testing::AppletLaunch{.fixture = "Menus.app", .backend = "linux"});
  // Key "s" with control and option has to arrive at the desktop as CTRL+ALT+s.
  const nlohmann::json hotKeys = {{"hotkeylist", {{{"name", "Snip"}, {"keychar", "s"}, {"modifierkeylist", {"control", "option"}}}}}};
  applet->request({{"op", "call"}, {"handler", "doReturn"}, {"args", nlohmann::json::array({hotKeys})}});
  ASSERT_TRUE(testing::iterateMainLoopUntil([&] { return !portal->backEnd->bindings.empty(); }))
      << applet->standardError();
  const auto binding = portal->backEnd->bindings.back();
  EXPECT_EQ(binding.triggers, (std::map<std::string, std::string>{{"Snip", "CTRL+ALT+s"}}));
  portal->backEnd->press(binding.session, "Snip");
  bool called = false;
  // Waits for the event in slices of 0.05 seconds because the back end lives in this process and
  // needs the main loop to run in between. Once the event is seen, called stays true and no
  // further wait is made.
  ASSERT_TRUE(testing::iterateMainLoopUntil([&] {
    called = called || applet->waitForEvent(testing::callOf("dohotkeysnip"), 0.05).has_value();
    return called;
  })) << applet->standardError();
}

// On a bus that admits other users, a portal name another user holds is no portal: nothing goes
// to it, and hot keys and made-up keys say so once and fall back.
class DesktopPortalOfAnotherUser : public DesktopPortal {
protected:
  void SetUp() override {
    // Checked before the base SetUp, so that no bus is started for a test that can't run.
    if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
    // Has to be set before the base SetUp, which brings up the bus.
    busUsers = testing::PrivateSessionBus::Users::Any;
    DesktopPortal::SetUp();
  }
};

TEST_F(DesktopPortalOfAnotherUser, ItsNameIsRefused) {
  // The front end runs as user 65534 and has no back end; its name on the bus is all this test
  // needs.
  ASSERT_NO_FATAL_FAILURE(portal->start(false, 65534));
  makeRegistry();
  auto fallback = std::make_unique<headless::HeadlessInputSynthesis>();
  headless::HeadlessInputSynthesis* x = fallback.get();
  PortalInputSynthesis keys(log, std::move(fallback));
  // The registry and the input synthesis each look at the portal and refuse it for themselves,
  // hence two lines.
  ASSERT_TRUE(testing::iterateMainLoopUntil([&] {
    size_t refusals = 0;
    for (const auto& line : logLines) refusals += line.find("held by user 65534") != std::string::npos;
    return refusals == 2;
  })) << portal->frontEnd->standardError();
  // This registry was made without a fallback, so the refusal leaves it nothing to register with.
  // The key below does have a fallback and ends up there.
  EXPECT_FALSE(registry->registerHotKey(1, "Snip", kSnipKey, kSnipModifiers));
  keys.postKey(0, true);
  EXPECT_EQ(x->posted().size(), 1u);
}

// The first key asks the desktop for a session, which the rest reuse; keys go as their physical
// codes, a character no key types as its key symbol.
TEST_F(DesktopPortal, KeysGoThroughTheRemoteDesktopSessionTheFirstKeyStarted) {
  ASSERT_NO_FATAL_FAILURE(portal->start(true));
  // With no fallback, the keys can reach the back end by way of the portal or not at all.
  PortalInputSynthesis keys(log, nullptr);
  constexpr uint16_t kShift = 56, kA = 0;
  keys.postKey(kShift, true);
  keys.postKey(kA, true);
  keys.postKey(kA, false);
  keys.postKey(kShift, false);
  EXPECT_TRUE(keys.typeUnmappedCharacter(U'é'));
  // Virtual key 56 goes out as code 42 and virtual key 0 as code 30, with state 1 for down and 0
  // for up. The character é is U+00E9, which is 233 as a key symbol, and one call sends both its
  // press and its release.
  const std::vector<std::string> expected{"KeyboardKeycode 42 1", "KeyboardKeycode 30 1", "KeyboardKeycode 30 0",
                                          "KeyboardKeycode 42 0", "KeyboardKeysym 233 1", "KeyboardKeysym 233 0"};
  ASSERT_TRUE(testing::iterateMainLoopUntil([&] { return portal->backEnd->notified.size() >= expected.size(); }))
      << portal->frontEnd->standardError();
  EXPECT_EQ(portal->backEnd->notified, expected);
  EXPECT_EQ(portal->backEnd->startedSessions.size(), 1u);
}

TEST_F(DesktopPortal, KeysTheUserDeclinedGoToTheFallbackSaidOnce) {
  ASSERT_NO_FATAL_FAILURE(portal->start(true));
  // Set before the first key, because that key is what makes the front end call Start.
  portal->backEnd->declineStart = true;
  auto fallback = std::make_unique<headless::HeadlessInputSynthesis>();
  headless::HeadlessInputSynthesis* x = fallback.get();
  PortalInputSynthesis keys(log, std::move(fallback));
  keys.postKey(0, true);
  keys.postKey(0, false);
  // Checked without iterating the main loop first: both keys must be with the fallback by the time
  // postKey returns.
  EXPECT_EQ(x->posted().size(), 2u);
  EXPECT_TRUE(portal->backEnd->notified.empty());
  // Two keys were posted but the refusal may be logged once, so the second key must not report it
  // again.
  size_t lines = 0;
  for (const auto& line : logLines) lines += line.find("the user declined") != std::string::npos;
  EXPECT_EQ(lines, 1u);
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
