#include "core/AppRecords.h"

#include <glib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <thread>

namespace quillet {
namespace {

// Rounds toward zero, so 10.7 becomes 10 and -10.7 becomes -10. The value must fit in 64 bits
// before the cast.
ScriptValue truncated(double v) { return ScriptValue::fittingInteger(int64_t(std::trunc(v))); }

ScriptRecord rectRecord(const platform::Rect& frame, const platform::Rect& visible) {
  ScriptRecord r;
  r["width"] = truncated(frame.width);
  r["height"] = truncated(frame.height);
  r["x"] = truncated(frame.x);
  r["y"] = truncated(frame.y);
  r["visibleWidth"] = truncated(visible.width);
  r["visibleHeight"] = truncated(visible.height);
  r["visibleX"] = truncated(visible.x);
  r["visibleY"] = truncated(visible.y);
  return r;
}

// GLib refuses a path that is not absolute, and the caller then gets nothing. Both the error and
// the returned string belong to this function, so each is freed here after use.
std::optional<std::string> fileUrl(const std::string& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

// The right and bottom edges are outside. With x 0 and width 1920, a pointer at 1919.5 is inside
// and one at 1920 belongs to the neighbouring screen, so two adjacent screens do not both claim
// it.
bool contains(const platform::Rect& r, platform::Point p) {
  return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}

}  // namespace

AppRecords::AppRecords(platform::Workspace& workspace, platform::Screens& screens, platform::InputState& input,
                       const AppletBundle& bundle)
    : workspace_(workspace), screenSource_(screens), input_(input), bundle_(bundle) {
  // Has to come before the record below is built, because that record copies
  // screenListDescriptor_.
  didChangeScreenParameters();
  screenSource_.onChange = [this] { didChangeScreenParameters(); };
  auto self = workspace_.currentApplication();
  currentAppInfoDic_ = runAppDicWithNSRunningApplication(&self);
}

// The screen source is held by reference and its callback captures this object, so the callback is
// cleared before the object goes away.
AppRecords::~AppRecords() { screenSource_.onChange = nullptr; }

// Built by way of the descriptor, so the script form and the engine form have the same fields. A
// descriptor that does not convert gives an empty record.
ScriptRecord AppRecords::runAppDicWithNSRunningApplication(const platform::RunningApplication* app) {
  return descriptorToValue(runAppDescriptor(app)).value_or(ScriptValue(ScriptRecord{})).record();
}

// With a null app the eight application fields are left out and the record holds just the pointer,
// screen and modifier fields. With an app there are fourteen, which is what the reserve covers.
Descriptor AppRecords::runAppDescriptor(const platform::RunningApplication* app) {
  Descriptor::Fields r;
  r.reserve(14);
  auto add = [&r](const char* key, Descriptor value) { r.emplace_back(std::string(key), std::move(value)); };
  auto integer = [](double v) { return *valueToDescriptor(truncated(v)); };
  if (app) {
    // Stands in for unknown texts, so the key is present in the record even when the application
    // has no value for it.
    const Descriptor placeholder = valueToDescriptor(recordNullPlaceholder()).value_or(Descriptor::null());
    auto textOrPlaceholder = [&](const std::optional<std::string>& text) {
      return text ? Descriptor::text(*text) : placeholder;
    };
    std::optional<std::string> path = app->bundlePath;
    std::optional<std::string> fileName, stem;
    // For /Applications/Foo.app the file name is Foo.app and the stem is Foo. The stem also serves
    // as "name", and as the localized name when the application reports none.
    if (path) {
      std::filesystem::path p(*path);
      fileName = p.filename().string();
      stem = p.stem().string();
    }
    add("localizedName", textOrPlaceholder(app->localizedName ? app->localizedName : stem));
    add("bundleIdentifier", textOrPlaceholder(app->bundleIdentifier));
    add("processIdentifier", *valueToDescriptor(ScriptValue::fittingInteger(app->processIdentifier)));
    add("path", textOrPlaceholder(path));
    add("url", textOrPlaceholder(path ? fileUrl(*path) : std::nullopt));
    add("fileName", textOrPlaceholder(fileName));
    add("fileNameWithoutExtention", textOrPlaceholder(stem));
    add("name", textOrPlaceholder(stem));
  }
  // One snapshot supplies both the pointer and the modifiers, so the two describe the same moment.
  const platform::InputSnapshot now = inputNow();
  add("cursorX", integer(now.pointer.x));
  add("cursorY", integer(now.pointer.y));
  add("mouseX", integer(now.pointer.x));
  add("mouseY", integer(now.pointer.y));
  add("screenList", screenListDescriptor_);
  std::vector<Descriptor> modifiers;
  for (std::string_view name : heldModifierNames(now)) modifiers.push_back(Descriptor::text(std::string(name)));
  add("modifierKeyList", Descriptor::list(std::move(modifiers)));
  return Descriptor::record(std::move(r));
}

std::optional<platform::RunningApplication> AppRecords::activeApplication() {
  for (auto& app : workspace_.runningApplications())
    if (app.active) return app;
  return std::nullopt;
}

// The refresh stands first in the condition so that it runs on each call; the second test covers a
// descriptor not built yet. A change makes a new object, so a caller still holding the old pointer
// keeps an unaltered value.
const std::shared_ptr<const Descriptor>& AppRecords::currentAppInfoDescriptor() {
  if (setValueTocurrentAppInfoDic() || !currentAppInfoDescriptor_)
    currentAppInfoDescriptor_ = std::make_shared<const Descriptor>(
        valueToDescriptor(ScriptValue(currentAppInfoDic_)).value_or(Descriptor::record({})));
  return currentAppInfoDescriptor_;
}

bool AppRecords::setValueTocurrentAppInfoDic() {
  // Most calls find the windows and the status item as they were: nothing to rebuild.
  OwnFacts facts{windowSource ? windowSource() : std::vector<WindowFacts>{}, statusItemVisible && statusItemVisible()};
  if (ownFacts_ == facts) return false;
  ScriptRecord& r = currentAppInfoDic_;
  bool changed = false;
  // Reports a change just when the stored value differs. A window moving from x 10.2 to 10.7
  // alters the facts, but both truncate to 10, so the record counts as unchanged.
  auto set = [&r, &changed](const char* key, ScriptValue value) {
    ScriptValue& slot = r[key];
    if (slot == value) return;
    slot = std::move(value);
    changed = true;
  };
  // These stay missing when no window is flagged as main or key. If several were flagged, the last
  // in the list would win.
  ScriptValue mainWindowName = ScriptValue::missing(), keyWindowName = ScriptValue::missing();
  ScriptRecord windows;
  ScriptList names;
  for (const auto& w : facts.windows) {
    ScriptRecord wr;
    wr["x"] = truncated(w.frame.x);
    wr["y"] = truncated(w.frame.y);
    wr["width"] = truncated(w.frame.width);
    wr["height"] = truncated(w.frame.height);
    wr["visible"] = ScriptValue::integer(w.visible ? 1 : 0);
    wr["name"] = ScriptValue(w.name);
    // Windows are keyed by name: of two with the same name the later one remains here, while the
    // name list below gets both.
    windows[w.name] = ScriptValue(std::move(wr));
    names.emplace_back(w.name);
    if (w.isMain) mainWindowName = ScriptValue(w.name);
    if (w.isKey) keyWindowName = ScriptValue(w.name);
  }
  set("mainWindowName", std::move(mainWindowName));
  set("keyWindowName", std::move(keyWindowName));
  set("allWebViewWindowRecord", ScriptValue(std::move(windows)));
  set("allWebViewWindowNameList", ScriptValue(std::move(names)));
  set("menuBarItemVisible", ScriptValue::integer(facts.statusItemVisible ? 1 : 0));
  ownFacts_ = std::move(facts);
  // The bundle and machine values are written once, on the first refresh, and "scriptPath" marks
  // them as done. That refresh returns true because it adds keys.
  if (findKey(r, "scriptPath")) return changed;
  r["scriptPath"] = ScriptValue(bundle_.mainScriptPath());
  r["resourcesFolderPath"] = ScriptValue(bundle_.resourcesPath() + "/");
  r["scriptsFolderPath"] = ScriptValue(bundle_.scriptsFolderPath());
  ScriptList schemes;
  for (const auto& s : bundle_.urlSchemes) schemes.emplace_back(s);
  r["URLSchemeList"] = ScriptValue(std::move(schemes));
  // hardware_concurrency may return 0 when the count is unknown; scripts then get 1.
  r["processorCount"] = ScriptValue::integer(std::max(1u, std::thread::hardware_concurrency()));
  // sysconf returns -1 for a value it cannot tell, and the size becomes 0. The page count is
  // widened before multiplying: 4194304 pages of 4096 bytes make 17179869184, too large for 32
  // bits.
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
  r["physicalMemory"] = ScriptValue::integer(pages > 0 && pageSize > 0 ? int64_t(pages) * pageSize : 0,
                                             IntegerWidth::Bits64);
  return true;
}

// Refreshes the platform list, the script list and the descriptor together, since screenOnCursor
// and the records read different ones of them.
void AppRecords::didChangeScreenParameters() {
  screens_ = screenSource_.screens();
  allScreenDicArray_.clear();
  for (const auto& s : screens_) allScreenDicArray_.emplace_back(rectRecord(s.frame, s.visibleFrame));
  screenListDescriptor_ = valueToDescriptor(ScriptValue(allScreenDicArray_)).value_or(Descriptor::list({}));
}

ScriptList AppRecords::getModsArray() {
  ScriptList mods;
  for (std::string_view name : heldModifierNames(inputNow())) mods.emplace_back(std::string(name));
  return mods;
}

std::vector<std::string_view> AppRecords::heldModifierNames(const platform::InputSnapshot& now) {
  using platform::HeldInputName;
  std::vector<std::string_view> held;
  for (const auto& m : platform::kModifierKeys)
    if (now.modifierFlags & m.flag) held.push_back(m.name);
  size_t key = 0;  // the keys' bits follow the table's order, as inputNow asks for them
  for (const auto& k : platform::kHeldKeysAndButtons) {
    const bool isHeld = k.kind == HeldInputName::Key ? ((now.keys >> key++) & 1) != 0
                                                     : k.value < 32 && ((now.buttons >> k.value) & 1) != 0;
    if (isHeld) held.push_back(k.name);
  }
  return held;
}

platform::InputSnapshot AppRecords::inputNow() {
  static const std::vector<int> keyCodes = [] {
    std::vector<int> codes;
    for (const auto& k : platform::kHeldKeysAndButtons)
      if (k.kind == platform::HeldInputName::Key) codes.push_back(k.value);
    return codes;
  }();
  return input_.snapshot(keyCodes);
}

// Searches the cached screens in their listed order, so where frames overlap the first one wins. A
// pointer outside them all gives nothing.
std::optional<platform::ScreenInfo> AppRecords::screenOnCursor() {
  const platform::Point p = input_.pointer();
  for (const auto& s : screens_)
    if (contains(s.frame, p)) return s;
  return std::nullopt;
}

// Bundle identifiers take precedence: names are compared only when no identifier matches, so the
// two kinds of match do not mix in one result.
std::vector<platform::RunningApplication> AppRecords::runningApplicationsWithNameOrBundleIdentifier(
    std::string_view text) {
  std::vector<platform::RunningApplication> found;
  for (auto& app : workspace_.runningApplications())
    if (app.bundleIdentifier && *app.bundleIdentifier == text) found.push_back(app);
  return found.empty() ? runningApplicationsWithName(text) : found;
}

std::vector<platform::RunningApplication> AppRecords::runningApplicationsWithName(std::string_view text) {
  std::vector<platform::RunningApplication> found;
  for (auto& app : workspace_.runningApplications()) {
    const bool byName = app.localizedName && *app.localizedName == text;
    // For /Applications/Foo.app the text must be Foo; the comparison is exact and case-sensitive.
    // An application matching both ways is still added once.
    const bool byFile = app.bundlePath && std::filesystem::path(*app.bundlePath).stem().string() == text;
    if (byName || byFile) found.push_back(app);
  }
  return found;
}

}  // namespace quillet
