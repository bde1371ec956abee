// Other applications driven and watched, on the headless backend: keys and mouse made up for the
// script, read back through the driver's `synthesized` operation (the commands' records read as a
// script writes them, and an element's click and other actions with modifier keys); and
// accessibility notifications, settings applied through the driver, the applications' events
// raised with `axevent`, and the script's handler reading the notification's element meanwhile.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/AppletProcess.h"

namespace {

using nlohmann::json;
using quillet::testing::AppletLaunch;
using quillet::testing::AppletProcess;

constexpr int64_t kTypistPid = 702;

// Starts from an explicit array, so that a list without transitions would compare equal to [] and
// not to null.
json keyTransitions(std::initializer_list<std::pair<const char*, int>> transitions) {
  json events = json::array();
  for (auto [kind, code] : transitions) events.push_back({{"kind", kind}, {"keyCode", code}});
  return events;
}

// The button goes up without a click count or modifiers; both belong to the press. The count is a
// field of one event, so a double click is still one down and one up.
json buttonClick(const char* button, double x, double y, int count, json modifiers) {
  return {{{"kind", "buttondown"}, {"button", button}, {"x", x}, {"y", y}, {"clickCount", count}, {"modifiers", modifiers}},
          {{"kind", "buttonup"}, {"button", button}, {"x", x}, {"y", y}}};
}

// Gives each test a running application with three buttons and reads back the events its commands
// make. The buttons differ in their frames, which decide where, or whether, an element's click
// lands.
class MadeUpInput : public ::testing::Test {
protected:
  void SetUp() override {
    const json typist = {{"name", "Typist"}, {"bundleIdentifier", "org.example.Typist"},
                         {"processIdentifier", kTypistPid}, {"path", "/usr/bin/typist"}};
    // Process id 0 makes this an application that is listed but has no process to send keys to.
    const json silent = {{"name", "Silent"}, {"bundleIdentifier", "org.example.Silent"}, {"processIdentifier", 0}};
    ASSERT_EQ(applet.request({{"op", "set"}, {"applications", {typist, silent}}})["ok"], true);
    // The frame of OK has odd extents on purpose. Its centre is 110 + 61/2 = 140.5 and 361 + 21/2
    // = 371.5, so the expected click at 140, 371 shows truncation rather than rounding. Corner has
    // a position but no extent, and Nowhere has no frame at all.
    const json tree = json::parse(R"({"role": "application", "name": "Typist", "children": [
      {"role": "frame", "name": "Main", "frame": [100, 50, 400, 300], "children": [
        {"role": "push button", "name": "OK", "actions": ["click"], "frame": [110, 361, 61, 21]},
        {"role": "push button", "name": "Corner", "actions": ["click"], "frame": [7, 9, 0, 0]},
        {"role": "push button", "name": "Nowhere", "actions": ["click"]}]}]})");
    ASSERT_EQ(applet.request({{"op", "elements"}, {"applications", {{{"processIdentifier", kTypistPid}, {"root", tree}}}}})["ok"],
              true);
  }

  // The events a command posted.
  json posted(const std::string& eventClass, const std::string& id, const json& parameter) {
    // The driver's list keeps the events of earlier commands, so the length before the send marks
    // where this command's events begin.
    const size_t before = events().size();
    const json answer = applet.request({{"op", "send"}, {"class", eventClass}, {"event", id}, {"param", parameter}});
    EXPECT_EQ(answer["ok"], true) << answer;
    // Commands of the Post class answer without a reply. PAct, which also comes through here, is
    // not held to that.
    if (eventClass == "Post") {
      EXPECT_FALSE(answer.contains("reply")) << answer;
    }
    const json all = events();
    // Going through a vector makes an empty slice an empty JSON array, which is what the cases
    // without events compare with.
    return json(std::vector<json>(all.begin() + std::ptrdiff_t(before), all.end()));
  }
  json events() { return applet.request({{"op", "synthesized"}})["events"]; }

  AppletProcess applet{AppletLaunch{.fixture = "Fixture.app"}};
};

