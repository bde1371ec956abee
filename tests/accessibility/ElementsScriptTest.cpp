// A script reaching other applications' elements through its command table, on the headless
// backend's element trees set by the driver.
#include <gtest/gtest.h>

#include "support/AppletProcess.h"

namespace {

using nlohmann::json;
using quillet::testing::AppletProcess;

const std::string kScript = R"(
function doInit() return {} end
function doRun() return {} end
function doEdit(pid)
  local found = quillet.setUIElement{pid, {"Attr", "AXFocusedWindow", "AXRole", "^AXTextField$"}}
  quillet.setUIElementValue{"AXValue", "typed"}
  quillet.UIElSave{"field", "UIEl"}
  quillet.setUIElement{pid, {"AXTitle", "Doc"}}
  quillet.UIElLoad{"field"}
  return {result = {found, quillet.getUIElementValue{"AXRole", "AXValue"},
                    quillet.send("UIEl", "Val_", {"AXStringForRange", "pos=1 len=3", ""}),
                    quillet.UIElPerformAction{"AXConfirm"}, quillet.getHadleAXNotificationElementRefValue{"AXRole"}}}
end
function doSearch(pid, path) return {result = quillet.setUIElement{pid, path}} end
)";

// The expected list is built in order: 1 element found, its role and new value, then "ype",
// because pos=1 len=3 of "typed" skips the "t" and stops before the "d", and finally 0 for an
// action that succeeded.
TEST(ElementsScript, CommandsFromAHandler) {
  AppletProcess p("Lifecycle.app", &kScript);
  const json tree = {{"role", "application"},
                     {"name", "Editor"},
                     {"children",
                      {{{"role", "frame"},
                        {"name", "Doc"},
                        {"states", {"active"}},
                        {"children",
                         {{{"role", "entry"}, {"text", "hello"}, {"editable", true}, {"actions", {"activate"}}}}}}}}};
  ASSERT_TRUE(p.request({{"op", "elements"}, {"applications", {{{"processIdentifier", 501}, {"root", tree}}}}})["ok"]);
  p.request({{"op", "call"}, {"handler", "doEdit"}, {"args", {501}}});
  const auto returned = p.waitForReturn("doedit");
  ASSERT_TRUE(returned) << p.standardError();
  // The notification slot is empty: its command answers nothing, which ends the list.
  EXPECT_EQ((*returned)["result"]["result"], json({1, {"AXTextField", "typed"}, "ype", 0}));
  // AXConfirm reaches the tree as the entry's own action name, "activate", on child 0 of window 0.
  EXPECT_EQ(p.request({{"op", "elements"}})["performed"], json({"501:/0/0 activate"}));
  // A root that is a number instead of an object is refused.
  EXPECT_FALSE(p.request({{"op", "elements"}, {"applications", {{{"processIdentifier", 501}, {"root", 5}}}}})["ok"]);
}

// An application whose panels link back to the window and to each other: a descent through
// any role once went round them for ever, and held the quit with it.
TEST(ElementsScript, ASearchThroughElementsThatLoopBackEndsAndTheQuitIsServed) {
  AppletProcess p("Lifecycle.app", &kScript);
  const json looping = json::parse(R"({"role": "application", "name": "Looper", "children": [
    {"role": "frame", "name": "Main", "children": [
      {"role": "panel", "children": [{"link": "/0"}, {"link": "/0/1"}]},
      {"role": "panel", "children": [{"link": "/0/0"}, {"link": ""}, {"role": "panel", "children": [
        {"link": "/0/1"}, {"role": "push button", "name": "OK"}]}]}]}]})");
  ASSERT_TRUE(p.request({{"op", "elements"}, {"applications", {{{"processIdentifier", 502}, {"root", looping}}}}})["ok"]);
  struct Case {
    const char* button;
    int found;
  };
  for (const Case& c : {Case{"^AXButton OK$", 1}, Case{"^AXButton Quit$", 0}}) {
    p.request({{"op", "call"},
               {"handler", "doSearch"},
               {"args", {502, {"AXRole", "AXWindow", "AnyRole", ".*", "AXRole AXTitle", c.button}}}});
    const auto returned = p.waitForReturn("dosearch");
    ASSERT_TRUE(returned) << p.standardError();
    EXPECT_EQ((*returned)["result"]["result"], c.found) << c.button;
  }
  p.request({{"op", "quit"}});
  ASSERT_EQ(p.waitForExit(), 0) << p.standardError();
  EXPECT_EQ(p.events.back()["event"], "quit");
}

}  // namespace
