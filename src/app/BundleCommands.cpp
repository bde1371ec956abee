// The commands around a bundle: `quillet new`, `check`, `install` and `uninstall`.

#include <fmt/format.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <variant>

#include "app/Backend.h"
#include "app/HollyhockAppDelegate.h"
#include "app/ScriptCheck.h"
#include "app/Subcommands.h"
#include "core/AppletBundle.h"
#include "core/CommandRegistry.h"
#include "core/HandlerCatalogue.h"
#include "core/SettingsInterpreter.h"
#include "library/FileIO.h"
#include "library/Text.h"
#include "library/XdgData.h"
#include "menubar/LoginItem.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// Returns the status 2, so that a command can report a wrong call and leave in one return
// statement.
int usage(const std::string& message) {
  fmt::print(stderr, "quillet: {}\n{}", message, kQuilletUsage);
  return 2;
}

// The name is put unescaped into a path, the XML of Info.plist and Lua string literals. Letting
// "/", "&", "<", quotes or a backslash through here would break one of them. Bytes of non-ASCII
// letters are refused too.
bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '_' || c == '.';
}

// Narrower than the name's set: no space and no underscore.
bool isIdentifierCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

constexpr const char* kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>{id}</string>
	<key>CFBundleName</key>
	<string>{name}</string>
	<key>CFBundleShortVersionString</key>
	<string>1.0</string>
</dict>
</plist>
)";

// A fmt template: {name} is filled in, and each doubled brace comes out as one, so {{"Say hello",
// "Reset"}} becomes a plain Lua table. Any brace added to the script has to be doubled.
constexpr const char* kMainScript = R"(-- {name}: a menu-bar applet. The runtime calls "do" + an event name; what a handler returns
-- sets the applet up. Reference: `quillet help handlers`, `quillet help settings`.

property.greetings = property.greetings or 0     -- stored back into this file at quit

function doRun(activeApp, me)
  return {{menubaritemtitle = "{name}", menuitemlist = {{"Say hello", "Reset"}}}}
end

function doSelectMenuItem(title, tag, activeApp, me)
  if title == "Say hello" then
    property.greetings = property.greetings + 1
    quillet.NSLog("hello number " .. property.greetings)
    return {{menubaritemtitle = "{name} ×" .. property.greetings}}
  elseif title == "Reset" then
    property.greetings = 0
    return {{menubaritemtitle = "{name}"}}
  end
end
)";

// Closed before the test, because buffered text may reach the disk only then, and a full disk
// would otherwise go unnoticed. A file that could not be opened gives false as well.
bool writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  return bool(out);
}

// A bundle for the commands that take one: the loaded bundle, or the exit status after one line
// that says what is wrong.
std::variant<AppletBundle, int> bundleArgument(const std::vector<std::string>& args, std::string_view command) {
  // The count is tested first, so args[0] exists when it is read. Anything beginning with "-" is
  // refused as an option, not taken as a path.
  if (args.size() != 1 || args[0].starts_with("-")) return usage(fmt::format("{} takes one applet bundle", command));
  BundleError error;
  auto bundle = loadAppletBundle(args[0], &error);
  if (!bundle) {
    fmt::print(stderr, "quillet: {}\n", error.message);
    return 2;
  }
  if (auto problem = mainScriptProblem(*bundle)) {
    fmt::print(stderr, "quillet: {}\n", *problem);
    return 2;
  }
  return std::move(*bundle);
}

// Which URLs reach doOpenURL: those of the schemes Info.plist declares.
std::string urlSchemesNote(const HandlerEntry& entry, const AppletBundle& bundle) {
  if (entry.name != "doOpenURL") return "";
  if (bundle.urlSchemes.empty()) return " (Info.plist declares no URL scheme: service requests only)";
  std::string schemes;
  for (const auto& scheme : bundle.urlSchemes) schemes += fmt::format("{}{}:", schemes.empty() ? "" : ", ", scheme);
  return fmt::format(" ({})", schemes);
}

// Install and uninstall both take the path from here, so that one removes exactly what the other
// wrote. It depends on the bundle identifier: a bundle whose identifier changes gets a different
// entry.
std::string urlHandlerEntryPath(const AppletBundle& bundle) {
  return fmt::format("{}/applications/{}.desktop", g_get_user_data_dir(), desktopFileId(bundle.bundleIdentifier));
}

}  // namespace

// Returns nothing when the script can be read, otherwise the message to print. The error_code
// overload keeps a failing file lookup from throwing.
std::optional<std::string> mainScriptProblem(const AppletBundle& bundle) {
  const std::string path = bundle.mainScriptPath();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ::access(path.c_str(), R_OK) != 0)
    return fmt::format("the applet has no readable script at {}", path);
  return std::nullopt;
}