TEST_F(MadeUpInput, PostKeyEvent) {
  struct Case {
    const char* what;
    json record, posted;
  };
  const Case cases[] = {
      {"a character with command held, system-wide",
       {{"keychar", "v"}, {"modifierkeylist", {"command"}}}, keyTransitions({{"keydown", 55}, {"keydown", 9}, {"keyup", 9}, {"keyup", 55}})},
      {"keys of the record in any case, modifier names exactly",
       {{"Modifierkeylist", {"Command", "shift"}}, {"KEYCODE", 0}}, keyTransitions({{"keydown", 56}, {"keydown", 0}, {"keyup", 0}, {"keyup", 56}})},
      {"modifiers held in the order command, shift, control, option",
       {{"keycode", 36}, {"modifierkeylist", {"option", "control", "shift", "command"}}},
       keyTransitions({{"keydown", 55}, {"keydown", 56}, {"keydown", 59}, {"keydown", 58}, {"keydown", 36},
             {"keyup", 36}, {"keyup", 55}, {"keyup", 56}, {"keyup", 59}, {"keyup", 58}})},
      {"a key name", {{"keychar", "tab"}}, keyTransitions({{"keydown", 48}, {"keyup", 48}})},
      {"a digit on the main row, not the keypad", {{"keychar", "1"}}, keyTransitions({{"keydown", 18}, {"keyup", 18}})},
      {"the key name replaces the key code", {{"keychar", "Return"}, {"keycode", 0}}, keyTransitions({{"keydown", 36}, {"keyup", 36}})},
      {"a capital gets the Shift of its level", {{"keychar", "D"}},
       keyTransitions({{"keydown", 56}, {"keydown", 2}, {"keyup", 2}, {"keyup", 56}})},
      {"Shift asked for and needed is pressed once", {{"keychar", "A"}, {"modifierkeylist", {"shift"}}},
       keyTransitions({{"keydown", 56}, {"keydown", 0}, {"keyup", 0}, {"keyup", 56}})},
      // The layout's keys, not the key positions of another keyboard: "@" is Shift+2 here.
      {"@ through the layout", {{"keychar", "@"}}, keyTransitions({{"keydown", 56}, {"keydown", 19}, {"keyup", 19}, {"keyup", 56}})},
      {"[ through the layout", {{"keychar", "["}}, keyTransitions({{"keydown", 33}, {"keyup", 33}})},
      {"_ through the layout", {{"keychar", "_"}}, keyTransitions({{"keydown", 56}, {"keydown", 27}, {"keyup", 27}, {"keyup", 56}})},
      {"a character no key types gets a key of its own", {{"keychar", "é"}}, {{{"kind", "character"}, {"character", "é"}}}},
      {"a name no key has presses no key", {{"keychar", "nosuchkey"}, {"modifierkeylist", {"shift"}}},
       keyTransitions({{"keydown", 56}, {"keyup", 56}})},
      {"no key at all", json::object(), json::array()},
      {"a key code taken as 16 bits", {{"keycode", 65536 + 49}}, keyTransitions({{"keydown", 49}, {"keyup", 49}})},
      {"an application not running gets nothing", {{"app", "Nope"}, {"keycode", 36}}, json::array()},
      {"an application without a process gets nothing", {{"app", "Silent"}, {"keycode", 36}}, json::array()},
      {"an empty application name is system-wide", {{"app", ""}, {"keycode", 36}}, keyTransitions({{"keydown", 36}, {"keyup", 36}})},
  };
  for (const auto& c : cases) EXPECT_EQ(posted("Post", "KeyE", c.record), c.posted) << c.what;

  // A named application by name or bundle identifier: its window has the focus first.
  json focused = keyTransitions({{"keydown", 36}, {"keyup", 36}});
  focused.insert(focused.begin(), json{{"kind", "focus"}, {"processIdentifier", kTypistPid}});
  for (const char* app : {"Typist", "org.example.Typist"})
    EXPECT_EQ(posted("Post", "KeyE", {{"app", app}, {"keycode", 36}}), focused) << app;
  // What is not a record does nothing.
  EXPECT_EQ(posted("Post", "KeyE", "v"), json::array());
}

