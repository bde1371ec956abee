/*
 * Turns a script's record into a Growl notification or a desktop banner, and on a click carries
 * out the actions the record names. One route is tried first and the other is handed to it as its
 * declined function, so the second runs only when the first turns the posting down; if that one
 * declines too, nothing more happens. Settings are looked up in a copy with lower-cased keys,
 * while the record as sent is kept for the script's click handler.
 */
#include "banners/Notifications.h"

#include <filesystem>

#include "core/AppRecords.h"
#include "library/ApplicationIconPath.h"
#include "library/GlibPtr.h"
#include "library/TextualForm.h"
#include "library/XdgData.h"

namespace quillet {

namespace {

constexpr double kDefaultDeliveryDelay = 0.1;

// Empty when the key is absent or its value has no textual form, so each caller picks its own
// fallback. Keys are written in lower case to match the converted records.
std::optional<std::string> textOf(const ScriptRecord& record, std::string_view key) {
  const ScriptValue* v = findKey(record, key);
  if (!v) return std::nullopt;
  return textualForm(*v);
}

// A path that cannot become a URI, such as a relative one, gives an empty string, which the icon
// choice treats as no picture.
std::string fileURL(const std::string& path) {
  GlibPtr<gchar> uri{g_filename_to_uri(path.c_str(), nullptr, nullptr)};
  return uri ? uri.get() : "";
}

}  // namespace

// Shared by the callbacks of both routes, which may run long after the command has returned.
struct Notifications::Posting {
  ScriptRecord sent;
  ScriptRecord lowercased;
};

Notifications::Notifications(HandlerCallService& calls, AppRecords& appRecords, platform::BannerCenter* banners,
                             platform::Launcher* launcher, std::string applicationName)
    : calls_(calls),
      appRecords_(appRecords),
      banners_(banners),
      launcher_(launcher),
      growl_(std::move(applicationName)) {}

GntpNotification growlNotificationFromRecord(const ScriptRecord& r) {
  GntpNotification n;
  n.name = textOf(r, "notificationname").value_or(kDefaultGrowlNotificationName);
  n.title = textOf(r, "title").value_or("");
  if (auto description = textOf(r, "description")) {
    n.text = *description;
  } else {
    // Without a description, subtitle "A" and informative text "B" become "A\nB"; when one is
    // absent the other stands alone, with no stray line break.
    n.text = textOf(r, "subtitle").value_or("");
    if (auto informative = textOf(r, "informativetext")) {
      if (!n.text.empty()) n.text += "\n";
      n.text += *informative;
    }
  }
  n.coalescingId = textOf(r, "identifier").value_or("");
  // The listener reads the picture itself, so both candidates go as URLs: the named application's
  // icon file, and the image given as a URL or as the path of an existing file.
  std::string iconURL, imageURL;
  if (auto icon = textOf(r, "icon"); icon && !icon->empty())
    if (auto path = applicationIconPath(*icon)) iconURL = fileURL(*path);
  if (auto image = textOf(r, "image"); image && !image->empty()) {
    const std::string path = expandHomePrefix(*image);
    // With an error code passed, a path that cannot be examined counts as no image instead of
    // throwing.
    std::error_code ec;
    if (image->find("://") != std::string::npos) imageURL = *image;
    else if (std::filesystem::is_regular_file(path, ec)) imageURL = fileURL(path);
  }
  const auto priority = textOf(r, "imagepriority");
  // Only an absent priority or exactly "Image" puts the image first. Either choice falls back to
  // the other picture: with priority "Icon" and no icon found, the image is still used.
  const bool imageFirst = !priority || *priority == "Image";
  n.iconURL = imageFirst ? (imageURL.empty() ? iconURL : imageURL) : (iconURL.empty() ? imageURL : iconURL);
  if (const ScriptValue* sticky = findKey(r, "sticky")) n.sticky = readIntegerFlag(*sticky).value_or(false);
  return n;
}

platform::Banner bannerFromRecord(const ScriptRecord& r) {
  platform::Banner banner;
  banner.title = textOf(r, "title").value_or("");
  banner.subtitle = textOf(r, "subtitle").value_or("");
  // The preference is the reverse of the Growl text: informativetext wins over description here,
  // and the subtitle keeps a field of its own.
  auto body = textOf(r, "informativetext");
  if (!body) body = textOf(r, "description");
  banner.informativeText = body.value_or("");
  banner.actionButtonTitle = textOf(r, "actionbuttontitle");
  banner.otherButtonTitle = textOf(r, "otherbuttontitle");
  // An absent key leaves the banner's default sound; a key with a missing or empty value asks for
  // silence.
  if (const ScriptValue* sound = findKey(r, "soundname")) {
    const auto name = textualForm(*sound);
    if (sound->isMissing() || !name || name->empty()) {
      banner.sound = platform::Banner::Sound::Silent;
    } else {
      banner.sound = platform::Banner::Sound::Named;
      banner.soundName = *name;
    }
  }
  return banner;
}

void Notifications::postNotification(const ScriptRecord& record) {
  auto posting = std::make_shared<const Posting>(Posting{record, lowercaseKeyDictionary(record)});
  // The second route gets an empty declined function, so a posting both routes refuse cannot
  // bounce between them.
  if (isPostFirstGrowl)
    postGrowlNotification(posting, [this, posting] { postUserNotification(posting, [] {}); });
  else
    postUserNotification(posting, [this, posting] { postGrowlNotification(posting, [] {}); });
}

void Notifications::postGrowlNotification(std::shared_ptr<const Posting> posting, std::function<void()> declined) {
  const auto type = findKey(posting->lowercased, "postnotificationtype");
  // An absent type allows both routes. "UserNotification" declines here at once, which passes the
  // posting to the banner route when Growl is tried first.
  if (type && !(type->isText() && type->text() == "Growl")) return declined();
  // The name list is taken from the first posting to get this far and kept; lists in later records
  // are ignored. An empty list gets the default name, so the registration names at least one.
  if (!growlNotifiNameArray_) {
    std::vector<std::string> names;
    if (const ScriptValue* list = findKey(posting->lowercased, "notificationnamelist"); list && list->isList())
      for (const auto& name : list->list())
        if (auto text = textualForm(name)) names.push_back(*text);
    if (names.empty()) names.push_back(kDefaultGrowlNotificationName);
    growlNotifiNameArray_ = std::move(names);
  }
  growl_.notify(*growlNotifiNameArray_, growlNotificationFromRecord(posting->lowercased), std::move(declined),
                [this, alive = std::weak_ptr<int>(lifetime_), posting] {
                  if (!alive.expired()) performClickActions(posting->sent);
                });
}

void Notifications::postUserNotification(std::shared_ptr<const Posting> posting, std::function<void()> declined) {
  const auto type = findKey(posting->lowercased, "postnotificationtype");
  if (!banners_ || (type && !(type->isText() && type->text() == "UserNotification"))) return declined();
  // Applies only when the record has no delay key; a delay that cannot be read as seconds becomes
  // 0.
  double delay = kDefaultDeliveryDelay;
  if (const ScriptValue* after = findKey(posting->lowercased, "deliveryaftersec"))
    delay = readSeconds(*after).value_or(0);
  // Each waiting banner has its own number, so a new posting does not replace one still waiting.
  const uint64_t number = nextWaiting_++;
  auto& timer = waiting_[number];
  timer = std::make_unique<Timer>();
  timer->start(delay, false, [this, number, posting, declined = std::move(declined)]() mutable {
    banners_->deliver(bannerFromRecord(posting->lowercased), std::move(declined),
                      [this, alive = std::weak_ptr<int>(lifetime_), posting](platform::BannerActivation activation) {
                        if (alive.expired() || activation == platform::BannerActivation::Other) return;
                        performClickActions(posting->sent);
                      });
    waiting_.erase(number);  // the timer itself: nothing of it is used after this
  });
}

void Notifications::performClickActions(const ScriptRecord& record) {
  // Converted again because the record arrives as sent, and the handler below must receive it with
  // its original keys.
  const ScriptRecord r = lowercaseKeyDictionary(record);
  if (launcher_) {
    if (auto url = textOf(r, "openurl")) launcher_->openURL(*url);
    if (auto path = textOf(r, "selectfile")) launcher_->selectFile(*path);
    if (auto path = textOf(r, "openfile")) launcher_->openFile(*path);
    if (auto name = textOf(r, "activateapp")) {
      // Only the first match is activated, and nothing happens when none is running; starting an
      // application is left to launchapp.
      const auto running = appRecords_.runningApplicationsWithNameOrBundleIdentifier(*name);
      if (!running.empty()) launcher_->activateApplication(running.front().processIdentifier);
    }
    if (auto name = textOf(r, "launchapp")) launcher_->launchApplication(*name);
    if (auto query = textOf(r, "spotlight")) launcher_->showSearchResults(*query);
  }
  // The actions are not exclusive, and this one runs even without a launcher. A handler value of
  // "Clicked" calls doNotificationClicked.
  if (auto handler = textOf(r, "handler")) calls_.callScriptHandler("doNotification" + *handler, {ScriptValue(record)});
}

}  // namespace quillet
