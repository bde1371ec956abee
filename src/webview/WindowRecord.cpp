/*
 * Turns a script's record of loosely typed values into a WindowRecord. readWindowRecord first
 * makes a copy with lowercase keys, wraps it in a Reader, and gives up at once when there is no
 * usable name. The remaining keys are then read independently, so a value that can't be read
 * leaves its own field unset and does not reject the record. Style names, level names and web
 * preferences go through the constant tables, whose entries are all lowercase because the text is
 * lowercased before it is compared.
 */
#include "webview/WindowRecord.h"

#include <string_view>

#include "library/Text.h"
#include "library/TextualForm.h"

namespace quillet {
namespace {

namespace Level = platform::WindowLevel;
namespace Style = platform::WindowStyle;

struct StyleName {
  std::string_view name;
  uint64_t bits;
};
// "borderless" contributes no bits, so ["borderless"] gives 0 and ["borderless", "titled"] gives
// the same mask as ["titled"].
constexpr StyleName kStyleNames[] = {
    {"borderless", 0},           {"titled", Style::kTitled}, {"closable", Style::kClosable},
    {"resizable", Style::kResizable}, {"utility", Style::kUtility}, {"hud", Style::kHud},
    {"default", Style::kDefault},
};

// Matched by prefix, in this order: "desktopicon" before "desktop".
struct LevelName {
  std::string_view prefix;
  int level;
};
constexpr LevelName kLevelNames[] = {
    {"status", Level::kStatus}, {"floating", Level::kFloating}, {"normal", Level::kNormal},
    {"desktopicon", Level::kDesktopIcon}, {"desktop", Level::kDesktop},
};

struct PreferenceKey {
  std::string_view key;
  platform::WebPreference preference;
};
constexpr PreferenceKey kPreferenceKeys[] = {
    {"loadsimagesautomatically", platform::WebPreference::LoadsImagesAutomatically},
    {"pluginsenabled", platform::WebPreference::PluginsEnabled},
    {"javaenabled", platform::WebPreference::JavaEnabled},
    {"allowsanimatedimages", platform::WebPreference::AllowsAnimatedImages},
    {"allowsanimatedimagelooping", platform::WebPreference::AllowsAnimatedImageLooping},
};

// Keeps only a reference, so the record must outlive the Reader. Keys are asked for in lowercase,
// which is why the record's keys are lowercased beforehand.
class Reader {
public:
  explicit Reader(const ScriptRecord& record) : record_(record) {}
  const ScriptValue* value(std::string_view key) const { return findKey(record_, key); }
  std::optional<bool> flag(std::string_view key) const {
    const ScriptValue* v = value(key);
    return v ? readIntegerFlag(*v) : std::nullopt;
  }
  std::optional<int32_t> integer(std::string_view key) const {
    const ScriptValue* v = value(key);
    return v ? readInteger(*v) : std::nullopt;
  }
  std::optional<std::string> text(std::string_view key) const { return textualFormOf(record_, key); }
  // Text must match a whole word here and is not tried as a number: the text "100" gives
  // UnknownEdge, while the number 100 gives a distance. placeWindow answers UnknownEdge with its
  // fallback, the same position an absent key leaves.
  std::optional<EdgePlacement> edge(std::string_view key) const {
    const ScriptValue* v = value(key);
    if (!v) return std::nullopt;
    if (v->isText()) {
      const std::string word = lowercased(v->text());
      if (word == "cursor left" || word == "mouse left") return LeftEdgeAtMouse{};
      if (word == "cursor" || word == "mouse") return EdgeAtMouse{};
      return UnknownEdge{};
    }
    if (auto n = readInteger(*v)) return *n;
    return UnknownEdge{};
  }
  FrameKeys frame(std::string_view prefix) const {
    const std::string p(prefix);
    // The order follows the declaration order of FrameKeys. The prefix "initial" reads "initialx"
    // and so on; an empty prefix reads the plain "x".
    return {edge(p + "x"), edge(p + "y"), integer(p + "width"), integer(p + "height")};
  }

private:
  const ScriptRecord& record_;
};

// levelPlus counts only for a named level; a numeric level is taken as it is. Since names match by
// prefix, "Floating window" with a levelPlus of 2 gives kFloating + 2.
std::optional<LevelSetting> readLevel(const ScriptValue& level, int levelPlus) {
  if (!level.isText()) {
    if (auto n = readInteger(level)) return NumericLevel{*n};
    return std::nullopt;
  }
  const std::string text = lowercased(level.text());
  for (const auto& [prefix, value] : kLevelNames)
    if (std::string_view(text).starts_with(prefix)) return NamedLevel{int(int64_t(value) + levelPlus)};
  return std::nullopt;
}

}  // namespace

uint64_t styleMaskWithArray(const ScriptList& names) {
  // Only a list with no items gets the default. A list whose names are all unknown gives 0.
  if (names.empty()) return Style::kDefault;
  uint64_t mask = 0;
  for (const auto& item : names) {
    const auto text = textualForm(item);
    if (!text) continue;
    const std::string name = lowercased(*text);
    for (const auto& known : kStyleNames)
      if (known.name == name) mask |= known.bits;
  }
  return mask;
}

std::optional<WindowRecord> readWindowRecord(const ScriptRecord& original) {
  const ScriptRecord record = lowercaseKeyDictionary(original);
  const Reader r(record);
  WindowRecord w;
  if (auto name = r.text("name"); name && !name->empty())
    w.name = *name;
  else
    return std::nullopt;
  w.deleteWindow = r.flag("delete").value_or(false);
  // A value that is no list leaves the mask unset, whereas an empty list sets it to the default
  // style.
  if (const ScriptValue* styles = r.value("stylelist"); styles && styles->isList())
    w.styleMask = styleMaskWithArray(styles->list());
  if (const ScriptValue* level = r.value("level")) w.level = readLevel(*level, r.integer("levelplus").value_or(0));
  // The presence of "hasshadow" decides, not its value: if it is there but can't be read as a
  // flag, "shadow" is still ignored. "alpha" takes precedence over "alphavalue" in the same way.
  w.hasShadow = r.value("hasshadow") ? r.flag("hasshadow") : r.flag("shadow");
  const ScriptValue* alpha = r.value("alpha") ? r.value("alpha") : r.value("alphavalue");
  if (alpha)
    if (auto a = readReal(*alpha)) w.alpha = float(*a);
  // Only preferences with a readable flag are added, in table order, so an explicit false stays
  // distinct from an absent key.
  for (const auto& [key, preference] : kPreferenceKeys)
    if (auto on = r.flag(key)) w.preferences.emplace_back(preference, *on);
  w.ignoresMouseEvents = r.flag("ignoresmouseevents");
  w.hidesOnDeactivate = r.flag("hidesondeactivate");
  w.canHide = r.flag("canhide");
  w.opaque = r.flag("opaque");
  w.drawsBackground = r.flag("drawsbackground");
  w.shouldCloseWithWindow = r.flag("shouldclosewithwindow");
  w.allowsScrolling = r.flag("allowsscrolling");
  w.frameUsingName = r.text("frameusingname");
  w.frameAutosaveName = r.text("frameautosavename");
  w.initialFrame = r.frame("initial");
  w.frame = r.frame("");
  w.title = r.text("title");
  w.representedFilename = r.text("representedfilename");
  w.representedURL = r.text("representedurl");
  w.url = r.text("url");
  w.html = r.text("html");
  w.baseURL = r.text("baseurl");
  w.onLoadJavaScript = r.text("onloadjavascript");
  if (const ScriptValue* delay = r.value("onloadjavascriptdelay")) w.onLoadJavaScriptDelay = readReal(*delay);
  w.javaScriptHandler = r.text("javascripthandler");
  w.javaScript = r.text("javascript");
  w.acceptsFirstMouse = r.flag("acceptsfirstmouse");
  w.visible = r.flag("visible");
  w.activate = r.flag("activate");
  return w;
}

}  // namespace quillet
