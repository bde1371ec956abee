/*
 * Turns command line words into one D-Bus call to a running applet and its reply into output and
 * an exit status. Both commands build their arguments as a GVariant and hand them to callApplet,
 * which finds the applet's connection, checks that the same user owns it and waits for the answer.
 * A command's parameter and reply pass between JSON and bus values, while a service request is a
 * dictionary of texts and file paths. With a selection, the desktop module supplies the text
 * before the call and can paste after it.
 */
#include "app/SendCommand.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "events/AppletBus.h"
#include "library/RuntimeModule.h"
#include "library/ValueJson.h"
#include "platform/dbus/VariantValue.h"
#include "platform/linux/LinuxModule.h"

namespace quillet {
namespace {

constexpr const char* kSendUsage = "usage: quillet send BUNDLE-ID CLASS ID [JSON]\n"
                                   "       quillet send BUNDLE-ID NAME [JSON]\n";
constexpr const char* kServiceUsage =
    "usage: quillet service BUNDLE-ID [--text TEXT | --files FILE... | --url URL | --selection [--paste]]\n";
// The applet's handlers may take their time.
constexpr int kReplyTimeoutMs = 120'000;

int usageError(const char* usage, const std::string& message) {
  std::fprintf(stderr, "quillet: %s\n%s", message.c_str(), usage);
  return 2;
}

// Calls a method of the applet's own interface; the reply, or nothing after telling why (exit 2).
GVariant* callApplet(const std::string& bundleIdentifier, const char* method, GVariant* arguments,
                     const char* replyType) {
  // The error text follows how far the search gets: no bus name for the identifier, no bus
  // connection, no owner, or an owner that is another user. It is shown only if one of these stops
  // the call.
  const auto name = appletBusName(bundleIdentifier);
  const std::string notRunning = "no applet with the bundle identifier \"" + bundleIdentifier + "\" is running";
  std::string error = "no applet has the bundle identifier \"" + bundleIdentifier + "\"";
  auto bus = name ? connectSessionBus(&error) : nullptr;
  // Nothing goes to a name another user holds: it may be one taken to catch what we send.
  const auto owner = bus ? busNameOwner(bus.get(), *name) : std::nullopt;
  if (bus) error = owner ? foreignOwnerText(*name, *owner, "nothing was sent to it") : notRunning;
  if (!owner || owner->user != ::getuid()) {
    // The arguments arrive as a floating reference that the call would have consumed. Sinking and
    // releasing it here means that callApplet uses them up on every path, and callers never free
    // them.
    g_variant_unref(g_variant_ref_sink(arguments));
    std::fprintf(stderr, "quillet: %s\n", error.c_str());
    return nullptr;
  }
  GError* failure = nullptr;
  // The call goes to the connection whose owner was just checked, not to the well-known name,
  // which could change hands in between. It does not start a service either.
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), owner->connection.c_str(), appletObjectPath(*name).c_str(),
                                                kAppletInterface, method, arguments, G_VARIANT_TYPE(replyType),
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kReplyTimeoutMs, nullptr, &failure);
  if (!reply) {
    // The applet may quit between the owner check and the call; these two bus errors are then told
    // as "not running" rather than in the bus's own words.
    GlibPtr<gchar> remote(g_dbus_error_is_remote_error(failure) ? g_dbus_error_get_remote_error(failure) : nullptr);
    const bool absent = remote && (std::string_view(remote.get()) == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                                   std::string_view(remote.get()) == "org.freedesktop.DBus.Error.NameHasNoOwner");
    if (absent) {
      std::fprintf(stderr, "quillet: %s\n", notRunning.c_str());
    } else {
      // Removes the D-Bus error name that GLib puts before the message.
      g_dbus_error_strip_remote_error(failure);
      std::fprintf(stderr, "quillet: %s\n", failure->message);
    }
    g_error_free(failure);
  }
  return reply;
}

// Text for the bus, which carries only UTF-8: bad bytes become U+FFFD.
GVariant* textVariant(const std::string& text) {
  GlibPtr<gchar> valid(g_utf8_make_valid(text.data(), gssize(text.size())));
  return g_variant_new_string(valid.get());
}

// The desktop's selections, from the desktop backend's module.
struct DesktopSelections {
  platform::linux_desktop::LinuxModuleReadSelection readSelection = nullptr;
  platform::linux_desktop::LinuxModuleTypePaste typePaste = nullptr;
};

std::optional<DesktopSelections> openDesktopSelections(std::string* error) {
  using namespace platform::linux_desktop;
  DesktopSelections selections;
  if (!openRuntimeModule(
          kLinuxModuleName,
          {{kLinuxModuleReadSelectionSymbol, reinterpret_cast<void**>(&selections.readSelection)},
           {kLinuxModuleTypePasteSymbol, reinterpret_cast<void**>(&selections.typePaste)}},
          error))
    return std::nullopt;
  return selections;
}

// The reply as JSON; a value with no bus form comes as its tagged form, {"$": "missing"} and the
// like, printed as it is.
nlohmann::json replyJson(const ScriptValue& reply) {
  // A record with a "$" key is copied member by member, keeping only texts under text keys; every
  // other reply takes the ordinary conversion.
  if (!reply.isRecord() || !findKey(reply.record(), "$")) return valueToJson(reply);
  nlohmann::json tagged = nlohmann::json::object();
  for (const auto& [key, member] : reply.record())
    if (const auto* name = std::get_if<std::string>(&key); name && member.isText()) tagged[*name] = member.text();
  return tagged;
}

}  // namespace

