/*
 * Drives UIElementLayer against a headless accessibility bus whose applications are JSON trees.
 * Tests reach the layer by direct calls through layer(), or by send(), which passes a command by
 * class and id with its parameter and reply as JSON. Within a test the order of steps matters:
 * "SetE" puts an element in the target slot, and later reads, writes, actions and finds work on
 * whatever that slot holds. Where a command gives no reply, its effect is checked by reading the
 * target back or by looking at the actions the bus recorded.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "accessibility/UIElementLayer.h"
#include "core/Descriptor.h"
#include "library/ValueJson.h"
#include "library/loop/ScriptInterrupt.h"
#include "platform/headless/HeadlessAccessibility.h"
#include "support/TestApplet.h"

using namespace quillet;
using nlohmann::json;
using quillet::testing::TestApplet;

namespace {

// Ties the workspace entry to the tree on the bus, so that the name "Editor" leads to that tree.
// The bus also writes it into its own strings, as in "501:/0/3 click".
constexpr int64_t kEditorPid = 501;

// An editor with its document window focused, and two more windows.
const json kEditorTree = json::parse(R"({
  "role": "application", "name": "Editor",
  "children": [
    {"role": "frame", "name": "Doc", "states": ["enabled", "active"], "frame": [100, 50, 400, 300],
     "children": [
       {"role": "panel", "frame": [100, 350, 400, 40], "children": [
         {"role": "push button", "name": "OK", "actions": ["click"], "frame": [110, 360, 60, 20]},
         {"role": "push button", "description": "close button", "actions": ["click"]},
         {"role": "panel", "children": [
           {"role": "push button", "name": "Save", "states": ["enabled"], "actions": ["click"]}]}]},
       {"role": "push button", "name": "OK", "actions": ["click"]},
       {"role": "text", "name": "", "states": ["enabled", "focused"], "frame": [110, 80, 200, 20],
        "text": "hello world", "editable": true, "actions": ["activate"]},
       {"role": "check box", "name": "Wrap", "states": ["enabled", "checked"], "actions": ["click"]},
       {"role": "list", "children": [{"role": "list item", "name": "One"}, {"role": "list item", "name": "Two"}]},
       {"role": "slider", "name": "Zoom", "value": 1.5}]},
    {"role": "frame", "name": "Untitled", "frame": [0, 0, 10, 10]},
    {"role": "frame", "name": "Untitled 2"}]
})");

// Stands for a command that gave no reply at all, so that this can sit in a table beside real
// answers. It differs from the missing value, which is a reply and reads {"$": "missing"}.
const json kNoReply = "(no reply)";

class UIElements : public ::testing::Test {
protected:
  // Both halves are needed: the workspace knows the application by name and process id, the bus
  // holds its elements under the same id. Tests later pass the bus a null tree to make the
  // application quit.
  void SetUp() override {
    applet.workspace().setApplications({{"Editor", "org.example.Editor", kEditorPid, "/usr/bin/editor", true}});
    bus().setApplication(kEditorPid, &kEditorTree);
  }
  platform::headless::HeadlessAccessibilityBus& bus() {
    // The cast is unchecked, so it holds only while the test applet's platform supplies the
    // headless bus.
    return static_cast<platform::headless::HeadlessAccessibilityBus&>(*applet.app().platform().accessibility);
  }
  UIElementLayer& layer() { return applet.app().component<UIElementLayer>(); }

  // Sends a command as a script does, with the parameter and the reply in the control channel's
  // JSON forms.
  json send(std::string_view eventClass, std::string_view eventId, const json& parameter) {
    // The dereferences presume that both codes are well formed and that the parameter has a script
    // value; a test has to pass nothing else.
    auto reply = applet.app().sendCommand(*FourCharCode::fromText(eventClass), *FourCharCode::fromText(eventId),
                                          valueToDescriptor(*valueFromJson(parameter)));
    // The empty reply must be sorted out before the conversion below dereferences it.
    if (!reply) return kNoReply;
    return valueToJson(*descriptorToValue(*reply));
  }
  // Describes the results of a path search from the editor.
  json search(const json& path) {
    // Throws if an item of the path is not a string, so numbers are written as text, as in
    // {"Index", "2"}.
    std::vector<std::string> items = path.get<std::vector<std::string>>();
    json described = json::array();
    // No start element is given here. The false in the loop asks for the reply form: curly quotes,
    // and no description in place of an absent title.
    for (const auto& result : layer().getElementFromApp(ScriptValue("Editor"), items, nullptr))
      described.push_back(layer().descriptionOfValue(result, false));
    return described;
  }
  // Reads the target slot. The default pair is enough to tell which element is in it, and the
  // answer is kNoReply while the slot is empty.
  json target(const json& attributes = {"AXRole", "AXTitle"}) { return send("UIEl", "GetV", attributes); }

  // The framework builds a new fixture for each test, so slots, saved values and changed
  // attributes do not pass from one test to the next.
  TestApplet applet;
};

// A path is read as pairs, each working on the elements the pair before it left. {"Attr",
// "AXFocusedWindow", "Index", "2"} goes from the application to its active window Doc, then to
// Doc's second child, the OK button.
TEST_F(UIElements, PathSearch) {
  struct Case {
    const char* what;
    json path;
    // A braced list makes a JSON array even when it holds one text, which matches the array that
    // search() returns. Order counts in the comparison.
    json found;
  };
  const Case cases[] = {
      {"an unanchored pattern matches anywhere", {"AXTitle", "Untitled"}, {"<AXWindow: “Untitled”>", "<AXWindow: “Untitled 2”>"}},
      {"anchors match whole texts", {"AXTitle", "^Untitled$"}, {"<AXWindow: “Untitled”>"}},
      {"a path of three items uses its first pair", {"AXTitle", "^Untitled$", "AXRole"}, {"<AXWindow: “Untitled”>"}},
      {"a path of one item is the start", {"AXRole"}, {"<AXApplication: “Editor”>"}},
      {"an attribute list matches direct children only",
       {"Attr", "AXFocusedWindow", "AXRole AXTitle", "^AXButton OK$"}, {"<AXButton: “OK”>"}},
      {"a first key with an empty value names an attribute", {"AXWindows", ""},
       {"<AXWindow: “Doc”>", "<AXWindow: “Untitled”>", "<AXWindow: “Untitled 2”>"}},
      {"AnyRole descends to the following pair's match",
       {"Attr", "AXFocusedWindow", "AnyRole", ".*", "AXRole AXTitle", "^AXButton Save$"}, {"<AXButton: “Save”>"}},
      {"AnyRole without a match anywhere finds nothing",
       {"Attr", "AXFocusedWindow", "AnyRole", ".*", "AXRole AXTitle", "^AXButton Quit$"}, json::array()},
      {"AnyRole only through the roles it names",
       {"Attr", "AXFocusedWindow", "AnyRole", "AXList", "AXTitle", "Save"}, json::array()},
      {"FindSelf tests the elements themselves",
       {"AXRole", "AXWindow", "FindSelf", "", "AXTitle", "^Untitled$"}, {"<AXWindow: “Untitled”>"}},
      {"Index is 1-based", {"Attr", "AXFocusedWindow", "Index", "2"}, {"<AXButton: “OK”>"}},
      {"Index 0 is nothing", {"Attr", "AXFocusedWindow", "Index", "0"}, json::array()},
      {"Index past the last child is nothing", {"Attr", "AXFocusedWindow", "Index", "7"}, json::array()},
      {"the actions pseudo-attribute", {"Attr", "AXFocusedWindow", "actions", "AXConfirm"}, {"<AXTextField: “”>"}},
      {"the description pseudo-attribute falls back to the description",
       {"Attr", "AXFocusedWindow", "Index", "1", "description", "close button"}, {"<AXButton>"}},
      {"the lineage pseudo-attribute",
       {"Attr", "AXFocusedWindow", "AnyRole", ".*", "lineage", "^<AXApplication: \"Editor\">\n <AXWindow: \"Doc\">\n  <AXGroup>\n   <AXGroup>\n    <AXButton: \"Save\">\n$"},
       {"<AXButton: “Save”>"}},
      {"attribute values that are not elements pass on", {"Attr", "AXFocusedWindow", "Attr", "AXPosition"}, {"x=100 y=50"}},
      {"a number in a match text", {"Attr", "AXFocusedWindow", "AXValue", "^1$"}, {"<AXCheckBox: “Wrap”>"}},
      {"an empty notification slot starts nothing", {"AXEl", "", "Index", "1"}, json::array()},
      {"CreatedWindow without a window ends the search", {"CreatedWindow", "", "Index", "1"}, json::array()},
      {"an invalid pattern matches nothing", {"AXTitle", "(("}, json::array()},
  };
  // Goes on after a failing case, and names the case by its description, since a path alone says
  // little.
  for (const auto& c : cases) EXPECT_EQ(search(c.path), c.found) << c.what;
}

// Covers the other places a search can begin: the target slot, an element handed in by the caller,
// and the different ways to name an application.
TEST_F(UIElements, PathSearchFromTheSlotsAndAStartElement) {
  // The reply is the number of elements found; the first of them becomes the target.
  EXPECT_EQ(send("UIEl", "SetE", {"Editor", {"AXTitle", "^Doc$"}}), 1);
  // The path starts at the target Doc and not at the application, so index 4 is Doc's fourth
  // child.
  EXPECT_EQ(search({"UIEl", "", "Index", "4"}), json{"<AXCheckBox: “Wrap”>"});

  const auto untitled = layer().getElementFromApp(ScriptValue("Editor"), {"AXTitle", "^Untitled$"}, nullptr);
  // Stops the test here if the search failed, because front() on an empty vector is undefined.
  ASSERT_EQ(untitled.size(), 1u);
  const auto start = *untitled.front().element();
  // With a start element "CreatedWindow" has something to begin from. The same key without one
  // ends the search, as the table in PathSearch shows.
  EXPECT_EQ(layer().getElementFromApp(ScriptValue::integer(kEditorPid), {"CreatedWindow", ""}, start).size(), 1u);
  // Designators: a process id, a running-application record, a name not running, another kind.
  EXPECT_EQ(layer().getElementFromApp(ScriptValue::integer(kEditorPid), {"AXRole", "AXWindow"}, nullptr).size(), 3u);
  // The process identifier is the only field given, so it alone has to be enough to find the
  // application.
  ScriptRecord record{{std::string("processIdentifier"), ScriptValue::integer(kEditorPid)}};
  EXPECT_EQ(layer().getElementFromApp(ScriptValue(record), {"AXRole", "AXWindow"}, nullptr).size(), 3u);
  EXPECT_TRUE(layer().getElementFromApp(ScriptValue("Nope"), {"AXRole", "AXWindow"}, nullptr).empty());
  // No application is registered under this id. Like an unknown name, it gives an empty result and
  // not an error.
  EXPECT_TRUE(layer().getElementFromApp(ScriptValue::integer(4242), {"AXRole", "AXWindow"}, nullptr).empty());
  EXPECT_TRUE(layer().getElementFromApp(ScriptValue(true), {"AXRole", "AXWindow"}, nullptr).empty());
}

// An application whose elements link back to their ancestors, two ways from each panel: a
// descent that keeps no record of where it has been doubles its work at every level, for ever.
constexpr int64_t kLooperPid = 502;
// A link names its element by child positions from the root, counted from 0: "/0" is the window,
// "/0/1" its second panel and "" the application itself. So "/0" leads to "/0/0", which leads
// straight back to "/0".
const json kLoopingTree = json::parse(R"({
  "role": "application", "name": "Looper",
  "children": [
    {"role": "frame", "name": "Main", "children": [
      {"role": "panel", "children": [{"link": "/0"}, {"link": "/0/1"}]},
      {"role": "panel", "children": [{"link": "/0/0"}, {"link": ""},
        {"role": "push button", "name": "OK"}]}]}]
})");

TEST_F(UIElements, ASearchVisitsEachElementOnceAndEndsAtItsBudgetOrAStop) {
  bus().setApplication(kLooperPid, &kLoopingTree);
  const json toButton = {"AXRole", "AXWindow", "AnyRole", ".*", "AXRole AXTitle", "^AXButton OK$"};
  const json toNothing = {"AXRole", "AXWindow", "AnyRole", ".*", "AXRole AXTitle", "^AXButton Quit$"};
  // The double braces make an object with one key; single braces would make an array of two texts.
  const json missing = {{"$", "missing"}};
  struct Case {
    const char* what;
    json path;
    double budget;
    bool stopped;
    // A search that ran to its end replies with a count, and 0 means that nothing matched. One
    // that was cut short replies with the missing value, so a script can tell the two apart.
    json reply;
  };
  // The same path that finds the button in the first case is used for the cut-short ones, so only
  // the budget or the stop can account for their replies.
  const Case cases[] = {
      {"through the links to a match", toButton, kSearchBudgetSeconds, false, 1},
      {"through the links to no match", toNothing, kSearchBudgetSeconds, false, 0},
      {"past its budget", toButton, 0, false, missing},
      {"when a stop is due", toButton, kSearchBudgetSeconds, true, missing},
  };
  for (const auto& c : cases) {
    layer().searchBudgetSeconds = c.budget;
    if (c.stopped) scriptInterrupt::requestStop();
    // An EXPECT and not an ASSERT, so that a failing case still reaches the clearing of the stop
    // below.
    EXPECT_EQ(send("UIEl", "SetE", {kLooperPid, c.path}), c.reply) << c.what;
    // The stop is requested through a free function and not through the fixture, so a request left
    // standing could end searches in later cases and tests.
    scriptInterrupt::clearStop();
  }
}

// "PerformAction" acts on the elements found so far and passes them on, so the search still
// returns the check box.
TEST_F(UIElements, PerformActionInAPathKeepsTheElements) {
  EXPECT_EQ(search({"Attr", "AXFocusedWindow", "AXTitle", "^Wrap$", "PerformAction", "AXPress"}),
            json{"<AXCheckBox: “Wrap”>"});
  // The bus records the process id, the element's path and its own name for the action: AXPress
  // arrives as "click". Wrap is Doc's fourth child, which is position 3 counted from 0.
  EXPECT_EQ(bus().performed(), std::vector<std::string>{"501:/0/3 click"});
}

TEST_F(UIElements, AnyRoleDescentEndsWithinTheStepLimit) {
  // A button at the bottom of a chain of panels: each level down costs the search two steps.
  struct Case {
    int depth;
    json found;
  };
  // At two steps a level, 100 panels cost about 200 steps and 300 panels about 600. The limit lies
  // somewhere between; the test does not fix its exact value.
  const Case cases[] = {{100, {"<AXButton: “Deep”>"}}, {300, json::array()}};
  for (const auto& c : cases) {
    json chain = {{"role", "push button"}, {"name", "Deep"}};
    // Builds from the inside out: the button comes first, and each pass wraps what exists in one
    // more panel. The braces around chain make the array that "children" needs.
    for (int i = 0; i < c.depth; ++i) chain = {{"role", "panel"}, {"children", {chain}}};
    const json tree = {{"role", "application"}, {"name", "Editor"}, {"children", {chain}}};
    // Takes the place of the tree from SetUp under the same process id, so the name "Editor" now
    // leads to the chain.
    bus().setApplication(kEditorPid, &tree);
    EXPECT_EQ(search({"AXRole", "AXGroup", "AnyRole", "AXGroup", "AXTitle", "^Deep$"}), c.found) << c.depth;
  }
}

// "regex" searches anywhere in the value, while an empty mode compares whole texts, so "^Untitled"
// is then plain text and does not equal "Untitled 2". "not" turns the result of either round. A
// pattern that does not compile counts as no match in "regex" mode.
TEST(UIElementMatch, Modes) {
  struct Case {
    const char *value, *pattern, *mode;
    bool matched;
  };
  const Case cases[] = {
      {"Untitled 2", "^Untitled", "regex", true},      {"Untitled 2", "^Untitled", "not regex", false},
      {"Untitled 2", "^Untitled", "", false},          {"Untitled", "Untitled", "", true},
      {"Untitled", "Untitled", "not", false},          {"Untitled 2", "Untitled", "not", true},
      {"Untitled", "((", "regex", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(UIElementUtilities_matchString(c.value, c.pattern, c.mode), c.matched) << c.value << " / " << c.mode;
}

// Match texts of elements of every kind one after the other: each element's own role and
// interfaces decide which of the listed attributes it has, never those of the element before.
TEST_F(UIElements, MatchTexts) {
  struct Case {
    const char* path;  // in the editor's tree
    // Names are separated by one or more spaces; the pieces of the result are joined by exactly
    // one.
    const char* attributes;
    std::string text;
  };
  // An attribute the element lacks leaves an empty piece and keeps its place. For "/0" the pieces
  // are "AXWindow", "" and "Doc", which join to "AXWindow  Doc" with two spaces. Actions and
  // lineage end every line with a newline, the last one too, so patterns have to allow for it.
  const Case cases[] = {
      {"", "AXRole AXWindows AXTitle", "AXApplication <array of size 3> Editor"},
      {"/0", "AXRole AXWindows AXTitle", "AXWindow  Doc"},
      {"/0/3", "AXValue AXRole", "1 AXCheckBox"},
      {"/0/0/1", "AXTitle   description AXRole", " <AXButton: \"close button\"> AXButton"},
      {"/0/2", "AXRole AXValue AXNumberOfCharacters", "AXTextField hello world 11"},
      {"/0/5", "AXValue AXNumberOfCharacters", "1.5 "},
      {"/0/2", "actions", "AXPress\nAXConfirm\n"},
      {"/0/0/2/0", "AXNoSuchAttribute lineage", " <AXApplication: \"Editor\">\n <AXWindow: \"Doc\">\n  <AXGroup>\n   <AXGroup>\n    <AXButton: \"Save\">\n"},
      {"/0/0/2/0", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(layer().matchText(bus().object(kEditorPid, c.path), c.attributes), c.text) << c.path << " " << c.attributes;

  // The element of an application that has quit has none of them.
  const auto doc = bus().object(kEditorPid, "/0");
  bus().setApplication(kEditorPid, nullptr);
  // Three empty pieces with a space between them make two spaces.
  EXPECT_EQ(layer().matchText(doc, "AXRole AXTitle AXChildren"), "  ");
}

// Each value has two texts. The short form uses straight quotes and falls back to the description
// when there is no title; the reply form uses curly quotes and leaves the title out.
TEST_F(UIElements, DescriptionsAndLineage) {
  const auto doc = *layer().getElementFromApp(ScriptValue("Editor"), {"AXTitle", "^Doc$"}, nullptr).front().element();
  // Positions count from 0 here, unlike "Index" in a path: child 0 of Doc is the panel, and child
  // 1 of that is the button with only a description.
  const auto close = layer().copyIndexElementInChildren(layer().copyIndexElementInChildren(doc, 0), 1);
  struct Case {
    ElementValue value;
    std::string shortForm, replyForm;
  };
  const Case cases[] = {
      {{doc}, "<AXWindow: \"Doc\">", "<AXWindow: “Doc”>"},
      {{close}, "<AXButton: \"close button\">", "<AXButton>"},
      {{platform::Point{10.5, -2}}, "x=10.5 y=-2", "x=10.5 y=-2"},
      {{ElementSize{400, 300}}, "w=400 h=300", "w=400 h=300"},
      {{platform::Rect{1, 2, 3, 4}}, "x=1 y=2 w=3 h=4", "x=1 y=2 w=3 h=4"},
      {{platform::TextRange{3, 5}}, "pos=3 len=5", "pos=3 len=5"},
      {{ElementValueList{{int64_t(1)}, {int64_t(2)}}}, "<array of size 2>", "<array of size 2>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layer().descriptionOfValue(c.value), c.shortForm);
    EXPECT_EQ(layer().descriptionOfValue(c.value, false), c.replyForm);
  }
  // Runs from the application down to the element itself, which is the last entry.
  EXPECT_EQ(layer().lineageOfUIElement(close),
            (std::vector<std::string>{"<AXApplication: \"Editor\">", "<AXWindow: \"Doc\">", "<AXGroup>",
                                      "<AXButton: \"close button\">"}));
  // An element of an application that has quit is shown by its place on the bus.
  bus().setApplication(kEditorPid, nullptr);
  EXPECT_EQ(layer().descriptionOfValue(ElementValue{doc}), "<element 501:/0>");
  EXPECT_EQ(layer().lineageDescriptionOfUIElement(doc), "<element 501:/0>\n");
}

// The steps build on each other: a target is set, saved under a name, moved by searches and finds,
// and brought back by that name.
TEST_F(UIElements, TargetSaveLoadAndFind) {
  EXPECT_EQ(send("UIEl", "SetE", {"Nope", {"AXRole", "AXWindow"}}), 0);
  EXPECT_EQ(target(), kNoReply);  // no target yet: the command does nothing
  // Three windows match, and the first of them, Doc, becomes the target.
  EXPECT_EQ(send("UIEl", "SetE", {"Editor", {"AXRole", "^AXWindow$"}}), 3);
  EXPECT_EQ(target(), json({"AXWindow", "Doc"}));
  // An application without a path does nothing. Doc stays the target, which is why the next line
  // can save it.
  EXPECT_EQ(send("UIEl", "SetE", {"Editor"}), kNoReply);

  EXPECT_EQ(send("UIEl", "Save", {"doc", "UIEl"}), kNoReply);
  EXPECT_EQ(send("UIEl", "Save", {"none", "AXEl"}), kNoReply);  // empty slot: nothing saved
  // Moves the target away from Doc, so that the later load has a visible effect.
  EXPECT_EQ(send("UIEl", "SetE", {"Editor", {"Attr", "AXFocusedWindow", "AnyRole", ".*", "AXTitle", "^Save$"}}), 1);
  EXPECT_EQ(target(), json({"AXButton", "Save"}));

  struct Find {
    json parameter, answer, targetAfter;
  };
  // The order of the rows matters, since a find that answers 1 moves the target and the next row
  // starts there. From the Save button, "parentandself" accepts the button itself, while "Parent"
  // begins above it and finds no button. The next rows climb to the nearest panel and then to Doc.
  // Above Doc only the application is left, and "not" rejects its title "Editor".
  const Find finds[] = {
      {{"parentandself", {"AXRole", "AXButton", ""}}, 1, {"AXButton", "Save"}},
      {{"Parent", {"AXRole", "AXButton", ""}}, 0, {"AXButton", "Save"}},
      {{"Parent", {"AXRole", "AXGroup", ""}}, 1, {"AXGroup", {{"$", "missing"}}}},
      {{"Parent", {"AXTitle", "^D", "regex"}}, 1, {"AXWindow", "Doc"}},
      {{"Parent", {"AXTitle", "Editor", "not"}}, 0, {"AXWindow", "Doc"}},
      {{"Parent", {"AXRole", "AXWindow"}}, 0, {"AXWindow", "Doc"}},
      {{"sideways", {"AXRole", "AXWindow", ""}}, 0, {"AXWindow", "Doc"}},
      {{"Parent"}, kNoReply, {"AXWindow", "Doc"}},
  };
  for (const auto& f : finds) {
    EXPECT_EQ(send("UIEl", "Find", f.parameter), f.answer) << f.parameter;
    // Read after every row, because a find that answers 0 or gives no reply must leave the target
    // where it was.
    EXPECT_EQ(target(), f.targetAfter) << f.parameter;
  }

  EXPECT_EQ(send("UIEl", "Load", {"doc"}), kNoReply);
  EXPECT_EQ(target(), json({"AXWindow", "Doc"}));
  EXPECT_EQ(send("UIEl", "Load", {"never saved"}), kNoReply);
  // Loading a name that was never saved empties the slot and does not keep the old target.
  EXPECT_EQ(target(), kNoReply);
  // With an empty slot a find still answers 0, whereas reading attributes gives no reply.
  EXPECT_EQ(send("UIEl", "Find", {"parent", {"AXRole", "AXWindow", ""}}), 0);
}

// Goes through reads of plain attributes, then of attributes that take a parameter, and last
// through the notification slot.
TEST_F(UIElements, ReadingValues) {
  ASSERT_EQ(send("UIEl", "SetE", {"Editor", {"AXTitle", "^Doc$"}}), 1);
  const json missing = {{"$", "missing"}};
  // An attribute that does not exist gives the missing value in its own place, so answers line up
  // with the names asked for. Truth values come back as 1 and 0.
  EXPECT_EQ(target({"AXRole", "AXNoSuchAttribute", "AXPosition", "AXSize", "AXFrame", "AXEnabled", "AXFocused"}),
            json({"AXWindow", missing, "x=100 y=50", "w=400 h=300", "x=100 y=50 w=400 h=300", 1, 0}));
  EXPECT_EQ(target({"AXChildren"}), json({{"<AXGroup>", "<AXButton: “OK”>", "<AXTextField: “”>",
                                           "<AXCheckBox: “Wrap”>", "<AXList>", "<AXSlider: “Zoom”>"}}));
  // An empty list of names is answered with an empty list, which is not the same as no reply.
  EXPECT_EQ(target(json::array()), json::array());
  // A window does not list the text attributes: they are not read.
  EXPECT_EQ(target({"AXValue", "AXSelectedText"}), json({missing, missing}));

  // An empty value makes the first key name an attribute to follow, here the one leading to the
  // text field.
  ASSERT_EQ(send("UIEl", "SetE", {"Editor", {"AXFocusedUIElement", ""}}), 1);
  EXPECT_EQ(target({"AXRole", "AXValue", "AXNumberOfCharacters", "AXSelectedTextRange", "AXParent"}),
            json({"AXTextField", "hello world", 11, "pos=0 len=0", "<AXWindow: “Doc”>"}));
  EXPECT_EQ(send("UIEl", "PAtr", json::array()), json({"AXStringForRange", "AXBoundsForRange"}));

  struct Parameterized {
    // The parameter holds the attribute, the attribute's own parameter and a name to save the
    // result under. With the third item left out the answer is the missing value.
    json parameter, answer;
  };
  // Ranges count from 0: position 6 with length 5 in "hello world" is "world". A length of 50 runs
  // past the end and gives the missing value, as does a parameter that is not a range. Bounds are
  // worked out per character: 5 characters are 40 wide, starting at the field's own corner.
  const Parameterized reads[] = {
      {{"AXStringForRange", "pos=6 len=5", ""}, "world"},
      {{"AXBoundsForRange", "pos=0 len=5", "r"}, "x=110 y=80 w=40 h=20"},
      {{"AXStringForRange", "pos=6 len=50", ""}, missing},
      {{"AXStringForRange", "10", ""}, missing},
      {{"AXStringForRange", 10, ""}, missing},
      {{"AXValue", "", "v"}, "hello world"},
      {{"AXValue", missing, "m"}, "hello world"},
      {{"AXStringForRange", "pos=6 len=5"}, missing},
  };
  for (const auto& r : reads) EXPECT_EQ(send("UIEl", "Val_", r.parameter), r.answer) << r.parameter;
  // Values are saved as they were read, except when the parameter was the missing value; a range
  // saved under a name is a parameter again.
  EXPECT_TRUE(layer().targetUIElementDic().contains("r"));
  EXPECT_TRUE(layer().targetUIElementDic().contains("v"));
  EXPECT_FALSE(layer().targetUIElementDic().contains("m"));
  EXPECT_EQ(send("UIEl", "Val_", {"AXStringForRange", "pos=0 len=4", "range"}), "hell");
  // Replaces the text "hell" that the line above saved under this name. Position 1 with length 3
  // then gives "ell".
  layer().targetUIElementDic()["range"] = ElementValue{platform::TextRange{1, 3}};
  EXPECT_EQ(send("UIEl", "Val_", {"AXStringForRange", "range", ""}), "ell");
  // A saved name inside a list of one item works like the bare name.
  EXPECT_EQ(send("UIEl", "Val_", {"AXStringForRange", {"range"}, ""}), "ell");

  // The notification commands do nothing while no notification element is set.
  EXPECT_EQ(send("AXEl", "GetV", {"AXRole"}), kNoReply);
  EXPECT_EQ(send("AXEl", "Val_", {"AXStringForRange", "pos=0 len=1", ""}), kNoReply);
  EXPECT_EQ(send("AXEl", "SetV", {"AXValue", "x"}), kNoReply);
  EXPECT_EQ(send("UIEl", "AXEl", json::array()), kNoReply);
  // The target is still the text field, so the command before it did not clear it from the empty
  // notification slot.
  EXPECT_EQ(target({"AXRole"}), json({"AXTextField"}));
  // Fills the notification slot directly, without a notification having to arrive.
  layer().setHadleAXNotificationElementRef(layer().targetUIElementRef());
  EXPECT_EQ(send("AXEl", "GetV", {"AXValue"}), json({"hello world"}));
}

// Setting gives no reply whether or not it worked, so each step reads the attribute back.
TEST_F(UIElements, SettingValues) {
  ASSERT_EQ(send("UIEl", "SetE", {"Editor", {"AXTitle", "^Doc$"}}), 1);
  struct Set {
    json parameter;
    json read, after;
  };
  // Rows share one window and build on each other: the second expects the position that the first
  // one set. In the third the items are taken as pairs, and the fifth, which has no partner, is
  // dropped.
  const Set sets[] = {
      {{"AXPosition", "x=10 y=20"}, {"AXPosition"}, {"x=10 y=20"}},
      {{"AXPosition", "x=30"}, {"AXPosition"}, {"x=10 y=20"}},  // not every number: nothing set
      {{"AXSize", "w=50 h=60", "AXPosition", "x=1 y=2", "AXSize"}, {"AXFrame"}, {"x=1 y=2 w=50 h=60"}},
      {{"AXTitle", "Renamed"}, {"AXTitle"}, {"Doc"}},  // titles cannot be set
  };
  for (const auto& s : sets) {
    EXPECT_EQ(send("UIEl", "SetV", s.parameter), kNoReply);
    EXPECT_EQ(target(s.read), s.after) << s.parameter;
  }

  ASSERT_EQ(send("UIEl", "SetE", {"Editor", {"AXFocusedUIElement", ""}}), 1);
  EXPECT_EQ(send("UIEl", "SetV", {"AXValue", "hello"}), kNoReply);
  EXPECT_EQ(target({"AXValue"}), json({"hello"}));
  EXPECT_EQ(send("UIEl", "SetV", {"AXValue", "changed", "AXPosition"}), kNoReply);  // three items, no savedvalue
  EXPECT_EQ(target({"AXValue"}), json({"hello"}));
  // Position 1 with length 2 in "hello" selects "el", so this relies on the text set above.
  EXPECT_EQ(send("UIEl", "SetV", {"AXSelectedTextRange", "pos=1 len=2"}), kNoReply);
  EXPECT_EQ(target({"AXSelectedText"}), json({"el"}));

  // A saved value set as it is.
  layer().targetUIElementDic()["where"] = ElementValue{platform::Point{5, 6}};
  // The third item makes "where" the name of a saved value and not a text to set. Its letter case
  // does not matter, as "savedvalue" below works too.
  EXPECT_EQ(send("UIEl", "SetV", {"AXPosition", "where", "SavedValue"}), kNoReply);
  EXPECT_EQ(target({"AXPosition"}), json({"x=5 y=6"}));
  // A new value, so that the two commands below can be told apart: "other" leaves 5 and 6 in
  // place, "savedvalue" brings 7 and 8.
  layer().targetUIElementDic()["where"] = ElementValue{platform::Point{7, 8}};
  EXPECT_EQ(send("UIEl", "StSV", {"AXPosition", "where", "other"}), kNoReply);
  EXPECT_EQ(target({"AXPosition"}), json({"x=5 y=6"}));
  EXPECT_EQ(send("UIEl", "StSV", {"AXPosition", "where", "savedvalue", "AXSize"}), kNoReply);
  EXPECT_EQ(target({"AXPosition"}), json({"x=7 y=8"}));

  ASSERT_EQ(send("UIEl", "SetE", {"Editor", {"Attr", "AXFocusedWindow", "AXTitle", "^Zoom$"}}), 1);
  EXPECT_EQ(send("UIEl", "SetV", {"AXValue", "0.5"}), kNoReply);
  // The text "0.5" was set as a number, since the slider answers with a number.
  EXPECT_EQ(target({"AXValue"}), json({0.5}));
}

// An action replies 0 when it was done and -1 when it failed, and an empty parameter gets no
// reply.
TEST_F(UIElements, Actions) {
  ASSERT_EQ(send("UIEl", "SetE", {"Editor", {"Attr", "AXFocusedWindow", "AXTitle", "^Wrap$"}}), 1);
  struct Action {
    json parameter, answer;
  };
  const Action actions[] = {
      {{"AXPress"}, 0},
      {{"click", json::object()}, -1},  // a mouse click, and no position to click at
      {{"AXConfirm"}, -1},             // a check box has nothing to confirm
      {{"clickElement", {{"clickButton", "right"}}}, -1},
      {json::array(), kNoReply},
  };
  for (const auto& a : actions) EXPECT_EQ(send("UIEl", "PAct", a.parameter), a.answer) << a.parameter;
  // Of all the rows only the first reached the element; the failed ones left no trace on the bus.
  EXPECT_EQ(bus().performed(), std::vector<std::string>{"501:/0/3 click"});
  EXPECT_EQ(send("AXEl", "PAct", {"AXPress"}), -1);  // an empty slot fails in the bus
}

TEST_F(UIElements, AnApplicationThatQuitLeavesDeadElements) {
  ASSERT_EQ(send("UIEl", "SetE", {"Editor", {"AXTitle", "^Doc$"}}), 1);
  // Only the tree goes. The workspace still lists the editor, so the name is still known while
  // nothing can be found under it.
  bus().setApplication(kEditorPid, nullptr);
  // The slot still holds its element, so there is a reply with a missing value for each attribute,
  // and not the silence of an empty slot.
  EXPECT_EQ(target(), json({{{"$", "missing"}}, {{"$", "missing"}}}));
  EXPECT_EQ(send("UIEl", "PAct", {"AXPress"}), -1);
  EXPECT_EQ(send("UIEl", "Find", {"parent", {"AXRole", "AXApplication", ""}}), 0);
  EXPECT_EQ(send("UIEl", "SetE", {"Editor", {"AXTitle", "^Doc$"}}), 0);
}

}  // namespace
