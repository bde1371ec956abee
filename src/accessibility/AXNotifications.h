#pragma once
// Accessibility notifications for the script ("axnotificationlist"): per application (or for
// every application, "*"), the notifications to watch and the elements to watch them on. A
// notification calls "do" + its name with the app-info record of the application it came from;
// meanwhile its element is the notification element of the UI element layer.
//
// Applications are known by a key: the name or bundle identifier the settings wrote, or for
// applications that "*" covers, the file name of their bundle without its extension. Each key
// keeps its application's root element and the (notification, element) pairs registered, each
// pair once. Registrations only accumulate: a later list does not withdraw them; an element's are
// forgotten when it is destroyed, a key's when its application launches again.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "library/ScriptValue.h"
#include "library/loop/MainLoop.h"
#include "platform/Accessibility.h"
#include "platform/Workspace.h"

namespace quillet {

class AppRecords;
class HandlerCallService;
class UIElementLayer;

class AXNotifications {
public:
  // Without a bus nothing is ever watched.
  AXNotifications(platform::AccessibilityBus* bus, platform::Workspace& workspace, AppRecords& appRecords,
                  UIElementLayer& layer, HandlerCallService& calls);
  ~AXNotifications();
  AXNotifications(const AXNotifications&) = delete;
  AXNotifications& operator=(const AXNotifications&) = delete;

  // The settings value: replaces the settings and sets up every application they name.
  void setAXNotificationList(const ScriptValue& value);
  // An application launched: the key of its bundle's file name is set up again under "*" and
  // under its own settings.
  void didLaunchApplication(const platform::RunningApplication& application);

  struct Watched {
    int64_t processIdentifier;
    platform::AccessibleRef root;
    std::vector<std::pair<std::string, platform::AccessibleRef>> registrations;
  };
  const std::map<std::string, ScriptList>& settings() const { return settings_; }
  const std::map<std::string, Watched>& watched() const { return watched_; }
  std::string identity(const platform::AccessibleRef& element) const;

private:
  void setupAllRunningApplications();
  void setup(const std::string& key, const std::vector<platform::RunningApplication>& matches);
  void addNotificationToElement(const std::string& name, const platform::AccessibleRef& element, const std::string& key);
  void applyCreatedWindowPaths(const std::string& key, const platform::AccessibleRef& window);
  // Tells the bus which events of which processes to deliver.
  void listen();
  void onEvent(const platform::AccessibleEvent& event);
  void deliver(const std::string& name, const platform::AccessibleRef& about, const ScriptValue& application);

  platform::AccessibilityBus* bus_;
  platform::Workspace& workspace_;
  AppRecords& appRecords_;
  UIElementLayer& layer_;
  HandlerCallService& calls_;
  std::map<std::string, ScriptList> settings_;
  std::map<std::string, Watched> watched_;
  // A text change arrives as a deletion and an insertion, which a busy loop may read in different
  // turns: value changes of an element are one notification once they have settled for a moment,
  // and its handler reads the text as the last of them left it.
  struct SettlingChange {
    std::string identity;
    platform::AccessibleRef about;
    ScriptValue application;
    double first;  // monotonic seconds of the first change of the run
  };
  void deliverSettledChanges();
  std::vector<SettlingChange> settlingChanges_;
  Timer valueChangesSettle_;
};

// The key of an application that "*" covers: its bundle's file name without the extension;
// empty for an application without a bundle path.
std::string applicationKey(const platform::RunningApplication& application);

}  // namespace quillet
