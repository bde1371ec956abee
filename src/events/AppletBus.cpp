#include "events/AppletBus.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/CommandRegistry.h"
#include "core/Descriptor.h"
#include "core/ScriptCaller.h"
#include "events/Services.h"
#include "library/SystemLog.h"
#include "library/Text.h"
#include "library/TextualForm.h"
#include "library/ValueJson.h"
#include "library/loop/ScriptInterrupt.h"
#include "platform/dbus/VariantValue.h"

namespace quillet {

using platform::linux_desktop::DBusInterface;
using platform::linux_desktop::DBusMethod;
using platform::linux_desktop::DBusProperty;
using platform::linux_desktop::DBusSignal;
using platform::linux_desktop::valueFromVariant;
using platform::linux_desktop::variantFromValue;

namespace {

constexpr const char* kApplicationInterface = "org.freedesktop.Application";
// The longest name the D-Bus specification allows.
constexpr size_t kMaxBusNameLength = 255;
// How long a later start keeps trying a running copy that has its name but not yet its objects.
constexpr double kHandOverSeconds = 5;
constexpr auto kHandOverRetry = std::chrono::milliseconds(50);

bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr DBusMethod<AppletBus> kApplicationMethods[] = {
    {"Activate", "a{sv} platform_data", "", &AppletBus::activate},
    {"Open", "as uris, a{sv} platform_data", "", &AppletBus::open},
    {"ActivateAction", "s action_name, av parameter, a{sv} platform_data", "",
     &AppletBus::activateAction},
};

constexpr DBusMethod<AppletBus> kAppletMethods[] = {
    {"Send", "s class, s id, v parameter", "b hasReply, v reply", &AppletBus::send},
    {"SendByName", "s name, v parameter", "b hasReply, v reply", &AppletBus::sendByName},
    {"Service", "a{sv} request", "b replaced, s replacement", &AppletBus::service},
    {"Evaluate", "s chunk", "s outcome, as values, s error", &AppletBus::evaluate},
    {"Attach", "", "", &AppletBus::attach},
};

const DBusSignal kAppletSignals[] = {
    {"Log", "s line"},
    {"Output", "s text"},
};

// A text the console is sent is cut at this many bytes, so that a huge value or line still fits a
// bus message (128 MB at most) and reaches the console at all.
constexpr size_t kMaxConsoleText = size_t(1) << 20;

// Built on first use and kept for the life of the process, so every AppletBus shares one
// description.
const DBusInterface<AppletBus>& applicationInterface() {
  static const DBusInterface<AppletBus> interface(kApplicationInterface, kApplicationMethods, {}, {});
  return interface;
}

const DBusProperty<AppletBus> kAppletProperties[] = {
    {"BundleIdentifier", "s", [](const AppletBus& bus) { return g_variant_new_string(bus.bundleIdentifier().c_str()); }},
};

const DBusInterface<AppletBus>& appletInterface() {
  static const DBusInterface<AppletBus> interface(kAppletInterface, kAppletMethods, kAppletSignals, kAppletProperties);
  return interface;
}

// Content that is not a record is treated as an empty record rather than refused.
ServiceRequest requestFromVariant(GVariant* content) {
  const ScriptValue value = valueFromVariant(content);
  return serviceRequestFromRecord(value.isRecord() ? value.record() : ScriptRecord{});
}

// Errors that mean the running copy has its name but not yet its objects.
bool isNotServedYet(const GError* error) {
  // A local failure, such as a timeout, did not come from the other side as an error reply and is
  // not worth a retry.
  if (!g_dbus_error_is_remote_error(error)) return false;
  GlibPtr<gchar> name(g_dbus_error_get_remote_error(error));
  const std::string_view text(name.get());
  return text == "org.freedesktop.DBus.Error.UnknownMethod" || text == "org.freedesktop.DBus.Error.UnknownObject" ||
         text == "org.freedesktop.DBus.Error.UnknownInterface";
}

// An empty a{sv} is left out because it is a real value, a record without entries. An empty "as"
// or "av" does count as an empty list.
bool isEmptyList(GVariant* value) {
  return g_variant_is_container(value) && !g_variant_is_of_type(value, G_VARIANT_TYPE_VARDICT) &&
         g_variant_n_children(value) == 0;
}

// A value with no bus form (the missing value, null, a constant, an opaque value) as the text
// members of its tagged JSON form, {"$": "missing"} and the like; null is {"$": "null"}.
GVariant* taggedForm(const ScriptValue& value) {
  const nlohmann::json tagged = valueToJson(value);
  GVariantBuilder record;
  g_variant_builder_init(&record, G_VARIANT_TYPE_VARDICT);
  // Null has no object form in JSON, so its tag is written by hand; the loop below then finds no
  // members to add.
  if (!tagged.is_object()) g_variant_builder_add(&record, "{sv}", "$", g_variant_new_string("null"));
  for (const auto& [key, member] : tagged.items())
    if (member.is_string())
      g_variant_builder_add(&record, "{sv}", key.c_str(), g_variant_new_string(member.get<std::string>().c_str()));
  return g_variant_builder_end(&record);
}

// Valid UTF-8 for the bus, cut at kMaxConsoleText bytes with a note of what was left out.
std::string consoleText(std::string_view text) {
  if (text.size() <= kMaxConsoleText) return validUtf8(text);
  size_t cut = kMaxConsoleText;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{} … ({} bytes left out)", validUtf8(text.substr(0, cut)), text.size() - cut);
}

// A chunk's value as the console shows it: in the form the log shows values in, or as Lua shows
// it when the runtime has no form for it.
std::string shownResult(const ChunkResult& result) {
  const auto value = result.value ? descriptorToValue(*result.value) : std::nullopt;
  const auto shown = value ? shownForm(*value) : std::nullopt;
  return consoleText(shown ? *shown : result.luaText);
}

// "console:1: boom" and Lua's traceback; an error the script numbered itself says its number.
std::string shownError(const ScriptError& error) {
  std::string text = error.message.value_or("an error without a message");
  if (error.number && *error.number != kGenericScriptErrorNumber) text = fmt::format("error {}: {}", *error.number, text);
  if (error.traceback) text += "\n" + *error.traceback;
  return consoleText(text);
}

GVariant* evaluationReply(const ChunkOutcome& outcome) {
  GVariantBuilder values;
  g_variant_builder_init(&values, G_VARIANT_TYPE_STRING_ARRAY);
  if (!outcome.error)
    for (const auto& result : outcome.results) g_variant_builder_add(&values, "s", shownResult(result).c_str());
  const char* kind = outcome.incomplete ? "incomplete" : outcome.error ? "error" : "values";
  return g_variant_new("(sass)", kind, &values, outcome.error ? shownError(*outcome.error).c_str() : "");
}

}  // namespace

// Keeps the dots, replaces each other byte that is not a word character with "_", and drops empty
// parts: "com..my-app" becomes "com.my_app". Nothing is returned when no part is left or the name
// is too long.
std::optional<std::string> appletBusName(std::string_view bundleIdentifier) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The comparison includes the size, so a trailing dot or an empty identifier gives one last
  // empty part, which is dropped; start then passes the size and the loop ends.
  while (start <= bundleIdentifier.size()) {
    size_t end = bundleIdentifier.find('.', start);
    if (end == std::string_view::npos) end = bundleIdentifier.size();
    std::string part;
    for (char c : bundleIdentifier.substr(start, end - start)) part += isWordCharacter(c) ? c : '_';
    if (!part.empty()) {
      // An element of a bus name must not begin with a digit, so "3d" becomes "_3d".
      if (part[0] >= '0' && part[0] <= '9') part.insert(0, "_");
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  // A bus name needs at least two elements, so a lone part gets a prefix: "3d" ends as
  // "org.quillet.applet._3d".
  std::string name = parts.size() == 1 ? "org.quillet.applet" : "";
  for (const auto& part : parts) name += (name.empty() ? "" : ".") + part;
  if (name.size() > kMaxBusNameLength) return std::nullopt;
  return name;
}

// Both the serving copy and handToRunningCopy derive the path here, so they agree without
// exchanging it: "com.my_app" gives "/com/my_app".
std::string appletObjectPath(const std::string& busName) {
  std::string path = "/" + busName;
  for (char& c : path)
    if (c == '.') c = '/';
  return path;
}

// Opens a connection of its own instead of the shared one from g_bus_get. The result is null on
// failure, with the text in error if the caller gave one.
GObjectPtr<GDBusConnection> connectSessionBus(std::string* error) {
  GError* failure = nullptr;
  GlibPtr<gchar> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &failure));
  GDBusConnection* connection = nullptr;
  // If the address look-up failed, failure is already set and connection stays null, so both
  // failures are reported by the same branch.
  if (address)
    connection = g_dbus_connection_new_for_address_sync(
        address.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &failure);
  if (!connection) {
    if (error) *error = failure->message;
    g_error_free(failure);
    return nullptr;
  }
  // Otherwise GIO would end the process when the bus goes away.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return GObjectPtr<GDBusConnection>(connection);
}

