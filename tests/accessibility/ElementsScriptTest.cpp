// A script reaching other applications' elements through its command table, on the headless
// backend's element trees set by the driver.
#include <gtest/gtest.h>

#include "support/AppletProcess.h"

namespace {

using nlohmann::json;
using quillet::testing::AppletProcess;

// doEdit targets the text field, types into it and saves it as "field". It then aims the target at
// the window Doc before loading "field" back, so the role, value and action in the result come
// from the text field only if the load restored the target.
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

}  // namespace