int sendCommand(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 4)
    return usageError(kSendUsage, "give the bundle identifier and the command's class and ID, or its name");
  // Two four-character words are a class and an ID; a name is never four characters long.
  const bool byCode = args.size() == 4 || (args.size() == 3 && args[1].size() == 4 && args[2].size() == 4);
  // With "abcd efgh" after the identifier both words are codes and there is no parameter; with a
  // longer name and then JSON, the JSON is at index 2. Four words always mean codes, whatever
  // their length.
  const size_t parameterAt = byCode ? 3 : 2;
  // The method's signature has a place for a variant in any case, so an absent parameter is sent
  // as an empty array of variants.
  GVariant* parameter = nullptr;
  if (args.size() > parameterAt) {
    const auto json = nlohmann::json::parse(args[parameterAt], nullptr, false);
    auto value = json.is_discarded() ? std::nullopt : valueFromJson(json);
    // Bad JSON, JSON with no script value and a value with no bus form all leave parameter null
    // and share one message.
    if (value) parameter = platform::linux_desktop::variantFromValue(*value);
    if (!parameter) return usageError(kSendUsage, "the parameter must be JSON with a bus form");
  } else {
    // No parameter at all.
    parameter = g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0);
  }
  // The tuple takes over the floating parameter, and callApplet takes over the tuple, so neither
  // is released here.
  GVariant* reply =
      byCode ? callApplet(args[0], "Send", g_variant_new("(ssv)", args[1].c_str(), args[2].c_str(), parameter), "(bv)")
             : callApplet(args[0], "SendByName", g_variant_new("(sv)", args[1].c_str(), parameter), "(bv)");
  if (!reply) return 2;
  gboolean hasReply = FALSE;
  GVariant* value = nullptr;
  // The variant is unpacked as a new reference even when the flag is false, so it is released
  // whether or not it was printed.
  g_variant_get(reply, "(bv)", &hasReply, &value);
  if (hasReply) {
    const ScriptValue replyValue = platform::linux_desktop::valueFromVariant(value);
    std::printf("%s\n", replyJson(replyValue).dump().c_str());
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return hasReply ? 0 : 1;
}

int serviceCommand(const std::vector<std::string>& args) {
  if (args.empty() || args[0].starts_with("-")) return usageError(kServiceUsage, "no bundle identifier given");
  GVariantBuilder request;
  // The builder owns memory until it is ended, so each early return below has to clear it first.
  g_variant_builder_init(&request, G_VARIANT_TYPE_VARDICT);
  bool selection = false, paste = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if ((args[i] == "--text" || args[i] == "--url") && i + 1 < args.size()) {
      // Skipping the two dashes turns the option into its dictionary key: "--text" gives "text"
      // and "--url" gives "url".
      g_variant_builder_add(&request, "{sv}", args[i].c_str() + 2, textVariant(args[i + 1]));
      ++i;
    } else if (args[i] == "--selection") {
      selection = true;
    } else if (args[i] == "--paste") {
      paste = true;
    } else if (args[i] == "--files") {
      // All the remaining words are files, even those that look like options: in "--files a.txt
      // --paste" the last word is a file name. Any other option must therefore come earlier.
      GVariantBuilder files;
      g_variant_builder_init(&files, G_VARIANT_TYPE_STRING_ARRAY);
      for (const auto& uri : openedItemURIs({args.begin() + long(i) + 1, args.end()})) {
        // A URI that is not a local file has no path and is left out of the list.
        GlibPtr<gchar> path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
        if (path) g_variant_builder_add(&files, "s", path.get());
      }
      g_variant_builder_add(&request, "{sv}", "files", g_variant_builder_end(&files));
      break;
    } else {
      g_variant_builder_clear(&request);
      return usageError(kServiceUsage, "unexpected argument \"" + args[i] + "\"");
    }
  }
  // Tested after the loop so that the two options may come in either order.
  if (paste && !selection) {
    g_variant_builder_clear(&request);
    return usageError(kServiceUsage, "--paste goes with --selection");
  }
  std::optional<DesktopSelections> desktop;
  // The desktop module is opened for this option alone, so the other requests work without it. The
  // selection is read before the applet is called, and failing to read it sends nothing.
  if (selection) {
    std::string error, text;
    desktop = openDesktopSelections(&error);
    if (!desktop || !desktop->readSelection(&text, &error)) {
      g_variant_builder_clear(&request);
      std::fprintf(stderr, "quillet: %s\n", error.c_str());
      return 2;
    }
    g_variant_builder_add(&request, "{sv}", "text", textVariant(text));
  }
  // Making the tuple ends the builder, so the failure path below has nothing left to clear.
  GVariant* reply = callApplet(args[0], "Service", g_variant_new("(a{sv})", &request), "(bs)");
  if (!reply) return 2;
  gboolean replaced = FALSE;
  const gchar* replacement = nullptr;
  // The "&s" form borrows the text from the reply, so it must be printed before the reply is
  // released.
  g_variant_get(reply, "(b&s)", &replaced, &replacement);
  if (replaced) std::printf("%s\n", replacement);
  g_variant_unref(reply);
  // The applet has placed the replacement on the CLIPBOARD before answering.
  if (replaced && paste) {
    // Puts the replacement out before the paste is tried, so it precedes any error message.
    // desktop is set here, because --paste requires --selection and a module that did not open has
    // already ended the command.
    std::fflush(stdout);
    std::string error;
    if (!desktop->typePaste(&error)) {
      std::fprintf(stderr, "quillet: %s\n", error.c_str());
      return 2;
    }
  }
  return replaced ? 0 : 1;
}

}  // namespace quillet