// Does not wait in the queue for a name: if another connection owns it, the answer is Taken at
// once. Failed means that the request itself got no proper reply.
NameClaim claimBusName(GDBusConnection* connection, const std::string& name, std::string* error) {
  // Flag and reply codes of RequestName in the D-Bus specification. Already owning the name counts
  // as success, so claiming twice on one connection does no harm.
  constexpr guint32 kDoNotQueue = 4, kPrimaryOwner = 1, kAlreadyOwner = 4;
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &failure);
  if (!reply) {
    if (error) *error = failure->message;
    g_error_free(failure);
    return NameClaim::Failed;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  return answer == kPrimaryOwner || answer == kAlreadyOwner ? NameClaim::Owned : NameClaim::Taken;
}

std::optional<BusNameOwner> busNameOwner(GDBusConnection* connection, const std::string& name) {
  const auto ask = [connection](const char* method, const std::string& argument, const char* replyType) {
    return GVariantPtr(g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", method,
                                                   g_variant_new("(s)", argument.c_str()), G_VARIANT_TYPE(replyType),
                                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  };
  const GVariantPtr unique = ask("GetNameOwner", name, "(s)");
  if (!unique) return std::nullopt;
  const gchar* connectionName = nullptr;
  g_variant_get(unique.get(), "(&s)", &connectionName);
  BusNameOwner owner{connectionName, 0, std::nullopt};
  // Nothing either when the owner has just gone.
  const GVariantPtr user = ask("GetConnectionUnixUser", owner.connection, "(u)");
  if (!user) return std::nullopt;
  guint32 uid = 0;
  g_variant_get(user.get(), "(u)", &uid);
  owner.user = uid;
  if (const GVariantPtr process = ask("GetConnectionUnixProcessID", owner.connection, "(u)")) {
    guint32 pid = 0;
    g_variant_get(process.get(), "(u)", &pid);
    owner.process = pid_t(pid);
  }
  return owner;
}

std::string foreignOwnerText(const std::string& name, const BusNameOwner& owner, std::string_view consequence) {
  return fmt::format("the bus name {} is held by user {}, not by this user; {}", name, owner.user, consequence);
}

std::optional<std::string> handToRunningCopy(GDBusConnection* connection, const std::string& owner,
                                             const std::string& name, const std::vector<std::string>& uris) {
  const std::string path = appletObjectPath(name);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kHandOverSeconds);
  for (;;) {
    GVariantBuilder noData;
    g_variant_builder_init(&noData, G_VARIANT_TYPE_VARDICT);
    GVariant* arguments = nullptr;
    if (uris.empty()) {
      arguments = g_variant_new("(a{sv})", &noData);
    } else {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
      for (const auto& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
      arguments = g_variant_new("(asa{sv})", &list, &noData);
    }
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, owner.c_str(), path.c_str(), kApplicationInterface,
                                                  uris.empty() ? "Activate" : "Open", arguments, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &failure);
    if (reply) {
      g_variant_unref(reply);
      return std::nullopt;
    }
    const bool retry = isNotServedYet(failure) && std::chrono::steady_clock::now() < deadline;
    std::string message = failure->message;
    g_error_free(failure);
    if (!retry) return message;
    std::this_thread::sleep_for(kHandOverRetry);
  }
}