TEST_F(MadeUpInput, TypeTextGoesThroughTheLayoutWithLineBreaksAsReturn) {
  const auto tap = [](int code) { return keyTransitions({{"keydown", code}, {"keyup", code}}); };
  const auto join = [](std::initializer_list<json> parts) {
    json all = json::array();
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const json focus = json::array({{{"kind", "focus"}, {"processIdentifier", kTypistPid}}});
  struct Case {
    const char* what;
    json parameter, posted;
  };
  // On the headless backend's US layout: A is key 0, 1 is 18, Return 36, Tab 48, Shift 56.
  const Case cases[] = {
      {"characters of the first level", "a1", join({tap(0), tap(18)})},
      {"each shifted character with its own Shift", "A!",
       keyTransitions({{"keydown", 56}, {"keydown", 0}, {"keyup", 0}, {"keyup", 56},
                       {"keydown", 56}, {"keydown", 18}, {"keyup", 18}, {"keyup", 56}})},
      {"line breaks of every kind are Return; \r\n is one", "\n\r\n\r\t", join({tap(36), tap(36), tap(36), tap(48)})},
      {"characters no key types", "é✓",
       json::array({{{"kind", "character"}, {"character", "é"}}, {{"kind", "character"}, {"character", "✓"}}})},
      {"a number by its text", 12, join({tap(18), tap(19)})},
      {"a record with the application, keys in any case", {{"Text", "a"}, {"APP", "Typist"}}, join({focus, tap(0)})},
      {"an application not running gets nothing", {{"text", "a"}, {"app", "Nope"}}, json::array()},
      {"a record without text types nothing", {{"app", "Typist"}}, json::array()},
      {"the empty text", "", json::array()},
  };
  for (const auto& c : cases) EXPECT_EQ(posted("Post", "Type", c.parameter), c.posted) << c.what;
}

// Move takes a list of exactly two numbers and Clck takes a record. A parameter of the wrong shape
// posts nothing, yet the command still answers ok.
TEST_F(MadeUpInput, MoveMouseAndMouseClick) {
  struct Case {
    const char* what;
    const char* id;
    json parameter, posted;
  };
  // Serves both as an expected list without events and as a click's empty modifier list.
  const json none = json::array();
  // Text is read up to where its number ends, so "12.5px" gives 12.5. Coordinates pass through
  // single precision, so 0.1 comes back as double(0.1f), slightly above 0.1, and comparing with
  // plain 0.1 would fail. A click record without x and y clicks at 0, 0 with count 1, and "Right"
  // falls back to the left button because it is not exactly "right". An empty list counts as an
  // empty record, while a list with items does not.
  const Case cases[] = {
      {"a move", "Move", {10, 20}, {{{"kind", "move"}, {"x", 10.0}, {"y", 20.0}}}},
      {"a move read from text, single precision", "Move", {"12.5px", 0.1},
       {{{"kind", "move"}, {"x", 12.5}, {"y", double(0.1f)}}}},
      {"a move of one number does nothing", "Move", {10}, none},
      {"a move of three numbers does nothing", "Move", {1, 2, 3}, none},
      {"a click at a point", "Clck", {{"x", 100}, {"y", 200}}, buttonClick("left", 100, 200, 1, none)},
      {"a double click is one click of count 2", "Clck", {{"X", 100}, {"Y", 200}, {"clickcount", 2}, {"presssec", 0}},
       buttonClick("left", 100, 200, 2, none)},
      {"button names compared exactly", "Clck", {{"button", "Right"}, {"presssec", 0}}, buttonClick("left", 0, 0, 1, none)},
      {"the right button", "Clck", {{"button", "right"}, {"presssec", 0}}, buttonClick("right", 0, 0, 1, none)},
      {"modifier text in any case", "Clck", {{"button", "middle"}, {"modifierkeys", "Command+Shift"}, {"presssec", 0}},
       buttonClick("middle", 0, 0, 1, {"command", "shift"})},
      {"the empty record clicks at the origin", "Clck", json::array(), buttonClick("left", 0, 0, 1, none)},
      {"a list is no record", "Clck", {1, 2}, none},
  };
  for (const auto& c : cases) EXPECT_EQ(posted("Post", c.id, c.parameter), c.posted) << c.what;
}

// Actions go to the element in the target slot, so each case first aims the slot at its button.
// Clicks turn into mouse events at a point computed from the frame; other actions go to the
// element itself, with modifier keys held around them.
TEST_F(MadeUpInput, ElementActions) {
  // The path finds the window among the application's children, then the button among the
  // window's. The title is anchored at both ends, and the reply is the number of elements found.
  const auto target = [&](const char* title) {
    return applet.request({{"op", "send"}, {"class", "UIEl"}, {"event", "SetE"},
                           {"param", {"Typist", {"AXRole", "AXWindow", "AXTitle", std::string("^") + title + "$"}}}})["reply"];
  };
  struct Case {
    const char* what;
    const char* element;
    json parameter, posted;
  };
  const json none = json::array();
  // Without options an element's click has count 0, unlike Clck, whose default is 1. "clickbutton"
  // and "Shift" are not recognised here, so that case falls back to a plain left click. Modifiers
  // are reported in the fixed order whatever the text says: "option command" gives command,
  // option, and "control shift" presses 56 before 59.
  const Case cases[] = {
      {"a click at the centre, truncated, with the options", "OK",
       {"click", {{"clickButton", "right"}, {"clickCount", 2}, {"modifierKeys", "option command"}}},
       buttonClick("right", 140, 371, 2, {"command", "option"})},
      {"option keys compared exactly", "OK", {"clickElement", {{"clickbutton", "right"}, {"modifierKeys", "Shift"}}},
       buttonClick("left", 140, 371, 0, none)},
      {"an element of no extent clicked at its position", "Corner", {"click"}, buttonClick("left", 7, 9, 0, none)},
      {"an element without a position is not clicked", "Nowhere", {"click"}, none},
      {"another action with the modifier keys held", "OK", {"AXPress", {{"modifierKeys", "control shift"}}},
       keyTransitions({{"keydown", 56}, {"keydown", 59}, {"keyup", 56}, {"keyup", 59}})},
  };
  for (const auto& c : cases) {
    // Stops the test if the button is not found exactly once, since the action would then not act
    // on the element the case is about.
    ASSERT_EQ(target(c.element), 1) << c.element;
    EXPECT_EQ(posted("UIEl", "PAct", c.parameter), c.posted) << c.what;
  }
  // The clicks went through the mouse and left nothing here. AXPress alone ran the button's own
  // "click" action.
  const json performed = applet.request({{"op", "elements"}})["performed"];
  EXPECT_EQ(performed, json({"702:/0/0 click"}));
}

constexpr int64_t kWriterPid = 801, kOtherPid = 802;

// Every notification handler answers the application's process and the notifying element's
// title under "result".
const std::string kNotifiedScript = R"(
local function told(app)
  return {result = {app.processIdentifier, quillet.getHadleAXNotificationElementRefValue{"AXTitle"}[1]}}
end
doAXFocusedWindowChanged = told
doAXValueChanged = told
doAXTitleChanged = told
doAXFocusedUIElementChanged = told
)";

