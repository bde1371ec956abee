#pragma once
// Compact descriptions of menus for the tests' tables of cases, and a test applet that records
// its handler calls.

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/ScriptCaller.h"
#include "core/SettingsInterpreter.h"
#include "model/Menu.h"
#include "platform/headless/HeadlessMenuPresenter.h"
#include "support/TestApplet.h"

namespace quillet::testing {

// Items joined by " | "; a separator is "---"; attributes in brackets; a submenu in braces.
inline std::string describe(const Menu& menu) {
  std::string out;
  for (const auto& item : menu.items) {
    if (!out.empty()) out += " | ";
    if (item.separator) {
      out += "---";
      continue;
    }
    out += item.title;
    std::vector<std::string> attributes;
    if (item.tag) attributes.push_back(fmt::format("tag={}", item.tag));
    if (item.state == MenuItemState::On) attributes.push_back("on");
    if (item.state == MenuItemState::Mixed) attributes.push_back("mixed");
    if (!item.enabled) attributes.push_back("disabled");
    if (item.image) attributes.push_back(fmt::format("image={:.2f}x{:.2f}", item.image->width, item.image->height));
    if (item.styledTitle) attributes.push_back("html=" + item.styledTitle->plain());
    if (!attributes.empty()) out += " [" + fmt::format("{}", fmt::join(attributes, ",")) + "]";
    if (item.submenu) out += " {" + describe(*item.submenu) + "}";
  }
  return out;
}

// A test applet whose script defines the menu and status-item handlers; every handler call is
// recorded as its name, with the title and tag for menu choices.
class MenuApplet : public TestApplet {
public:
  MenuApplet() : TestApplet("Fixture.app", &kScript) {
    app().scriptCaller().onCall = [this](std::string_view handler, const ScriptList& args) {
      std::string call(handler);
      if (call == "doselectmenuitem" && args.size() >= 2 && args[0].isText())
        call += fmt::format("({},{})", args[0].text(), args[1].integerValue().value);
      calls.push_back(call);
    };
  }
  std::vector<std::string> calls;

private:
  static inline const std::string kScript = R"(
function doselectmenuitem(title, tag, activeApp, me) end
function domenudidclose(activeApp, me) end
function doclickmenubaritem(activeApp, me) end
function dodoubleclickmenubaritem(activeApp, me) end
function dorightclickmenubaritem(activeApp, me) end
)";
};

// The menus the headless backend has put on screen for the applet.
inline platform::headless::HeadlessMenuPresenter& menus(MenuApplet& t) {
  return static_cast<platform::headless::HeadlessMenuPresenter&>(*t.app().platform().menus);
}

}  // namespace quillet::testing