// Turns command-line items into URIs. "mailto:x" passes through unchanged, but an existing file of
// that name is taken as a file. "notes.txt" is made absolute against the working directory and
// becomes a file URI.
std::vector<std::string> openedItemURIs(const std::vector<std::string>& items) {
  std::vector<std::string> uris;
  for (const auto& item : items) {
    const char* scheme = g_uri_peek_scheme(item.c_str());
    // A single letter before ":" is a drive-like path, not a scheme worth calling a URL.
    if (scheme && std::strlen(scheme) > 1 && !std::filesystem::exists(item)) {
      uris.push_back(item);
      continue;
    }
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(item, ec).lexically_normal().string();
    // g_filename_to_uri accepts only absolute paths. An item it cannot convert is left out of the
    // result.
    GlibPtr<gchar> uri(g_filename_to_uri(ec ? item.c_str() : absolute.c_str(), nullptr, nullptr));
    if (uri) uris.emplace_back(uri.get());
  }
  return uris;
}

AppletBus::AppletBus(GDBusConnection* connection, const std::string& bundleIdentifier, const std::string& busName,
                     Services& services,
                     const CommandRegistry& commands, ScriptCaller& scripts, std::function<void()> reopen,
                     SystemLog& log, uid_t acceptedUid)
    : connection_(connection),
      bundleIdentifier_(validUtf8(bundleIdentifier)),
      path_(appletObjectPath(busName)),
      services_(services),
      commands_(commands),
      scripts_(scripts),
      reopen_(std::move(reopen)),
      log_(log),
      callers_(log, acceptedUid),
      application_(*this, applicationInterface(), path_.c_str(), callers_),
      applet_(*this, appletInterface(), path_.c_str(), callers_) {
  if (!application_.exportOn(connection) || !applet_.exportOn(connection))
    log_.write(fmt::format("The applet's objects could not be served at {} on the session bus", path_));
  logSink_ = log_.addSink([this](std::string_view line) {
    for (const auto& [console, watch] : consoles_)
      applet_.emitSignalTo(console.c_str(), "Log", g_variant_new("(s)", consoleText(line).c_str()));
  });
}