// Events and registrations name elements by their zero-based place in this tree: Send is /0/0,
// Subject /0/1, To /1/0 and Deep /1/1/0. Reordering or inserting children changes the paths the
// tests below rely on.
json writerTree(bool withSecondWindow) {
  json windows = {{{"role", "frame"}, {"name", "Draft"}, {"children", {
      {{"role", "push button"}, {"name", "Send"}},
      {{"role", "text"}, {"name", "Subject"}, {"text", ""}, {"editable", true}}}}}};
  if (withSecondWindow)
    windows.push_back({{"role", "frame"}, {"name", "Reply"}, {"children", {
        {{"role", "text"}, {"name", "To"}, {"text", ""}, {"editable", true}},
        {{"role", "panel"}, {"children", {{{"role", "text"}, {"name", "Deep"}, {"text", ""}}}}}}}});
  return {{"role", "application"}, {"name", "Writer"}, {"children", windows}};
}

class AXNotificationsOnHeadless : public ::testing::Test {
protected:
  void SetUp() override {
    const json apps = {
        {{"name", "Writer"}, {"bundleIdentifier", "org.example.Writer"}, {"processIdentifier", kWriterPid},
         {"path", "/usr/bin/writer"}},
        {{"name", "Other"}, {"bundleIdentifier", "org.example.Other"}, {"processIdentifier", kOtherPid},
         {"path", "/usr/bin/other"}}};
    ASSERT_EQ(applet.request({{"op", "set"}, {"applications", apps}})["ok"], true);
    setTree(kWriterPid, writerTree(false));
    setTree(kOtherPid, json::parse(R"({"role": "application", "name": "Other", "children": [{"role": "frame", "name": "Main"}]})"));
  }
  void setTree(int64_t pid, const json& tree) {
    ASSERT_EQ(applet.request({{"op", "elements"}, {"applications", {{{"processIdentifier", pid}, {"root", tree}}}}})["ok"], true);
  }
  void watch(const json& list) {
    ASSERT_EQ(applet.request({{"op", "result"}, {"record", {{"axnotificationlist", list}}}})["ok"], true);
  }
  // Raises the event; answers whether the applet listened to it.
  bool raise(const char* type, int64_t pid, const char* path, int64_t detail1 = 0) {
    const json answer = applet.request(
        {{"op", "axevent"}, {"type", type}, {"processIdentifier", pid}, {"path", path}, {"detail1", detail1}});
    EXPECT_EQ(answer["ok"], true) << answer;
    return answer.value("delivered", false);
  }
  json state() { return applet.request({{"op", "state"}})["state"]; }
  json registrations(const std::string& key) { return state()["axNotifications"]["registrations"].value(key, json()); }
  // How many calls of the handler came since the last look, and the last one's result.
  std::pair<int, json> calls(const std::string& handler) {
    // A value change is told once the element's changes have settled, a moment later.
    if (handler == "doaxvaluechanged") applet.waitForEvent([](const json&) { return false; }, 0.15);
    int count = 0;
    for (; seen < applet.events.size(); ++seen)
      if (applet.events[seen].value("event", "") == "call" && applet.events[seen].value("handler", "") == handler) ++count;
    return {count, state()["handlerResult"]};
  }