// Returns 2 for wrong arguments, and 1 when the bundle exists or cannot be written.
int newCommand(const std::vector<std::string>& args) {
  std::optional<std::string> name, id;
  for (size_t i = 0; i < args.size(); ++i) {
    // "--id" as the last argument has no value to take, so it falls through to the usage error, as
    // a second name does. When "--id" is given twice, the later one counts.
    if (args[i] == "--id" && i + 1 < args.size())
      id = args[++i];
    else if (!args[i].starts_with("-") && !name)
      name = args[i];
    else
      return usage(fmt::format("unexpected argument \"{}\"", args[i]));
  }
  if (!name) return usage("new needs the applet's name");
  // The empty test comes first because front() needs a character. Refusing a leading dot keeps out
  // hidden folders.
  if (name->empty() || name->front() == '.' || !std::all_of(name->begin(), name->end(), isNameCharacter))
    return usage(fmt::format("an applet's name is letters, digits, spaces, \"-\", \"_\" and \".\", not \"{}\"", *name));
  // The default identifier keeps the name's lowercase letters, digits and hyphens: "My Clock 2.0"
  // gives "org.example.myclock20". A name such as "_" leaves nothing, and "applet" stands in.
  if (!id) {
    std::string word;
    for (char c : lowercased(*name))
      if (isIdentifierCharacter(c) && c != '.') word += c;
    id = "org.example." + (word.empty() ? std::string("applet") : word);
  }
  if (id->empty() || !std::all_of(id->begin(), id->end(), isIdentifierCharacter))
    return usage(fmt::format("a bundle identifier is letters, digits, \"-\" and \".\", not \"{}\"", *id));

  // A relative path, so the bundle is made in the current directory.
  const fs::path bundle = *name + ".app";
  std::error_code ec;
  if (fs::exists(bundle, ec)) {
    fmt::print(stderr, "quillet: {} exists already\n", bundle.string());
    return 1;
  }
  const fs::path scripts = bundle / "Contents" / "Resources" / "Scripts";
  // Creates Contents on the way, which the Info.plist written next needs.
  fs::create_directories(scripts, ec);
  // fmt::runtime leaves the templates to be parsed when this runs, so a stray brace in one throws
  // here instead of failing the build.
  const bool written =
      !ec && writeFile(bundle / "Contents" / "Info.plist", fmt::format(fmt::runtime(kInfoPlist), fmt::arg("id", *id),
                                                                        fmt::arg("name", *name))) &&
      writeFile(scripts / "main.scpt", fmt::format(fmt::runtime(kMainScript), fmt::arg("name", *name)));
  if (!written) {
    fmt::print(stderr, "quillet: {} could not be written\n", bundle.string());
    return 1;
  }
  fmt::print("{} written ({}). Run it with: quillet run \"{}\"\n", bundle.string(), *id, bundle.string());
  return 0;
}

int checkCommand(const std::vector<std::string>& args) {
  auto loaded = bundleArgument(args, "check");
  if (auto* status = std::get_if<int>(&loaded)) return *status;
  const auto& bundle = std::get<AppletBundle>(loaded);
  // Loaded as a start would load it, commands and all, on the headless backend.
  SystemLog log(bundle.name);
  const platform::RunningApplication self{bundle.name, bundle.bundleIdentifier, int64_t(::getpid()), bundle.path, false};
  std::string backendError;
  auto platform = makePlatform(BackendChoice::Headless, self, log, &backendError);
  if (!platform) {
    fmt::print(stderr, "quillet: {}\n", backendError);
    return 2;
  }
  HollyhockAppDelegate app(bundle, *platform, log);
  LoadFailure failure;
  auto script = app.engine().load(bundle.mainScriptPath(), &failure);
  if (!script) {
    fmt::print("{}: the script does not load: {}\n", bundle.mainScriptPath(), failure.message);
    return 1;
  }
  fmt::print("{} ({}) loads.\n", bundle.path, bundle.bundleIdentifier);
  // The source as the script file holds it (the stored properties are a comment to the reader).
  const SourceReading reading = readLuaSource(readWholeFile(bundle.mainScriptPath()).value_or(""));
  const HandlerCatalogue& catalogue = app.handlerCatalogue();
  size_t handlers = 0, flagged = 0;
  for (const auto& name : script->handlerNames()) {
    if (!lowercased(name).starts_with("do")) continue;
    ++handlers;
    if (const HandlerEntry* entry = catalogue.entryFor(name)) {
      fmt::print("  {}: {}{}\n", name, entry->calledWhen, urlSchemesNote(*entry, bundle));
    } else if (namedByScriptText(name, reading)) {
      fmt::print("  {}: called for a broadcast, store key or name the script subscribes to\n", name);
    } else if (auto near = catalogue.nearestName(name)) {
      ++flagged;
      fmt::print("  {}: no event calls it; did you mean {}?\n", name, *near);
    } else {
      ++flagged;
      fmt::print("  {}: no event calls it, and the script names no broadcast or store key of that name\n", name);
    }
  }
  const auto mistakes = findScriptMistakes(reading, app.settings().keyKinds(), app.commands());
  const std::string scriptName = fs::path(bundle.mainScriptPath()).filename().string();
  for (const auto& mistake : mistakes) fmt::print("  {}:{}: {}\n", scriptName, mistake.line, mistake.message);
  fmt::print("{} handler{}, {} flagged; {} mistake{} in the script.\n", handlers, handlers == 1 ? "" : "s", flagged,
             mistakes.size(), mistakes.size() == 1 ? "" : "s");
  return flagged > 0 || !mistakes.empty() ? 1 : 0;
}