AppletBus::~AppletBus() {
  log_.removeSink(logSink_);
  for (const auto& [console, watch] : consoles_) g_bus_unwatch_name(watch);
}

void AppletBus::activate(GVariant*, GDBusMethodInvocation* invocation) {
  // Answered first, so the caller does not wait for reopen_. A null value stands for the empty
  // result, and the answer gives up the invocation, which must not be used afterwards.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (reopen_) reopen_();
}

void AppletBus::open(GVariant* arguments, GDBusMethodInvocation* invocation) {
  std::vector<std::string> uris;
  GVariantIter* iter = nullptr;
  g_variant_get(arguments, argumentsFormat(kApplicationMethods, "Open", "(asa{sv})"), &iter, nullptr);
  const gchar* uri = nullptr;
  while (g_variant_iter_next(iter, "&s", &uri)) uris.emplace_back(uri);
  g_variant_iter_free(iter);
  // The caller (often a start of the applet that ends then) need not wait for the handlers.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  services_.openURIs(uris);
}

void AppletBus::activateAction(GVariant* arguments, GDBusMethodInvocation* invocation) {
  const gchar* action = nullptr;
  GVariant* parameter = nullptr;
  g_variant_get(arguments, argumentsFormat(kApplicationMethods, "ActivateAction", "(&s@av@a{sv})"), &action,
                &parameter, nullptr);
  if (std::string_view(action) != "doService") {
    g_variant_unref(parameter);
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                               "the applet has no such action");
    return;
  }
  GVariant* content = g_variant_n_children(parameter) > 0 ? g_variant_get_child_value(parameter, 0) : nullptr;
  g_variant_unref(parameter);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  services_.doService(content ? requestFromVariant(content) : ServiceRequest{});
  if (content) g_variant_unref(content);
}