  size_t seen = 0;
  // Has to be declared before the applet: members are initialised in the order of their
  // declaration, and the launch takes this string's address.
  const std::string script = kNotifiedScript;
  AppletProcess applet{AppletLaunch{.fixture = "Fixture.app", .mainScript = &script}};
};

// One "*" entry covers both applications. The script names its handlers in mixed case, but the
// driver's call events carry them in lower case, so calls has to be asked in lower case.
TEST_F(AXNotificationsOnHeadless, EveryApplicationsFocusedWindow) {
  watch({{{"appname", "*"}, {"notificationlist", {{{"name", "AXFocusedWindowChanged"}, {"target", "AXApplication"}}}}}});
  EXPECT_TRUE(raise("window:activate", kOtherPid, "/0"));
  EXPECT_EQ(calls("doaxfocusedwindowchanged"), std::pair(1, json({kOtherPid, "Main"})));
  EXPECT_TRUE(raise("window:activate", kWriterPid, "/0"));
  EXPECT_EQ(calls("doaxfocusedwindowchanged"), std::pair(1, json({kWriterPid, "Draft"})));
  // Events no one asked for are not listened to.
  EXPECT_FALSE(raise("object:property-change:accessible-name", kWriterPid, "/0"));
}

// A path that begins with CreatedWindow has nothing to start from until a window is created, so
// Draft's existing Subject field is not registered.
TEST_F(AXNotificationsOnHeadless, CreatedWindowPathsApplyToEachNewWindow) {
  watch({{{"appname", "Writer"}, {"notificationlist", {
      {{"name", "AXValueChanged"}, {"targetlist", {"CreatedWindow", "", "AXRole", "^AXTextField$"}}}}}}});
  EXPECT_EQ(registrations("Writer"), json::array());
  // The tree has to hold the new window before the event is raised, because the path /1 in the
  // event is looked up in it.
  setTree(kWriterPid, writerTree(true));
  EXPECT_TRUE(raise("window:create", kWriterPid, "/1"));
  // The new window's direct text fields only.
  EXPECT_EQ(registrations("Writer"), json::parse(R"([["AXValueChanged", "801:/1/0"]])"));
  EXPECT_TRUE(raise("object:text-changed:insert", kWriterPid, "/1/0"));
  EXPECT_EQ(calls("doaxvaluechanged"), std::pair(1, json({kWriterPid, "To"})));
  // The event counts as delivered, since text changes are now listened to, but Subject has no
  // registration and its handler does not run.
  EXPECT_TRUE(raise("object:text-changed:insert", kWriterPid, "/0/1"));
  EXPECT_EQ(calls("doaxvaluechanged").first, 0);
}

