#include "accessibility/AXNotifications.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "accessibility/ElementAttributes.h"
#include "accessibility/UIElementLayer.h"
#include "core/AppRecords.h"
#include "core/Command.h"
#include "core/HandlerCallService.h"

namespace quillet {
namespace {

using platform::AccessibleRef;

// First step of a "targetlist" path that stands for a window just created; applyCreatedWindowPaths
// acts on paths that begin with it.
constexpr std::string_view kCreatedWindow = "CreatedWindow";

// A record without an "enable" key counts as enabled.
bool disabled(const ScriptRecord& record) {
  const ScriptValue* enable = findKey(record, "enable");
  return enable && readInteger(*enable) == 0;
}

std::string textOf(const ScriptValue& value) { return args::text(ScriptList{value}, 0); }

std::vector<std::string> pathOf(const ScriptList& list) {
  std::vector<std::string> path;
  for (size_t i = 0; i < list.size(); ++i) path.push_back(args::text(list, i));
  return path;
}

// The handler's name: characters other than letters, digits and "_" become "_".
std::string handlerName(std::string_view notification) {
  // "AXValueChanged" gives "doAXValueChanged", and "a-b.c" gives "doa_b_c". The cast to unsigned
  // char is needed because std::isalnum is undefined for negative char values.
  std::string name = "do";
  for (char c : notification) name += (std::isalnum(static_cast<unsigned char>(c)) || c == '_') ? c : '_';
  return name;
}

bool ofType(std::string_view eventType, std::string_view rowType) {
  // The colon test keeps a match on whole parts of the type: "object:text-changed:insert" is of
  // type "object:text-changed", while "object:text-changedx" is not. The index is in range, since
  // an event type that starts with the row's type without equalling it is longer.
  return eventType == rowType || (eventType.starts_with(rowType) && eventType[rowType.size()] == ':');
}

}  // namespace

std::string applicationKey(const platform::RunningApplication& application) {
  if (!application.bundlePath || application.bundlePath->empty()) return {};
  // stem drops the last extension only: "/Apps/Note.Pad.app" gives "Note.Pad".
  return std::filesystem::path(*application.bundlePath).stem().string();
}

AXNotifications::AXNotifications(platform::AccessibilityBus* bus, platform::Workspace& workspace,
                                 AppRecords& appRecords, UIElementLayer& layer, HandlerCallService& calls)
    : bus_(bus), workspace_(workspace), appRecords_(appRecords), layer_(layer), calls_(calls) {
  // The callback captures this, so the object must stay where it is, and the destructor has to
  // take the callback back. The bus must outlive this object.
  if (bus_) bus_->onEvent = [this](const platform::AccessibleEvent& event) { onEvent(event); };
}

AXNotifications::~AXNotifications() {
  if (!bus_) return;
  bus_->onEvent = nullptr;
  bus_->listen({}, {});
}

// Without a bus or an element the identity is empty. Two null elements would therefore compare
// equal, which is why addNotificationToElement turns null away before comparing.
std::string AXNotifications::identity(const AccessibleRef& element) const {
  return bus_ && element ? bus_->identity(*element) : std::string();
}

void AXNotifications::setAXNotificationList(const ScriptValue& value) {
  settings_.clear();
  if (value.isList())
    for (const auto& item : value.list()) {
      const ScriptRecord* given = recordOf(item);
      if (!given) continue;
      const ScriptRecord entry = lowercaseKeyDictionary(*given);
      const ScriptValue* name = findKey(entry, "appname");
      const ScriptValue* list = findKey(entry, "notificationlist");
      if (!name || !list || disabled(entry)) continue;
      // A later entry for the same application replaces an earlier one. A "notificationlist" that
      // is not a list still leaves the application in the settings with an empty list, so it is
      // set up and gets what the "*" list asks for.
      settings_[textOf(*name)] = list->isList() ? list->list() : ScriptList{};
    }
  // Entries already in watched_ stay; listen comes second because it reads the registrations that
  // this step adds.
  setupAllRunningApplications();
  listen();
}

void AXNotifications::setupAllRunningApplications() {
  if (settings_.contains("*"))
    for (const auto& application : workspace_.runningApplications())
      // The application itself: its key names it for the book-keeping only.
      if (const std::string key = applicationKey(application); !key.empty()) setup(key, {application});
  for (const auto& [key, list] : settings_)
    if (key != "*") setup(key, appRecords_.runningApplicationsWithNameOrBundleIdentifier(key));
}

void AXNotifications::setup(const std::string& key, const std::vector<platform::RunningApplication>& matches) {
  if (!bus_) return;
  for (const auto& application : matches) {
    // An existing entry keeps its process and root, so a repeated setup for the same key just adds
    // registrations. A relaunched application needs its entry erased first, as
    // didLaunchApplication does.
    auto found = watched_.find(key);
    if (found == watched_.end()) {
      AccessibleRef root = bus_->application(application.processIdentifier);
      // An application that shows nothing on the bus cannot be watched.
      if (!root) return;
      found = watched_.emplace(key, Watched{application.processIdentifier, std::move(root), {}}).first;
    }
    const int64_t pid = application.processIdentifier;
    // honourEnable decides whether an entry's "enable" of 0 leaves it out: it does in the
    // application's own list and is ignored in the "*" list.
    const auto registerList = [&](const ScriptList& entries, bool honourEnable) {
      for (const auto& item : entries) {
        const ScriptRecord* given = recordOf(item);
        if (!given) continue;
        const ScriptRecord entry = lowercaseKeyDictionary(*given);
        const ScriptValue* name = findKey(entry, "name");
        if (!name || (honourEnable && disabled(entry))) continue;
        const std::string notification = textOf(*name);
        if (const ScriptValue* target = findKey(entry, "target")) {
          const std::string t = textOf(*target);
          // Registering on the root covers the whole application, because onEvent lets a root
          // registration match any element of that process. Other "target" texts register nothing
          // here.
          if (t == "*" || t == "AXApplication") addNotificationToElement(notification, watched_.at(key).root, key);
        }
        if (const ScriptValue* path = findKey(entry, "targetlist"); path && path->isList() && !path->list().empty())
          for (const auto& result : layer_.getElementFromApp(ScriptValue::fittingInteger(pid), pathOf(path->list()), nullptr))
            if (const auto* element = result.element()) addNotificationToElement(notification, *element, key);
      }
    };
    // Both lists apply to one key. Where they ask for the same notification on the same element,
    // addNotificationToElement keeps a single pair.
    if (auto own = settings_.find(key); own != settings_.end()) registerList(own->second, true);
    if (auto all = settings_.find("*"); all != settings_.end()) registerList(all->second, false);
  }
}

void AXNotifications::addNotificationToElement(const std::string& name, const AccessibleRef& element,
                                               const std::string& key) {
  auto found = watched_.find(key);
  if (found == watched_.end() || !element) return;
  auto& registrations = found->second.registrations;
  const std::string id = identity(element);
  // Two references can stand for one object on the bus, so the pair is compared by identity.
  // Without this check every new settings value would add the same pairs again.
  if (std::ranges::any_of(registrations, [&](const auto& r) { return r.first == name && identity(r.second) == id; }))
    return;
  registrations.emplace_back(name, element);
}

void AXNotifications::didLaunchApplication(const platform::RunningApplication& application) {
  const std::string key = applicationKey(application);
  if (key.empty() || settings_.empty()) return;
  if (settings_.contains("*")) {
    // setup reuses an entry it finds, so the one with the old process and root must go before the
    // new process can be watched.
    watched_.erase(key);
    setup(key, {application});
  }
  if (settings_.contains(key)) {
    watched_.erase(key);
    setup(key, appRecords_.runningApplicationsWithNameOrBundleIdentifier(key));
  }
  listen();
}

void AXNotifications::listen() {
  if (!bus_) return;
  std::set<std::string> names;
  std::vector<int64_t> processes;
  for (const auto& [key, w] : watched_) {
    // Two keys, such as a name and a bundle identifier, may lead to the same process; it is listed
    // once.
    if (std::ranges::find(processes, w.processIdentifier) == processes.end()) processes.push_back(w.processIdentifier);
    for (const auto& r : w.registrations) names.insert(r.first);
  }
  // Windows created and elements destroyed keep the registrations current.
  names.insert({"AXWindowCreated", "AXUIElementDestroyed"});
  // One notification can need several event types: "AXValueChanged" adds both
  // "object:text-changed" and "object:property-change:accessible-value". A name without a row in
  // the table adds none and so is not delivered.
  std::vector<std::string> types;
  for (const auto& row : elements::notificationEvents())
    if (names.contains(std::string(row.notification)) && std::ranges::find(types, row.eventType) == types.end())
      types.emplace_back(row.eventType);
  // With nothing watched both lists are empty, which is also how the destructor ends the
  // subscription.
  bus_->listen(watched_.empty() ? std::vector<std::string>{} : types, processes);
}

// Resolves the key's own paths that begin with "CreatedWindow" against the new window and
// registers what they find. It runs for each created window, since such paths have no element to
// lead to until the window exists.
void AXNotifications::applyCreatedWindowPaths(const std::string& key, const AccessibleRef& window) {
  auto own = settings_.find(key);
  auto w = watched_.find(key);
  if (own == settings_.end() || w == watched_.end()) return;
  for (const auto& item : own->second) {
    const ScriptRecord* given = recordOf(item);
    if (!given) continue;
    const ScriptRecord entry = lowercaseKeyDictionary(*given);
    const ScriptValue* name = findKey(entry, "name");
    const ScriptValue* path = findKey(entry, "targetlist");
    if (!name || !path || !path->isList() || path->list().empty() || textOf(path->list()[0]) != kCreatedWindow) continue;
    for (const auto& result : layer_.getElementFromApp(ScriptValue::fittingInteger(w->second.processIdentifier),
                                                       pathOf(path->list()), window))
      if (const auto* element = result.element()) addNotificationToElement(textOf(*name), *element, key);
  }
}

namespace {

// How long an element's value stays unchanged before its change is told, and how long a run of
// changes is told late at the most.
constexpr double kValueChangeSettleSeconds = 0.05;
constexpr double kLongestSettleSeconds = 0.5;

}  // namespace

void AXNotifications::onEvent(const platform::AccessibleEvent& event) {
  if (!bus_ || !event.source) return;
  const auto pid = bus_->processIdentifier(*event.source);
  std::optional<std::string> role;
  std::vector<std::string> notifications;
  AccessibleRef destroyed;
  for (const auto& row : elements::notificationEvents()) {
    if (!ofType(event.type, row.eventType) || (row.detail1 && *row.detail1 != event.detail1)) continue;
    if (!row.role.empty()) {
      if (!role) role = bus_->roleName(*event.source).value_or("");
      if (*role != row.role) continue;
    }
    if (row.aboutChild && !event.child) continue;
    if (row.notification == "AXUIElementDestroyed") destroyed = row.aboutChild ? event.child : event.source;
    if (std::ranges::find(notifications, row.notification) == notifications.end())
      notifications.emplace_back(row.notification);
  }
  const AccessibleRef& about = destroyed ? destroyed : event.source;
  const std::string aboutId = identity(about);

  // The script's notifications: once per key whose registrations hold the notification on the
  // element, or on the application's root (which stands for all its elements).
  std::vector<std::string> deliveries;
  for (const auto& [key, w] : watched_) {
    const bool ofThisApplication = pid && w.processIdentifier == *pid;
    const std::string rootId = identity(w.root);
    for (const auto& name : notifications)
      if (std::ranges::any_of(w.registrations, [&](const auto& r) {
            if (r.first != name) return false;
            const std::string id = identity(r.second);
            return id == aboutId || (id == rootId && ofThisApplication);
          }))
        deliveries.push_back(name);
  }

  // Book-keeping.
  if (destroyed)
    for (auto& [key, w] : watched_)
      std::erase_if(w.registrations, [&](const auto& r) { return identity(r.second) == aboutId; });
  if (std::ranges::find(notifications, "AXWindowCreated") != notifications.end() && pid) {
    std::vector<std::string> keys;
    for (const auto& [key, w] : watched_)
      if (w.processIdentifier == *pid) keys.push_back(key);
    for (const auto& key : keys) applyCreatedWindowPaths(key, event.source);
  }
  listen();

  if (deliveries.empty()) return;
  std::optional<platform::RunningApplication> application;
  if (pid)
    for (auto& running : workspace_.runningApplications())
      if (running.processIdentifier == *pid) application = running;
  const ScriptValue record(appRecords_.runAppDicWithNSRunningApplication(application ? &*application : nullptr));
  for (const auto& name : deliveries) {
    if (name != "AXValueChanged") {
      deliver(name, about, record);
      continue;
    }
    auto settling = std::ranges::find(settlingChanges_, aboutId, &SettlingChange::identity);
    if (settling == settlingChanges_.end())
      settlingChanges_.push_back({aboutId, about, record, monotonicSeconds()});
    else
      settling->application = record;
    // A run of changes waits for a pause, but not for ever: a field that changes all the time
    // still tells its changes.
    if (monotonicSeconds() - settlingChanges_.front().first < kLongestSettleSeconds || !valueChangesSettle_.active())
      valueChangesSettle_.start(kValueChangeSettleSeconds, false, [this] { deliverSettledChanges(); });
  }
}

void AXNotifications::deliverSettledChanges() {
  for (auto& change : std::exchange(settlingChanges_, {})) deliver("AXValueChanged", change.about, change.application);
}

void AXNotifications::deliver(const std::string& name, const AccessibleRef& about, const ScriptValue& application) {
  // The element stays the notification element until the next notification.
  layer_.setHadleAXNotificationElementRef(about);
  calls_.callScriptHandler(handlerName(name), {application});
}

}  // namespace quillet
