#pragma once
// The applet on the session bus: one running copy per bundle identifier. The copy that owns the
// bus name derived from its bundle identifier serves there
//   org.freedesktop.Application: Activate (raises "reopen"), Open (files and URLs opened with
//     the applet), ActivateAction("doService", [a{sv}]) (a service request);
//   org.quillet.Applet: Send(class, id, parameter) → (hasReply, reply), the whole command table
//     (the empty list as the parameter: none; a value with no bus form answers its tagged form
//     {"$": "missing"} and the like), SendByName(name, parameter) the same by the command's name
//     (letter case ignored, as the script's quillet.<name>),
//     for other programs, and Service(a{sv}) → (replaced, replacement), a service request
//     answered with the replacement text;
//   the console (`quillet console`): Evaluate(chunk) → (outcome, values, error) runs a chunk in
//     the script's state (outcome "values", "error" or "incomplete": the chunk is a statement
//     that goes on in the next line), sending what it prints to the caller as Output(text);
//     Attach() sends the caller every log line from then on as Log(line), until it leaves the bus.
//     Both signals go to that one connection, never to the whole bus. The property
//     BundleIdentifier tells the applet's own, for a console that looks for running applets.
// Every call is served only when the caller's connection belongs to the applet's own user, as
// the bus daemon reports it (GetConnectionCredentials); others get AccessDenied.
// A later start of the same applet hands what it was given to the running copy and ends.

#include <gio/gio.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/GlibPtr.h"
#include "platform/dbus/DBusObject.h"

namespace quillet {

class CommandRegistry;
struct CommandRow;
class ScriptCaller;
class Services;
class SystemLog;

inline constexpr const char* kAppletInterface = "org.quillet.Applet";

// The bus name of an applet: the bundle identifier's dot-separated parts, empty parts left out,
// every byte outside [A-Za-z0-9_] replaced by "_" and a part that starts with a digit
// preceded by "_"; an identifier of one part is put under "org.quillet.applet.". Nothing for an
// identifier with no part at all or a name longer than the bus allows (255).
std::optional<std::string> appletBusName(std::string_view bundleIdentifier);
// The object path of the applet's interfaces: the bus name with "." as "/", under "/".
std::string appletObjectPath(const std::string& busName);

// A new connection of our own to the session bus, or nothing (with the reason) when there is none.
GObjectPtr<GDBusConnection> connectSessionBus(std::string* error);

enum class NameClaim { Owned, Taken, Failed };
// Asks for the name without queueing.
NameClaim claimBusName(GDBusConnection* connection, const std::string& name, std::string* error);

// The connection that owns a bus name, and its user as the bus daemon reports it; nothing when
// none owns the name. Calls meant for the owner go to this connection's unique name, which never
// changes hands, so that the name cannot pass to someone else between the check and the call.
struct BusNameOwner {
  std::string connection;
  uid_t user;
  std::optional<pid_t> process;  // when the bus daemon knows it
};
std::optional<BusNameOwner> busNameOwner(GDBusConnection* connection, const std::string& name);
// One line for a client that refuses to talk to the owner of another user.
std::string foreignOwnerText(const std::string& name, const BusNameOwner& owner, std::string_view consequence);

// Hands opened items (URIs; files as file: URIs) to the running copy of the applet named name,
// owner (see busNameOwner), or asks it to reopen when there are none. The running copy may still
// be starting: calls it cannot take yet are tried again for a few seconds. The failure, or nothing.
std::optional<std::string> handToRunningCopy(GDBusConnection* connection, const std::string& owner,
                                             const std::string& name, const std::vector<std::string>& uris);

// Opened items as given on the command line: URIs stay as they are, anything else is a path,
// made absolute and given as a file: URI.
std::vector<std::string> openedItemURIs(const std::vector<std::string>& items);

class AppletBus {
public:
  // acceptedUid: the user whose callers are served.
  AppletBus(GDBusConnection* connection, const std::string& bundleIdentifier, const std::string& busName,
            Services& services,
            const CommandRegistry& commands, ScriptCaller& scripts, std::function<void()> reopen, SystemLog& log,
            uid_t acceptedUid);
  ~AppletBus();
  AppletBus(const AppletBus&) = delete;
  AppletBus& operator=(const AppletBus&) = delete;

  bool exported() const { return application_.exported() && applet_.exported(); }
  const std::string& bundleIdentifier() const { return bundleIdentifier_; }

  // Members of the interface tables, run for callers of the accepted user only.
  void activate(GVariant* arguments, GDBusMethodInvocation* invocation);
  void open(GVariant* arguments, GDBusMethodInvocation* invocation);
  void activateAction(GVariant* arguments, GDBusMethodInvocation* invocation);
  void send(GVariant* arguments, GDBusMethodInvocation* invocation);
  void sendByName(GVariant* arguments, GDBusMethodInvocation* invocation);
  void service(GVariant* arguments, GDBusMethodInvocation* invocation);
  void evaluate(GVariant* arguments, GDBusMethodInvocation* invocation);
  void attach(GVariant* arguments, GDBusMethodInvocation* invocation);

private:
  // Runs the command with the boxed parameter (taken over) and answers the call.
  void serve(const CommandRow& row, GVariant* boxed, GDBusMethodInvocation* invocation);

  static void onConsoleVanished(GDBusConnection*, const gchar* name, gpointer self);

  GDBusConnection* connection_;
  std::string bundleIdentifier_;
  std::string path_;
  Services& services_;
  const CommandRegistry& commands_;
  ScriptCaller& scripts_;
  std::function<void()> reopen_;
  SystemLog& log_;
  platform::linux_desktop::BusCallerCheck callers_;  // before the objects it checks callers for
  platform::linux_desktop::DBusObject<AppletBus> application_, applet_;
  // Attached consoles by unique name, with the watch that forgets each when it leaves the bus.
  std::map<std::string, guint, std::less<>> consoles_;
  size_t logSink_;
};

}  // namespace quillet
