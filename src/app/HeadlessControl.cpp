/*
 * Lets a driver play the part of the desktop around an applet on the headless backend: it changes
 * what the applet sees, acts as the user or another program, and reads back what the applet did.
 * Each operation takes a JSON request and works on a HeadlessControlTarget, a bundle of references
 * to the platform's headless services, where all lasting state lives. headlessControlTarget()
 * builds that bundle from a platform, and headlessControlOps() hands out the table that maps
 * operation names to functions. Bad input is reported as a ControlError where a function checks
 * for it, and otherwise as an exception from the JSON library.
 */
#include "app/HeadlessControl.h"

#include <fmt/format.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "library/ValueJson.h"

namespace quillet::platform::headless {
namespace {

using nlohmann::json;

// The four names are keys of j, in the order x, y, width, height, which lets one screen object
// hold two rectangles under different keys. A missing key or a value that is not a number throws.
Rect rectFrom(const json& j, const char* x, const char* y, const char* w, const char* h) {
  return {j.at(x).get<double>(), j.at(y).get<double>(), j.at(w).get<double>(), j.at(h).get<double>()};
}

// Each part is optional, and the parts are applied in the order of the code. An error in a later
// part leaves the earlier ones applied: an unknown modifier is reported after the screens and
// pointer of the same request have changed.
ControlAnswer setOp(HeadlessControlTarget& target, const json& request) {
  if (request.contains("screens")) {
    std::vector<ScreenInfo> list;
    for (const auto& s : request["screens"])
      list.push_back({rectFrom(s, "x", "y", "width", "height"),
                      rectFrom(s, "visibleX", "visibleY", "visibleWidth", "visibleHeight")});
    // The list replaces all the screens, and it has to be in place before the callback runs, so
    // that code reacting to the change reads the new ones. The callback may be empty.
    target.screens.setScreens(std::move(list));
    if (target.screensChanged) target.screensChanged();
  }
  if (request.contains("pointer")) target.input.setPointer({request["pointer"].at(0).get<double>(), request["pointer"].at(1).get<double>()});
  // The names describe everything that is held down, not a change: what is not listed is released,
  // and an empty list releases all of it. One list mixes modifiers, plain keys and mouse buttons,
  // sorted below into a flag mask and two vectors.
  if (request.contains("modifiers")) {
    uint64_t flags = 0;
    std::vector<int> keys, buttons;
    for (const auto& m : request["modifiers"]) {
      const auto name = m.get<std::string>();
      if (const auto* modifier = std::ranges::find(kModifierKeys, name, &ModifierKey::name);
          modifier != std::end(kModifierKeys)) {
        flags |= modifier->flag;
        continue;
      }
      // Reached just for names that are not modifiers. The setters run after the loop, so an
      // unknown name leaves flags, keys and buttons as they were.
      const auto* held = std::ranges::find(kHeldKeysAndButtons, name, &HeldInputName::name);
      if (held == std::end(kHeldKeysAndButtons)) return ControlError{"unknown modifier \"" + name + "\""};
      (held->kind == HeldInputName::Key ? keys : buttons).push_back(held->value);
    }
    target.input.setModifierFlags(flags);
    target.input.setKeysDown(std::move(keys));
    target.input.setButtonsDown(std::move(buttons));
  }
  if (request.contains("applications")) {
    std::vector<RunningApplication> apps;
    for (const auto& a : request["applications"])
      apps.push_back({optionalText(a, "name"), optionalText(a, "bundleIdentifier"),
                      a.value("processIdentifier", int64_t(0)), optionalText(a, "path"), false});
    target.workspace.setApplications(std::move(apps));
  }
  // Comes after the list of applications, so that a request carrying both replaces the list first.
  if (request.contains("active")) target.workspace.setActive(optionalText(request, "active"));
  return json::object();
}

// {"center":"distributed"|"workspace","name":…,"object":…,"userInfo":{…},"application":bundle id}:
// delivers the notification to every observer of its name, as if another program had posted it.
// "application" names an application of the headless table, the one a workspace notification
// is about.
ControlAnswer postOp(HeadlessControlTarget& target, const json& request) {
  // A missing "center" reads as empty text and is refused by the check below, so there is no
  // default centre.
  const std::string center = request.value("center", "");
  if (center != "workspace" && center != "distributed")
    return ControlError{"\"center\" must be \"distributed\" or \"workspace\""};
  HeadlessNotificationCenter& centre = center == "workspace" ? target.workspaceCenter : target.distributedCenter;
  const auto name = request.find("name");
  if (name == request.end() || !name->is_string()) return ControlError{"\"name\" must be a text"};

  // The object starts as the missing value and stays so when "object" is absent or null; the user
  // info starts empty and the application unset.
  BroadcastNotification notification{name->get<std::string>(), ScriptValue::missing(), {}, std::nullopt};
  if (auto object = request.find("object"); object != request.end() && !object->is_null()) {
    auto value = valueFromJson(*object);
    if (!value) return ControlError{"\"object\" holds no value"};
    notification.object = std::move(*value);
  }
  if (auto info = request.find("userInfo"); info != request.end()) {
    auto value = valueFromJson(*info);
    if (!value || !value->isRecord()) return ControlError{"\"userInfo\" must be a record"};
    notification.userInfo = std::move(value->record());
  }
  if (auto bundleId = request.find("application"); bundleId != request.end()) {
    if (!bundleId->is_string()) return ControlError{"\"application\" must be a bundle identifier"};
    // The whole table is walked without stopping, so if two entries share the bundle identifier,
    // the later one is used.
    for (const auto& running : target.workspace.runningApplications())
      if (running.bundleIdentifier == bundleId->get<std::string>()) notification.application = running;
    // An identifier that matches nothing is an error and the notification is not posted, rather
    // than going out without its application.
    if (!notification.application) return ControlError{"no application has that bundle identifier"};
  }
  return json{{"delivered", centre.post(notification)}};
}

json bannerJson(const HeadlessBannerCenter::Delivered& delivered) {
  const Banner& b = delivered.banner;
  // Indexed by the numeric value of Banner::Sound, so the order must follow that enum's
  // declaration; a new sound needs a name here too.
  constexpr const char* kSounds[] = {"default", "none", "named"};
  json j{{"title", b.title},
         {"subtitle", b.subtitle},
         {"informativeText", b.informativeText},
         {"sound", kSounds[int(b.sound)]},
         {"shown", bool(delivered.activated)}};
  // The sound's name and the button titles are written just when they apply, so a missing key
  // means that the banner has none.
  if (b.sound == Banner::Sound::Named) j["soundName"] = b.soundName;
  if (b.actionButtonTitle) j["actionButtonTitle"] = *b.actionButtonTitle;
  if (b.otherButtonTitle) j["otherButtonTitle"] = *b.otherButtonTitle;
  return j;
}

// {} -> {"banners":[…], "launched":["openURL https://…", …]}
ControlAnswer bannersOp(HeadlessControlTarget& target, const json&) {
  json banners = json::array();
  for (const auto& delivered : target.banners.delivered()) banners.push_back(bannerJson(delivered));
  return json{{"banners", banners}, {"launched", target.launcher.requests()}};
}

// {"index":n,"on":"contents"|"actionbutton"|"other"} -> {"clicked":true|false}
ControlAnswer clickBannerOp(HeadlessControlTarget& target, const json& request) {
  const auto index = request.find("index");
  // Numbers that are negative or have a fraction are refused here: 2 passes, -1 and 2.5 do not.
  // The conversion to size_t below relies on this.
  if (index == request.end() || !index->is_number_unsigned()) return ControlError{"\"index\" must be a banner's number"};
  // Without "on" the click goes to the banner's contents.
  const std::string on = request.value("on", "contents");
  BannerActivation activation;
  if (on == "contents") activation = BannerActivation::ContentsClicked;
  else if (on == "actionbutton") activation = BannerActivation::ActionButtonClicked;
  else if (on == "other") activation = BannerActivation::Other;
  else return ControlError{"\"on\" must be \"contents\", \"actionbutton\" or \"other\""};
  return json{{"clicked", target.banners.activate(index->get<size_t>(), activation)}};
}

// {"clipboard":…, "primary":…} (each optional: another program takes that selection with the
// text) -> {"clipboard":…, "primary":…}: each selection's text, or null.
ControlAnswer pasteboardOp(HeadlessControlTarget& target, const json& request) {
  const std::pair<const char*, Selection> selections[] = {{"clipboard", Selection::Clipboard},
                                                         {"primary", Selection::Primary}};
  // Both texts are checked before either is set, so a bad "primary" cannot leave a changed
  // clipboard behind. An explicit null counts as a wrong type; to read without writing, leave the
  // key out.
  for (const auto& [key, selection] : selections)
    if (const auto given = request.find(key); given != request.end() && !given->is_string())
      return ControlError{fmt::format("\"{}\" must be a text", key)};
  json answer = json::object();
  for (const auto& [key, selection] : selections) {
    // Setting comes before reading, so the answer shows the text just given. With
    // {"clipboard":"a"} the clipboard is set and read back, while the primary selection is read as
    // it stands.
    if (request.contains(key)) target.pasteboard.setText(selection, request[key].get<std::string>());
    const auto text = target.pasteboard.text(selection);
    answer[key] = text ? json(*text) : json(nullptr);
  }
  return answer;
}

// {} -> {"panels":[{"term":…,"definition":…|null,"x":…,"y":…}, …]}
ControlAnswer dictionaryPanelsOp(HeadlessControlTarget& target, const json&) {
  json panels = json::array();
  for (const auto& shown : target.dictionaryPanel.shown())
    panels.push_back({{"term", shown.term},
                      {"definition", shown.definition ? json(*shown.definition) : json(nullptr)},
                      {"x", shown.x},
                      {"y", shown.y}});
  return json{{"panels", panels}};
}

// Gives the window's kept state as JSON. The fixed keys are present in every answer; the optional
// flags, address, HTML and base address appear just when they have a value.
json webViewWindowJson(const HeadlessWindowState& w) {
  json j{{"name", w.name},
         {"styleMask", w.styleMask},
         {"level", w.level},
         {"alpha", w.alpha},
         {"title", w.title},
         {"frame", {{"x", w.frame.x}, {"y", w.frame.y}, {"width", w.frame.width}, {"height", w.frame.height}}},
         {"visible", w.visible},
         {"key", w.key},
         {"shownInTaskbar", w.shownInTaskbar}};
  // The pairs refer to the optionals inside w instead of copying them. A flag that was not set has
  // no key, which keeps it apart from one set to false: hasShadow set to false gives
  // "hasShadow":false, unset gives nothing.
  const std::pair<const char*, const std::optional<bool>&> flags[] = {
      {"hasShadow", w.hasShadow},         {"opaque", w.opaque},
      {"drawsBackground", w.drawsBackground}, {"ignoresMouseEvents", w.ignoresMouseEvents},
      {"hidesOnDeactivate", w.hidesOnDeactivate}, {"canHide", w.canHide},
      {"allowsScrolling", w.allowsScrolling}, {"acceptsFirstMouse", w.acceptsFirstMouse}};
  for (const auto& [key, flag] : flags)
    if (flag) j[key] = *flag;
  if (w.url) j["url"] = *w.url;
  if (w.html) j["html"] = *w.html;
  if (w.baseURL) j["baseURL"] = *w.baseURL;
  j["javaScripts"] = w.javaScripts;
  return j;
}

// {} -> {"windows":[…], "preferences":{…}, "cacheClearings":n, "dataFolder":…, "cacheFolder":…}
ControlAnswer webViewsOp(HeadlessControlTarget& target, const json&) {
  json windows = json::array();
  for (const auto* window : target.webViews.windows()) windows.push_back(webViewWindowJson(window->state()));
  // Position i names entry i of preferences(), so the two orders must stay the same. Entries
  // without a value are left out of the answer.
  constexpr const char* kPreferences[] = {"loadsImagesAutomatically", "pluginsEnabled", "javaEnabled",
                                          "allowsAnimatedImages", "allowsAnimatedImageLooping"};
  json preferences = json::object();
  for (size_t i = 0; i < std::size(kPreferences); ++i)
    if (auto on = target.webViews.preferences()[i]) preferences[kPreferences[i]] = *on;
  return json{{"windows", windows},
              {"preferences", preferences},
              {"cacheClearings", target.webViews.cacheClearings()},
              {"dataFolder", target.webViews.storage().dataFolder},
              {"cacheFolder", target.webViews.storage().cacheFolder}};
}

// Finds the window for the operations that act on one. The result holds either a pointer that is
// not null or the error to answer with, so callers test for ControlError first and can then use
// the pointer without a further check. The window still belongs to the web-view service.
std::variant<HeadlessWebViewWindow*, ControlError> namedWindow(HeadlessControlTarget& target, const json& request) {
  const auto name = request.find("name");
  if (name == request.end() || !name->is_string()) return ControlError{"\"name\" must be a window's name"};
  if (auto* window = target.webViews.window(name->get<std::string>())) return window;
  return ControlError{"no web-view window has that name"};
}

// {"name":…,"x":…,"y":…,"width":…,"height":…}: the user drags the window (unnamed parts stay).
ControlAnswer moveWebViewOp(HeadlessControlTarget& target, const json& request) {
  auto window = namedWindow(target, request);
  if (auto* error = std::get_if<ControlError>(&window)) return *error;
  auto* w = std::get<HeadlessWebViewWindow*>(window);
  // Works on a copy of the frame, which each slot below points into, and the window gets it once
  // every given part has passed its check. A frame of 10, 20, 300, 200 with {"x":50} becomes 50,
  // 20, 300, 200; with {"x":50,"width":"wide"} the window does not move at all.
  Rect frame = w->frame();
  for (auto [key, slot] : {std::pair{"x", &frame.x}, {"y", &frame.y}, {"width", &frame.width}, {"height", &frame.height}}) {
    if (!request.contains(key)) continue;
    if (!request[key].is_number()) return ControlError{fmt::format("\"{}\" must be a number", key)};
    *slot = request[key].get<double>();
  }
  w->setFrame(frame);
  return json::object();
}

// {"name":…}: the user clicks the window's close button.
ControlAnswer closeWebViewOp(HeadlessControlTarget& target, const json& request) {
  auto window = namedWindow(target, request);
  if (auto* error = std::get_if<ControlError>(&window)) return *error;
  std::get<HeadlessWebViewWindow*>(window)->close();
  return json::object();
}

// {"name":…}: the window's page finishes loading.
ControlAnswer loadedWebViewOp(HeadlessControlTarget& target, const json& request) {
  auto window = namedWindow(target, request);
  if (auto* error = std::get_if<ControlError>(&window)) return *error;
  std::get<HeadlessWebViewWindow*>(window)->finishLoad();
  return json::object();
}

// {"applications":[{"processIdentifier":n,"root":tree or null},…]} -> {"performed":[…]}: sets
// (null: removes) the element tree of each process (see HeadlessAccessibilityBus), and answers
// the actions performed so far. Without "applications" it only answers.
ControlAnswer elementsOp(HeadlessControlTarget& target, const json& request) {
  if (auto apps = request.find("applications"); apps != request.end()) {
    if (!apps->is_array()) return ControlError{"\"applications\" must be a list"};
    // Entries take effect one at a time, so an error in the third leaves the first two in place.
    // An entry that is not an object fails the same check, because find() then returns the end.
    for (const auto& app : *apps) {
      const auto pid = app.find("processIdentifier");
      const auto root = app.find("root");
      // "root" must be present even to remove a tree: null removes it, whereas a missing key is an
      // error, so a forgotten field cannot clear an application.
      if (pid == app.end() || !pid->is_number_integer() || root == app.end())
        return ControlError{"each application needs \"processIdentifier\" and \"root\""};
      // The pointer leads into the request, so it is good for the length of this operation and no
      // longer.
      target.accessibility.setApplication(pid->get<int64_t>(), root->is_null() ? nullptr : &*root);
    }
  }
  return json{{"performed", target.accessibility.performed()}};
}

// {"type":"object:state-changed:focused","processIdentifier":n,"path":"/0/1","detail1":1,
// "child":"/0/2"} -> {"delivered":true|false}: the application reports the event about its
// object at the path (and the child at "child", for a removal of children), as it would on the
// accessibility bus; delivered when the applet listens to that type from that process.
ControlAnswer accessibilityEventOp(HeadlessControlTarget& target, const json& request) {
  const auto type = request.find("type");
  const auto pid = request.find("processIdentifier");
  const auto path = request.find("path");
  // The iterators are dereferenced further down, so absence has to be ruled out here for all
  // three; "detail1" and "child" may be left out.
  if (type == request.end() || !type->is_string() || pid == request.end() || !pid->is_number_integer() ||
      path == request.end() || !path->is_string())
    return ControlError{"an event needs \"type\", \"processIdentifier\" and \"path\""};
  AccessibleEvent event{type->get<std::string>(), target.accessibility.object(*pid, path->get<std::string>()),
                        request.value("detail1", int64_t(0)), nullptr};
  // An event has to come from an existing element, so a path that leads nowhere is an error. The
  // child's path gets no such check: whatever the bus returns for it goes into the event.
  if (!event.source) return ControlError{"no element at that path"};
  if (auto child = request.find("child"); child != request.end()) {
    if (!child->is_string()) return ControlError{"\"child\" must be a path"};
    event.child = target.accessibility.object(*pid, child->get<std::string>());
  }
  return json{{"delivered", target.accessibility.raise(event)}};
}

// Writes the fields that belong to the event's kind and returns as soon as they are complete. The
// order of the tests matters: focus, key and character events leave first, so the code after them
// can treat the rest as pointer events with a position. A new kind needs its name in kKinds, at
// its enum position, and a place in this sequence.
json synthesizedEventJson(const SynthesizedEvent& e) {
  constexpr const char* kKinds[] = {"focus", "keydown", "keyup", "character", "move", "buttondown", "buttonup"};
  constexpr const char* kButtons[] = {"left", "right", "middle"};
  json j{{"kind", kKinds[e.kind]}};
  if (e.kind == SynthesizedEvent::Focus) {
    j["processIdentifier"] = e.processIdentifier;
    return j;
  }
  if (e.kind == SynthesizedEvent::KeyDown || e.kind == SynthesizedEvent::KeyUp) {
    j["keyCode"] = e.keyCode;
    return j;
  }
  if (e.kind == SynthesizedEvent::Character) {
    // g_unichar_to_utf8 writes at most six bytes and no terminating zero, so the string is built
    // from the length it returns: "é" gives 2 and a text of two bytes.
    char utf8[6];
    j["character"] = std::string(utf8, size_t(g_unichar_to_utf8(e.character, utf8)));
    return j;
  }
  j["x"] = e.at.x;
  j["y"] = e.at.y;
  // A move is complete with its position. A release adds the button, and a press goes on to add
  // the click count and the modifiers.
  if (e.kind == SynthesizedEvent::PointerMove) return j;
  j["button"] = kButtons[int(e.button)];
  if (e.kind == SynthesizedEvent::ButtonUp) return j;
  j["clickCount"] = e.clickCount;
  // The names come out in the order of kModifierKeys, whatever order the keys were pressed in;
  // with no modifier the list is empty but still present.
  json modifiers = json::array();
  for (const auto& m : kModifierKeys)
    if (e.modifierFlags & m.flag) modifiers.push_back(m.name);
  j["modifiers"] = std::move(modifiers);
  return j;
}

// {} -> {"events":[{"kind":"focus","processIdentifier":n} | {"kind":"keydown"|"keyup","keyCode":n} |
// {"kind":"character","character":"…"} (one that no key types) | {"kind":"move","x":…,"y":…} |
// {"kind":"buttondown","button":…,"x":…,"y":…,"clickCount":n,"modifiers":[…]} |
// {"kind":"buttonup","button":…,"x":…,"y":…}, …]}, every event posted so far in order.
ControlAnswer synthesizedOp(HeadlessControlTarget& target, const json&) {
  json events = json::array();
  for (const auto& e : target.synthesis.posted()) events.push_back(synthesizedEventJson(e));
  return json{{"events", events}};
}

// The names here are the "op" values a driver sends. The span returned at the end of the file
// points into this table, so it must have static storage.
const ControlOpFor<HeadlessControlTarget> kHeadlessControlOps[] = {
    {"set", setOp},
    {"post", postOp},
    {"banners", bannersOp},
    {"clickbanner", clickBannerOp},
    {"pasteboard", pasteboardOp},
    {"dictionarypanels", dictionaryPanelsOp},
    {"webviews", webViewsOp},
    {"movewebview", moveWebViewOp},
    {"closewebview", closeWebViewOp},
    {"loadedwebview", loadedWebViewOp},
    {"elements", elementsOp},
    {"axevent", accessibilityEventOp},
    {"synthesized", synthesizedOp},
};

}  // namespace

// Each cast gives null if the service is absent or of another backend. The target keeps plain
// references and owns none of the services, so the platform must outlive it and must not replace a
// service while it is in use.
std::unique_ptr<HeadlessControlTarget> headlessControlTarget(Platform& platform, std::function<void()> screensChanged) {
  auto* workspace = dynamic_cast<HeadlessWorkspace*>(platform.workspace.get());
  auto* screens = dynamic_cast<HeadlessScreens*>(platform.screens.get());
  auto* input = dynamic_cast<HeadlessInputState*>(platform.input.get());
  auto* distributed = dynamic_cast<HeadlessNotificationCenter*>(platform.distributedCenter.get());
  auto* workspaceCenter = dynamic_cast<HeadlessNotificationCenter*>(platform.workspaceCenter.get());
  auto* banners = dynamic_cast<HeadlessBannerCenter*>(platform.banners.get());
  auto* launcher = dynamic_cast<HeadlessLauncher*>(platform.launcher.get());
  auto* pasteboard = dynamic_cast<HeadlessPasteboard*>(platform.pasteboard.get());
  auto* dictionaryPanel = dynamic_cast<HeadlessDictionaryPanel*>(platform.dictionaryPanel.get());
  auto* webViews = dynamic_cast<HeadlessWebViews*>(platform.webViews.get());
  auto* accessibility = dynamic_cast<HeadlessAccessibilityBus*>(platform.accessibility.get());
  auto* synthesis = dynamic_cast<HeadlessInputSynthesis*>(platform.synthesis.get());
  // All or nothing: a single service from another backend means no target, because its members are
  // references and cannot be left empty.
  if (!workspace || !screens || !input || !distributed || !workspaceCenter || !banners || !launcher || !pasteboard ||
      !dictionaryPanel || !webViews || !accessibility || !synthesis)
    return nullptr;
  // The values are matched to the struct's members by position. The two notification centres have
  // the same type, so swapping them would still compile and would send broadcasts to the wrong
  // one.
  return std::make_unique<HeadlessControlTarget>(HeadlessControlTarget{
      *workspace, *screens, *input, *distributed, *workspaceCenter, *banners, *launcher, *pasteboard, *dictionaryPanel,
      *webViews, *accessibility, *synthesis, std::move(screensChanged)});
}

std::span<const ControlOpFor<HeadlessControlTarget>> headlessControlOps() { return kHeadlessControlOps; }

}  // namespace quillet::platform::headless
