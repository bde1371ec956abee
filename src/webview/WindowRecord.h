#pragma once
// The window record a script returns under "webviewwindow": read once into a typed form, each
// key by its own reading rule, absent keys left unset.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "library/ScriptValue.h"
#include "platform/WebViews.h"

namespace quillet {

// Where a window's left or top edge goes.
struct EdgeAtMouse {};          // "cursor"/"mouse": centred on the mouse (x), top edge at the mouse (y)
struct LeftEdgeAtMouse {};      // "cursor left"/"mouse left": the left edge at the mouse (x only)
struct UnknownEdge {};          // any other text, or a value that is no number
using EdgePlacement = std::variant<int32_t, EdgeAtMouse, LeftEdgeAtMouse, UnknownEdge>;

// The frame keys of one record: "initial…" ones or the plain ones.
struct FrameKeys {
  std::optional<EdgePlacement> x, y;
  std::optional<int32_t> width, height;
};

// A named level plus "levelplus", or a level given as a number.
struct NamedLevel {
  int level;
};
struct NumericLevel {
  int level;
};
using LevelSetting = std::variant<NamedLevel, NumericLevel>;

struct WindowRecord {
  std::string name;
  bool deleteWindow = false;
  std::optional<uint64_t> styleMask;
  std::optional<LevelSetting> level;  // unset also for a level text that names no level
  std::optional<bool> hasShadow;
  std::optional<float> alpha;
  std::vector<std::pair<platform::WebPreference, bool>> preferences;
  std::optional<bool> ignoresMouseEvents, hidesOnDeactivate, canHide, opaque, drawsBackground, shouldCloseWithWindow,
      allowsScrolling;
  std::optional<std::string> frameUsingName, frameAutosaveName;
  FrameKeys initialFrame, frame;
  std::optional<std::string> title, representedFilename, representedURL;
  std::optional<std::string> url, html, baseURL;
  std::optional<std::string> onLoadJavaScript;
  std::optional<double> onLoadJavaScriptDelay;
  std::optional<std::string> javaScriptHandler, javaScript;
  std::optional<bool> acceptsFirstMouse, visible, activate;
};

// Nothing when the record has no "name" or an empty one. Keys are compared in any letter case.
std::optional<WindowRecord> readWindowRecord(const ScriptRecord& record);

// The style mask of a list of style names (any letter case); unknown names add nothing, and an
// empty list is the default style.
uint64_t styleMaskWithArray(const ScriptList& names);

}  // namespace quillet
