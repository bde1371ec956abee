#pragma once
// The records that describe running applications, the applet itself and the screens, appended
// to every handler call; and the look-ups of running applications by name.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/AppletBundle.h"
#include "core/Descriptor.h"
#include "library/ScriptValue.h"
#include "platform/InputState.h"
#include "platform/Screens.h"
#include "platform/Workspace.h"

namespace quillet {

// A web-view window as the applet's own record lists it.
struct WindowFacts {
  std::string name;
  platform::Rect frame;  // top-left-origin global coordinates
  bool visible = false;
  bool isMain = false;
  bool isKey = false;
  friend bool operator==(const WindowFacts&, const WindowFacts&) = default;
};

class AppRecords {
public:
  AppRecords(platform::Workspace& workspace, platform::Screens& screens, platform::InputState& input,
             const AppletBundle& bundle);
  ~AppRecords();
  AppRecords(const AppRecords&) = delete;
  AppRecords& operator=(const AppRecords&) = delete;

  // Features that own windows and the status item report them here.
  std::function<std::vector<WindowFacts>()> windowSource;
  std::function<bool()> statusItemVisible;

  ScriptRecord runAppDicWithNSRunningApplication(const platform::RunningApplication* application);
  // The same record in the engine's form, built directly: this is what every handler call gets.
  Descriptor runAppDescriptor(const platform::RunningApplication* application);
  // The first running application whose active flag is set.
  std::optional<platform::RunningApplication> activeApplication();

  // Refreshes the parts of the applet's own record that change while it runs; true when one did.
  bool setValueTocurrentAppInfoDic();
  const ScriptRecord& currentAppInfoDic() const { return currentAppInfoDic_; }
  // The applet's own record, refreshed, in the engine's form; converted again only after a change,
  // into a new object: one object is always one value.
  const std::shared_ptr<const Descriptor>& currentAppInfoDescriptor();

  void didChangeScreenParameters();
  const ScriptList& allScreenDicArray() const { return allScreenDicArray_; }
  const std::vector<platform::ScreenInfo>& screens() const { return screens_; }
  ScriptList getModsArray();
  // The names of the modifier keys and mouse buttons held at the snapshot.
  static std::vector<std::string_view> heldModifierNames(const platform::InputSnapshot& now);
  // The pointer and what is held now, with the keys that name modifiers.
  platform::InputSnapshot inputNow();

  // The first screen whose frame holds the pointer.
  std::optional<platform::ScreenInfo> screenOnCursor();

  std::vector<platform::RunningApplication> runningApplicationsWithNameOrBundleIdentifier(std::string_view text);
  std::vector<platform::RunningApplication> runningApplicationsWithName(std::string_view text);

private:
  platform::Workspace& workspace_;
  platform::Screens& screenSource_;
  platform::InputState& input_;
  const AppletBundle& bundle_;
  std::vector<platform::ScreenInfo> screens_;
  ScriptList allScreenDicArray_;
  Descriptor screenListDescriptor_;
  ScriptRecord currentAppInfoDic_;
  std::shared_ptr<const Descriptor> currentAppInfoDescriptor_;
  // What the changing parts of the applet's own record were last built from.
  struct OwnFacts {
    std::vector<WindowFacts> windows;
    bool statusItemVisible = false;
    friend bool operator==(const OwnFacts&, const OwnFacts&) = default;
  };
  std::optional<OwnFacts> ownFacts_;
};

}  // namespace quillet