void AppletBus::service(GVariant* arguments, GDBusMethodInvocation* invocation) {
  GVariant* content = g_variant_get_child_value(arguments, 0);
  const ServiceRequest request = requestFromVariant(content);
  g_variant_unref(content);
  // Unlike in activateAction, the service runs before the answer, because the answer carries its
  // result.
  const auto replacement = services_.doService(request);
  // Without a replacement the answer is (false, ""); the flag tells that apart from a replacement
  // that is an empty text. The temporary string lives until the whole statement ends, and
  // g_variant_new copies it.
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(bs)", replacement.has_value(), replacement.value_or("").c_str()));
}

void AppletBus::send(GVariant* arguments, GDBusMethodInvocation* invocation) {
  const gchar *classText = nullptr, *idText = nullptr;
  GVariant* boxed = nullptr;
  g_variant_get(arguments, argumentsFormat(kAppletMethods, "Send", "(&s&sv)"), &classText, &idText, &boxed);
  const auto eventClass = FourCharCode::fromText(classText), eventId = FourCharCode::fromText(idText);
  const CommandRow* row = eventClass && eventId ? commands_.find(*eventClass, *eventId) : nullptr;
  if (!row) {
    g_variant_unref(boxed);
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                               fmt::format("no command {}/{}", classText, idText).c_str());
    return;
  }
  serve(*row, boxed, invocation);
}

void AppletBus::sendByName(GVariant* arguments, GDBusMethodInvocation* invocation) {
  const gchar* name = nullptr;
  GVariant* boxed = nullptr;
  g_variant_get(arguments, argumentsFormat(kAppletMethods, "SendByName", "(&sv)"), &name, &boxed);
  const CommandRow* row = commands_.findByName(name);
  if (!row) {
    g_variant_unref(boxed);
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                               fmt::format("no command is named {}", name).c_str());
    return;
  }
  serve(*row, boxed, invocation);
}

void AppletBus::serve(const CommandRow& row, GVariant* boxed, GDBusMethodInvocation* invocation) {
  // The empty list stands for no parameter at all, as the bus has no empty value.
  std::optional<Descriptor> parameter;
  if (!isEmptyList(boxed)) parameter = valueToDescriptor(valueFromVariant(boxed));
  g_variant_unref(boxed);
  const auto reply = serveCommand(row, parameter);
  // A command that a quit cut short (a sleep) fails as a stopped handler does.
  if (scriptInterrupt::stopDue() == scriptInterrupt::Stop::Quit) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.quillet.Error.Stopped",
                                               "error -2700: stopped: the applet is quitting");
    return;
  }
  const auto value = reply ? descriptorToValue(*reply) : std::nullopt;
  GVariant* replyVariant = value ? variantFromValue(*value) : g_variant_new_string("");
  if (!replyVariant) replyVariant = taggedForm(*value);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(bv)", value.has_value(), replyVariant));
}

void AppletBus::evaluate(GVariant* arguments, GDBusMethodInvocation* invocation) {
  const gchar* chunk = nullptr;
  g_variant_get(arguments, argumentsFormat(kAppletMethods, "Evaluate", "(&s)"), &chunk);
  const char* console = g_dbus_method_invocation_get_sender(invocation);
  // Without a sender (no bus in between) the text would go to everyone: it goes nowhere.
  const std::function<void(std::string_view)> output = [this, console](std::string_view text) {
    if (console) applet_.emitSignalTo(console, "Output", g_variant_new("(s)", consoleText(text).c_str()));
  };
  const ChunkOutcome outcome = scripts_.runConsoleChunk(chunk, output);
  g_dbus_method_invocation_return_value(invocation, evaluationReply(outcome));
}

void AppletBus::attach(GVariant*, GDBusMethodInvocation* invocation) {
  const char* sender = g_dbus_method_invocation_get_sender(invocation);
  const std::string console = sender ? sender : "";
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (console.empty() || consoles_.contains(console)) return;
  consoles_.emplace(console, g_bus_watch_name_on_connection(connection_, console.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                            nullptr, &AppletBus::onConsoleVanished, this, nullptr));
}

void AppletBus::onConsoleVanished(GDBusConnection*, const gchar* name, gpointer self) {
  auto& consoles = static_cast<AppletBus*>(self)->consoles_;
  const auto found = consoles.find(std::string_view(name));
  if (found == consoles.end()) return;
  g_bus_unwatch_name(found->second);
  consoles.erase(found);
}

}  // namespace quillet