// The entry stands twice in the list and the list is applied twice, yet one registration remains
// and one event makes one call.
TEST_F(AXNotificationsOnHeadless, ARegistrationListedTwiceIsDeliveredOnce) {
  const json entry = {{"name", "AXTitleChanged"}, {"targetlist", {"AXRole", "^AXWindow$"}}};
  const json list = {{{"appname", "Writer"}, {"notificationlist", {entry, entry}}}};
  watch(list);
  watch(list);
  EXPECT_EQ(registrations("Writer"), json::parse(R"([["AXTitleChanged", "801:/0"]])"));
  EXPECT_TRUE(raise("object:property-change:accessible-name", kWriterPid, "/0"));
  EXPECT_EQ(calls("doaxtitlechanged"), std::pair(1, json({kWriterPid, "Draft"})));
}

TEST_F(AXNotificationsOnHeadless, ADestroyedElementIsRegisteredAgainAfterSetUp) {
  const json list = {{{"appname", "org.example.Writer"}, {"notificationlist", {
      {{"name", "AXTitleChanged"}, {"targetlist", {"AXRole", "^AXWindow$", "AXRole", "^AXButton$"}}}}}}};
  watch(list);
  EXPECT_EQ(registrations("org.example.Writer"), json::parse(R"([["AXTitleChanged", "801:/0/0"]])"));
  // The detail 1 says that the button has become defunct, which drops its registration while the
  // key stays. The tree still holds the button, so applying the same list again finds it anew.
  EXPECT_TRUE(raise("object:state-changed:defunct", kWriterPid, "/0/0", 1));
  EXPECT_EQ(registrations("org.example.Writer"), json::array());
  watch(list);
  EXPECT_EQ(registrations("org.example.Writer"), json::parse(R"([["AXTitleChanged", "801:/0/0"]])"));
}

// Other is switched off as a whole and gets no settings of its own. Writer keeps its settings
// although its one notification is switched off.
TEST_F(AXNotificationsOnHeadless, EnableInNamedListsAndInTheListOfEveryApplication) {
  watch(json::parse(R"([
    {"appname": "Other", "enable": 0, "notificationlist": [{"name": "AXTitleChanged", "target": "*"}]},
    {"appname": "Writer", "notificationlist": [{"name": "AXTitleChanged", "target": "*", "enable": 0}]},
    {"appname": "*", "notificationlist": [{"name": "AXFocusedUIElementChanged", "target": "*", "enable": 0}]}])"));
  // Writer is watched under its own key and, through "*", under the lower-case "writer", which
  // gives process 801 two registrations. Other has the one from "*". An address that ends at the
  // colon, such as "801:", is the application element itself.
  const json s = state()["axNotifications"];
  EXPECT_EQ(s["settings"], json({"*", "Writer"}));
  // The "*" entry is used though it says "enable" 0, by the applications it covers and by Writer.
  EXPECT_EQ(s["registrations"], json::parse(R"({"Writer": [["AXFocusedUIElementChanged", "801:"]],
                                                  "other": [["AXFocusedUIElementChanged", "802:"]],
                                                  "writer": [["AXFocusedUIElementChanged", "801:"]]})"));
  // A focus that goes away is no notification.
  EXPECT_TRUE(raise("object:state-changed:focused", kWriterPid, "/0/1", 0));
  EXPECT_EQ(calls("doaxfocuseduielementchanged").first, 0);
  EXPECT_TRUE(raise("object:state-changed:focused", kWriterPid, "/0/1", 1));
  // Once for each key that watches Writer.
  EXPECT_EQ(calls("doaxfocuseduielementchanged"), std::pair(2, json({kWriterPid, "Subject"})));
}

}  // namespace
