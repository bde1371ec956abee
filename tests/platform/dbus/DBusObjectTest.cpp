/*
 * Serves a small Counter over a private session bus and calls it as a peer would, to check what
 * D-Bus clients get to see. The fixture opens two connections: server_ exports the object and
 * client_ calls it. Both belong to the test's thread, so calls are made asynchronously while the
 * main loop runs and serves them. Refusals are followed through the log lines in logged_. The
 * static assertions at the end check, at compile time, how g_variant_get formats are matched with
 * declared arguments.
 */
#include "platform/dbus/DBusObject.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/MainLoopWait.h"
#include "support/PrivateSessionBus.h"
#include "support/TestPanel.h"

namespace quillet::platform::linux_desktop {
namespace {

using quillet::testing::iterateMainLoopUntil;
using quillet::testing::PrivateSessionBus;
using quillet::testing::VariantPtr;

constexpr const char* kPath = "/org/quillet/Counter";
constexpr const char* kInterface = "org.quillet.Counter";

// A counter served on the bus through its tables.
class Counter {
public:
  explicit Counter(BusCallerCheck& callers) : busObject(*this, busInterface(), kPath, callers) {}

  // The tables are built on the first call and last until the program ends, so all Counters share
  // one set. They hold no state of an object: the methods are member pointers, and the property
  // functions are given the Counter to read.
  static const DBusInterface<Counter>& busInterface() {
    static const DBusMethod<Counter> methods[] = {
        {"Add", "i amount, s reason", "i total", &Counter::add},
        {"Reset", "", "", &Counter::reset},
    };
    static const DBusSignal signals[] = {{"Changed", "i total, as reasons"}};
    // Values are read when a property is asked for, so a test may assign total directly and the
    // next Get returns it.
    static const DBusProperty<Counter> properties[] = {
        {"Total", "i", [](const Counter& counter) { return g_variant_new_int32(counter.total); }},
        {"Name", "s", [](const Counter&) { return g_variant_new_string("counter"); }},
    };
    static const DBusInterface<Counter> interface(kInterface, methods, signals, properties);
    return interface;
  }

  void add(GVariant* arguments, GDBusMethodInvocation* invocation) {
    gint32 amount = 0;
    const gchar* reason = nullptr;
    // "&s" lends a pointer into arguments, valid only as long as they are, so the text is copied
    // into calls below.
    g_variant_get(arguments, "(i&s)", &amount, &reason);
    total += amount;
    calls.push_back(std::string("Add ") + reason);
    // Returning a value uses up the invocation, so a method answers exactly once and does not
    // touch it afterwards.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", total));
  }
  void reset(GVariant*, GDBusMethodInvocation* invocation) {
    total = 0;
    calls.push_back("Reset");
    // Null stands for the empty tuple, which matches the empty result declared for Reset.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  int total = 0;
  std::vector<std::string> calls;
  // Declared last, so total and calls exist before it is built from *this and are still there when
  // it is destroyed.
  DBusObject<Counter> busObject;
};

// The outcome of one call: on success value is set and error is empty, on failure value is null
// and error is filled.
struct Reply {
  VariantPtr value;
  std::string error;  // the D-Bus error name and message
};

class DBusObjectTest : public ::testing::Test {
protected:
  void SetUp() override {
    log_.setEchoToStderr(false);
    log_.addSink([this](std::string_view line) { logged_.emplace_back(line); });
    // A skip or a failed assertion returns from here, yet TearDown still runs. The connections may
    // then be null, and the counter may never have been exported.
    if (!PrivateSessionBus::daemonInstalled()) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(bus_.running());
    server_ = connect();
    client_ = connect();
    ASSERT_TRUE(server_ && client_);
    ASSERT_TRUE(counter_.busObject.exportOn(server_));
  }
  void TearDown() override {
    // Withdrawn while the connection it was exported on is still held.
    counter_.busObject.unexport();
    for (GDBusConnection* connection : {server_, client_})
      if (connection) g_object_unref(connection);
  }

