#pragma once
// Banners the script posts: offered to the desktop's notification server (and to a Growl
// listener, in the order the settings ask for), and the click actions performed when the user
// clicks one, a call back into the script among them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "banners/GntpClient.h"
#include "core/HandlerCallService.h"
#include "library/ScriptValue.h"
#include "library/loop/MainLoop.h"
#include "platform/Banners.h"
#include "platform/Launcher.h"

namespace quillet {

class AppRecords;

class Notifications {
public:
  // banners and launcher may be absent: banners are then declined, clicks do nothing outside.
  // applicationName: the name Growl knows the applet by.
  Notifications(HandlerCallService& calls, AppRecords& appRecords, platform::BannerCenter* banners,
                platform::Launcher* launcher, std::string applicationName);
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  void postNotification(const ScriptRecord& record);

  // Banners are offered to Growl first: "notificationpriority" "Growl", kept for the rest of the run.
  bool isPostFirstGrowl = false;

  // The click actions of a banner's record (as the script sent it), in their fixed order.
  void performClickActions(const ScriptRecord& record);

private:
  struct Posting;
  // declined runs (possibly later) when the path does not take the banner.
  void postUserNotification(std::shared_ptr<const Posting> posting, std::function<void()> declined);
  void postGrowlNotification(std::shared_ptr<const Posting> posting, std::function<void()> declined);

  HandlerCallService& calls_;
  AppRecords& appRecords_;
  platform::BannerCenter* banners_;
  platform::Launcher* launcher_;
  GntpClient growl_;
  // The names registered with Growl: those of the first Growl banner of the run.
  std::optional<std::vector<std::string>> growlNotifiNameArray_;
  // Banners waiting for their delivery time, by a number of their own.
  std::map<uint64_t, std::unique_ptr<Timer>> waiting_;
  uint64_t nextWaiting_ = 1;
  // Clicks on banners still shown after this is gone reach nothing.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

// The banner a record describes, read from its lower-cased copy.
platform::Banner bannerFromRecord(const ScriptRecord& lowercased);
// The same for Growl: the description whole, or the subtitle and the informative text joined.
GntpNotification growlNotificationFromRecord(const ScriptRecord& lowercased);

inline constexpr const char* kDefaultGrowlNotificationName = "Message";

}  // namespace quillet