// Writes two entries, one for login and one for opening URLs. Both are written anew each time, so
// installing again refreshes them.
int installCommand(const std::vector<std::string>& args) {
  auto loaded = bundleArgument(args, "install");
  if (auto* status = std::get_if<int>(&loaded)) return *status;
  const auto& bundle = std::get<AppletBundle>(loaded);
  const LoginItem login = LoginItem::forApplet(bundle);
  // Written afresh, so that an entry made by another quillet points at this one.
  if (!login.setLaunchAutomaticallyOnLogin(false) || !login.setLaunchAutomaticallyOnLogin(true)) {
    fmt::print(stderr, "quillet: {} could not be written\n", login.entryPath());
    return 1;
  }
  KeyFilePtr file(g_key_file_new());
  const char* group = G_KEY_FILE_DESKTOP_GROUP;
  g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_NAME, validUtf8(bundle.name).c_str());
  // The URLs opened with the entry go to the applet's running copy, or start it with them.
  g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_EXEC, (login.execLine() + " %U").c_str());
  // Keeps the entry out of application menus while it can still be used to open URLs.
  g_key_file_set_boolean(file.get(), group, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, true);
  // Schemes "MyApp" and "bad scheme" give "x-scheme-handler/myapp;": the second is dropped for its
  // space. The character test also keeps out ";", which separates the list's items.
  std::string mimeTypes;
  for (const auto& scheme : bundle.urlSchemes)
    if (!scheme.empty() && std::all_of(scheme.begin(), scheme.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                 c == '-' || c == '.';
        }))
      mimeTypes += "x-scheme-handler/" + lowercased(scheme) + ";";
  // Without a usable scheme the key is left out, and the entry claims no URLs.
  if (!mimeTypes.empty()) g_key_file_set_string(file.get(), group, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, mimeTypes.c_str());
  gsize length = 0;
  // GLib allocated the text, so g_free has to release it.
  std::unique_ptr<char, decltype(&g_free)> data(g_key_file_to_data(file.get(), &length, nullptr), g_free);
  const std::string entry = urlHandlerEntryPath(bundle);
  const std::string folder = fs::path(entry).parent_path().string();
  // The folder may be missing in a new account. The mode 0700 applies only to folders created
  // here, and an existing folder counts as success.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0 || !g_file_set_contents(entry.c_str(), data.get(), gssize(length), nullptr)) {
    fmt::print(stderr, "quillet: {} could not be written\n", entry);
    return 1;
  }
  fmt::print("{} starts at login ({}) and has a desktop entry ({}).\n", bundle.name, login.entryPath(), entry);
  return 0;
}

// The bundle itself must still load, because both entry paths are worked out from it.
int uninstallCommand(const std::vector<std::string>& args) {
  auto loaded = bundleArgument(args, "uninstall");
  if (auto* status = std::get_if<int>(&loaded)) return *status;
  const auto& bundle = std::get<AppletBundle>(loaded);
  const LoginItem login = LoginItem::forApplet(bundle);
  const std::string entry = urlHandlerEntryPath(bundle);
  // A desktop entry that is already gone counts as removed, so uninstalling twice succeeds. errno
  // is read straight after g_unlink, before another call can change it, and the unlink is tried
  // only once the login entry is off.
  const bool removed = login.setLaunchAutomaticallyOnLogin(false) && (g_unlink(entry.c_str()) == 0 || errno == ENOENT);
  if (!removed) {
    fmt::print(stderr, "quillet: the entries of {} could not be removed\n", bundle.name);
    return 1;
  }
  fmt::print("{} no longer starts at login.\n", bundle.name);
  return 0;
}

}  // namespace quillet