  // Opens a connection of its own instead of the shared one from g_bus_get, so that server and
  // client have different unique names. The message bus flag makes GDBus say Hello to the daemon,
  // which assigns that name. A failure gives null.
  GDBusConnection* connect() {
    return g_dbus_connection_new_for_address_sync(
        bus_.address().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  // Calls the served object from the other connection, running the loop that serves it.
  Reply call(const char* interface, const char* method, GVariant* arguments) {
    struct Pending {
      bool done = false;
      Reply reply;
    } pending;
    // Addressed to the server's unique name, so no well-known name has to be owned. A floating
    // arguments variant is taken over by the call, which is why the tests pass new variants and
    // never free them.
    g_dbus_connection_call(
        client_, g_dbus_connection_get_unique_name(server_), kPath, interface, method, arguments, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          GError* error = nullptr;
          pending->reply.value.reset(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
          if (error) {
            // Null for an error raised on this side, such as a timeout. The text then begins with
            // ": " and matches none of the expected error names.
            g_autofree gchar* name = g_dbus_error_get_remote_error(error);
            pending->reply.error = std::string(name ? name : "") + ": " + error->message;
            g_error_free(error);
          }
          // Set last, after the value or the error, because it ends the wait below.
          pending->done = true;
        },
        &pending);
    iterateMainLoopUntil([&] { return pending.done; });
    // A member of a local is not moved implicitly on return, so the move is spelled out.
    return std::move(pending.reply);
  }
  // A failed call prints as its error, so a comparison with the expected reply shows what went
  // wrong. FALSE leaves out type annotations, and the returned std::string is built before the C
  // text is freed.
  std::string printed(const Reply& reply) {
    if (!reply.value) return "error " + reply.error;
    g_autofree gchar* text = g_variant_print(reply.value.get(), FALSE);
    return text;
  }

  PrivateSessionBus bus_;
  GDBusConnection* server_ = nullptr;
  GDBusConnection* client_ = nullptr;
  SystemLog log_{"test"};
  std::vector<std::string> logged_;
  // Allows the user who runs the test, so ordinary calls pass. It is built from log_ and handed to
  // counter_, so it has to be declared between them.
  BusCallerCheck callers_{log_, ::getuid()};
  Counter counter_{callers_};
};

TEST_F(DBusObjectTest, IntrospectionListsEveryMemberOfTheTables) {
  const Reply reply = call("org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
  ASSERT_TRUE(reply.value) << reply.error;
  const gchar* xml = nullptr;
  // The XML is lent by reply.value, so reply must live as long as xml is used.
  g_variant_get(reply.value.get(), "(&s)", &xml);
  // Parsed the way a client would do it, so the comparison does not depend on the layout of the
  // XML.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  ASSERT_TRUE(node) << xml;
  GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node, kInterface);
  ASSERT_TRUE(info) << xml;

  // Each member as "name(type name, ...) -> (type name, ...)".
  const auto arguments = [](GDBusArgInfo** args) {
    std::string text;
    // The list ends with a null entry, and the pointer to it may itself be null when there are no
    // arguments.
    for (size_t i = 0; args && args[i]; ++i) text += std::string(i ? ", " : "") + args[i]->signature + " " + args[i]->name;
    return "(" + text + ")";
  };
  std::vector<std::string> members;
  for (size_t i = 0; info->methods[i]; ++i)
    members.push_back(std::string(info->methods[i]->name) + arguments(info->methods[i]->in_args) + " -> " +
                      arguments(info->methods[i]->out_args));
  for (size_t i = 0; info->signals[i]; ++i)
    members.push_back(std::string("signal ") + info->signals[i]->name + arguments(info->signals[i]->args));
  for (size_t i = 0; info->properties[i]; ++i)
    members.push_back(std::string("property ") + info->properties[i]->name + " " + info->properties[i]->signature +
                      (info->properties[i]->flags == G_DBUS_PROPERTY_INFO_FLAGS_READABLE ? " read" : " other"));
  // info belongs to node and goes with it, so the members are copied into strings first.
  g_dbus_node_info_unref(node);
  EXPECT_EQ(members, (std::vector<std::string>{"Add(i amount, s reason) -> (i total)", "Reset() -> ()",
                                               "signal Changed(i total, as reasons)", "property Total i read",
                                               "property Name s read"}));
}

TEST_F(DBusObjectTest, MethodsRunTheirMembersWithTheirArguments) {
  EXPECT_EQ(printed(call(kInterface, "Add", g_variant_new("(is)", 5, "first"))), "(5,)");
  // The reply is the running total, so 5 and then -2 give 3.
  EXPECT_EQ(printed(call(kInterface, "Add", g_variant_new("(is)", -2, "second"))), "(3,)");
  EXPECT_EQ(printed(call(kInterface, "Reset", nullptr)), "()");
  EXPECT_EQ(counter_.calls, (std::vector<std::string>{"Add first", "Add second", "Reset"}));
}

// What a peer may send: none of it reaches a member, and each gets the error a D-Bus client
// expects.
TEST_F(DBusObjectTest, CallsThatDoNotMatchTheTablesAreRefusedBeforeAnyMemberRuns) {
  struct Case {
    const char* interface;
    const char* method;
    const char* arguments;  // GVariant text, or null for none
    const char* error;      // the start of the expected error
  };
  // A bare integer in GVariant text is an int32, so "int64 5" is needed to get the wrong width.
  // The comma in "(5,)" makes it a tuple of one element.
  const Case cases[] = {
      {kInterface, "Add", "(5, 6)", "org.freedesktop.DBus.Error.InvalidArgs"},
      {kInterface, "Add", "('five', 'first')", "org.freedesktop.DBus.Error.InvalidArgs"},
      {kInterface, "Add", "(5,)", "org.freedesktop.DBus.Error.InvalidArgs"},
      {kInterface, "Add", nullptr, "org.freedesktop.DBus.Error.InvalidArgs"},
      {kInterface, "Add", "(5, 'first', 'extra')", "org.freedesktop.DBus.Error.InvalidArgs"},
      {kInterface, "Add", "(int64 5, 'first')", "org.freedesktop.DBus.Error.InvalidArgs"},
      {kInterface, "Reset", "(1,)", "org.freedesktop.DBus.Error.InvalidArgs"},
      {kInterface, "Multiply", "(2,)", "org.freedesktop.DBus.Error.UnknownMethod"},
      {"org.quillet.Other", "Add", "(5, 'first')", "org.freedesktop.DBus.Error.UnknownMethod"},
      {"org.freedesktop.DBus.Properties", "Get", "('org.quillet.Counter', 'Colour')",
       "org.freedesktop.DBus.Error.InvalidArgs"},
      // GDBus answers a Get of other arguments as a call of an interface it does not serve.
      {"org.freedesktop.DBus.Properties", "Get", "('org.quillet.Counter', 7)", "org.freedesktop.DBus.Error.UnknownMethod"},
      {"org.freedesktop.DBus.Properties", "Set", "('org.quillet.Counter', 'Total', <9>)",
       "org.freedesktop.DBus.Error.InvalidArgs"},
  };
  for (const Case& c : cases) {
    // The text is also read as a format string, so a row must not contain a percent sign. Null
    // stays null, which sends a call without arguments.
    GVariant* arguments = c.arguments ? g_variant_new_parsed(c.arguments) : nullptr;
    const Reply reply = call(c.interface, c.method, arguments);
    EXPECT_FALSE(reply.value) << c.method << " " << (c.arguments ? c.arguments : "()");
    // Only the error name at the start is compared, not the wording of the message after it.
    EXPECT_TRUE(reply.error.starts_with(c.error)) << c.method << " " << (c.arguments ? c.arguments : "()") << ": "
                                                  << reply.error;
  }
  EXPECT_TRUE(counter_.calls.empty());
  EXPECT_EQ(counter_.total, 0);
  // And the object still answers.
  EXPECT_EQ(printed(call(kInterface, "Add", g_variant_new("(is)", 1, "after"))), "(1,)");
}

TEST_F(DBusObjectTest, PropertiesAreReadThroughTheirFunctions) {
  // Assigned directly, without a call or a change signal, because the property function reads it
  // at the time of the Get.
  counter_.total = 12;
  EXPECT_EQ(printed(call("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kInterface, "Total"))),
            "(<12>,)");
  EXPECT_EQ(printed(call("org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kInterface))),
            "({'Total': <12>, 'Name': <'counter'>},)");
}

TEST_F(DBusObjectTest, SignalsAndPropertyChangesReachSubscribersOnlyWhileExported) {
  std::vector<std::string> heard;
  const auto subscribe = [&](const char* interface) {
    // The sender is left open, and the object path and interface select the signals. The two kinds
    // are subscribed to separately because PropertiesChanged belongs to the standard Properties
    // interface, not to the counter's own.
    return g_dbus_connection_signal_subscribe(
        client_, nullptr, interface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant* parameters,
           gpointer data) {
          g_autofree gchar* text = g_variant_print(parameters, FALSE);
          static_cast<std::vector<std::string>*>(data)->push_back(std::string(member) + " " + text);
        },
        &heard, nullptr);
  };
  const guint own = subscribe(kInterface);
  const guint properties = subscribe("org.freedesktop.DBus.Properties");
  // The subscriptions are in place once the bus daemon has answered a call made after them.
  g_autoptr(GVariant) ping = g_dbus_connection_call_sync(client_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);

  // "^as" reads a C array up to its null entry, so the terminator is required.
  const char* reasons[] = {"a", "b", nullptr};
  counter_.busObject.emitSignal("Changed", g_variant_new("(i^as)", 4, reasons));
  // The 4 in Changed comes from the signal's argument, while the 4 in PropertiesChanged is read
  // from total, which therefore has to be set before the second call.
  counter_.total = 4;
  counter_.busObject.emitPropertiesChanged({"Total", "Name"});
  ASSERT_TRUE(iterateMainLoopUntil([&] { return heard.size() >= 2; }));
  EXPECT_EQ(heard, (std::vector<std::string>{
                       "Changed (4, ['a', 'b'])",
                       "PropertiesChanged ('org.quillet.Counter', {'Total': <4>, 'Name': <'counter'>}, [])"}));

  // Withdrawn, the object sends nothing; what it is given to send is let go of.
  counter_.busObject.unexport();
  EXPECT_FALSE(counter_.busObject.exported());
  counter_.busObject.emitSignal("Changed", g_variant_new("(i^as)", 5, reasons));
  counter_.busObject.emitPropertiesChanged({"Total"});
  ASSERT_TRUE(counter_.busObject.exportOn(server_));
  // Signals sent on one connection arrive in order. Had the one with 5 gone out while the object
  // was withdrawn, it would be heard before this one and the count would pass three.
  counter_.busObject.emitSignal("Changed", g_variant_new("(i^as)", 6, reasons));
  ASSERT_TRUE(iterateMainLoopUntil([&] { return heard.size() >= 3; }));
  // Leaves time for a stray signal to arrive before the count is checked.
  quillet::testing::iterateMainLoopFor(0.2);
  EXPECT_EQ(heard.back(), "Changed (6, ['a', 'b'])");
  EXPECT_EQ(heard.size(), 3u);
  // The callbacks write into the local heard, so both subscriptions end before it goes out of
  // scope.
  g_dbus_connection_signal_unsubscribe(client_, own);
  g_dbus_connection_signal_unsubscribe(client_, properties);
}

TEST_F(DBusObjectTest, APathTakenOnTheConnectionIsNotServedTwice) {
  // Shares the connection and caller check of the first counter, so the taken path is what makes
  // the export fail.
  Counter second{callers_};
  EXPECT_FALSE(second.busObject.exportOn(server_));
  EXPECT_FALSE(second.busObject.exported());
  // The first is still the one that answers.
  EXPECT_EQ(printed(call(kInterface, "Add", g_variant_new("(is)", 2, "first"))), "(2,)");
  EXPECT_TRUE(second.calls.empty());
}

// The bus daemon tells each caller's user. Here the objects serve another user than the test's,
// so every call the test makes comes from a user they refuse.
TEST_F(DBusObjectTest, CallersOfAnotherUserRunNoMemberAndReadNoProperty) {
  // The fixture's counter leaves the path first, because a second export on the same path is
  // refused.
  counter_.busObject.unexport();
  // Declared before guarded, which refers to it, so that it is destroyed after it.
  BusCallerCheck othersOnly(log_, ::getuid() + 1);
  Counter guarded(othersOnly);
  // A value that would give away a refused call that ran all the same: Add would make it 17 and
  // Reset 0.
  guarded.total = 12;
  ASSERT_TRUE(guarded.busObject.exportOn(server_));
  struct Case {
    const char* interface;
    const char* method;
    const char* arguments;  // GVariant text, or null for none
  };
  // Property reads are tried as well, because they run no method and so need a refusal of their
  // own.
  const Case cases[] = {
      {kInterface, "Add", "(5, 'first')"},
      {kInterface, "Reset", nullptr},
      {"org.freedesktop.DBus.Properties", "Get", "('org.quillet.Counter', 'Total')"},
      {"org.freedesktop.DBus.Properties", "GetAll", "('org.quillet.Counter',)"},
  };
  for (const Case& c : cases) {
    const Reply reply = call(c.interface, c.method, c.arguments ? g_variant_new_parsed(c.arguments) : nullptr);
    EXPECT_FALSE(reply.value) << c.method;
    EXPECT_TRUE(reply.error.starts_with("org.freedesktop.DBus.Error.AccessDenied")) << c.method << ": " << reply.error;
  }
  EXPECT_TRUE(guarded.calls.empty());
  EXPECT_EQ(guarded.total, 12);

  // However many calls are refused, the log has one line for them within the minute.
  for (int i = 0; i < 200; ++i) call(kInterface, "Reset", nullptr);
  // The four calls of the table and the 200 above make 204 refusals, and the line written at the
  // first is the only one.
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_TRUE(logged_[0].starts_with("Refused a call on the session bus from :")) << logged_[0];
}

// With a short period, every refused call is told of: one line at once, the rest counted.
TEST_F(DBusObjectTest, RefusedCallsAreCountedWhenThePeriodIsOver) {
  counter_.busObject.unexport();
  // The last argument shortens the period to 0.2 seconds, so the count of the rest comes while the
  // test waits.
  BusCallerCheck othersOnly(log_, ::getuid() + 1, 0.2);
  Counter guarded(othersOnly);
  ASSERT_TRUE(guarded.busObject.exportOn(server_));
  constexpr unsigned long kCalls = 30;
  for (unsigned long i = 0; i < kCalls; ++i) call(kInterface, "Reset", nullptr);
  // Adds up the refusals the log accounts for. A line about a single call counts as one, and a
  // summary adds its number, so one line at once and "Refused 29 more calls" make 30. The sum is
  // the same if the calls spread over several periods.
  const auto told = [&] {
    unsigned long calls = 0;
    for (const auto& line : logged_) {
      unsigned long counted = 0;
      if (line.starts_with("Refused a call"))
        ++calls;
      else if (std::sscanf(line.c_str(), "Refused %lu more call", &counted) == 1)
        calls += counted;
    }
    return calls;
  };
  // The loop has to keep running, since the count of a period is told only when that period is
  // over.
  EXPECT_TRUE(iterateMainLoopUntil([&] { return told() >= kCalls; }));
  // The wait ends at 30 or more, so this equality is what catches a call that was counted twice.
  EXPECT_EQ(told(), kCalls);
  EXPECT_TRUE(guarded.calls.empty());
}

}  // namespace
}  // namespace quillet::platform::linux_desktop

namespace quillet::platform::linux_desktop {

// The formats of g_variant_get against the arguments a table declares, as the build checks them.
static_assert(dbus_detail::formatReads("(&s&sv)", "s class, s id, v parameter"));
// "^a&s" reads an array of strings without copying the strings, and it matches a declared "as".
static_assert(dbus_detail::formatReads("(ii^a&s)", "i parentId, i recursionDepth, as propertyNames"));
// "@" takes the value whole, as a GVariant of the type that follows, so the declared type is the
// format without that sign.
static_assert(dbus_detail::formatReads("(@ai@a{sv})", "ai ids, a{sv} hints"));
static_assert(dbus_detail::formatReads("()", ""));
// A format that reads fewer values than declared is rejected, and so is one that reads more.
static_assert(!dbus_detail::formatReads("(&s)", "s class, s id"));
static_assert(!dbus_detail::formatReads("(&s&s)", "s class"));
// Both are 32 bits wide, but signed and unsigned are different D-Bus types.
static_assert(!dbus_detail::formatReads("(i)", "u id"));
// Arguments arrive as a tuple even when there is just one, so a format without parentheses does
// not fit.
static_assert(!dbus_detail::formatReads("&s", "s class"));

}  // namespace quillet::platform::linux_desktop
