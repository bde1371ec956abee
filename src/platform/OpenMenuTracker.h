#pragma once
// The one menu open at a time, whichever backend shows it, and how its end is told: the root
// menu's delegate hears of every closing, and of one for a choice before the chosen item's target
// hears of the choice; the script is told either of the choice or of a closing without one.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/Menu.h"
#include "platform/MenuPresenter.h"

namespace quillet::platform {

class OpenMenuTracker {
public:
  // Closes the menu open now, if any, first.
  void open(OpenMenu menu);
  const std::optional<OpenMenu>& current() const { return open_; }
  // Whether menu is the root of the open menu.
  bool isOpen(const quillet::Menu& menu) const { return open_ && open_->menu.get() == &menu; }

  // Chooses the enabled item at the path of titles in the open menu.
  ChooseResult chooseItem(const std::vector<std::string>& titlePath);
  // Chooses an item of the open menu that the user picked on screen.
  void choose(quillet::MenuItem& item);
  // Closes the open menu without a choice; false when none is open.
  bool closeMenu();
  // Forgets the open menu, which its host announced but never showed.
  void forgetUnshownMenu() { end(MenuClosing::NeverShown); }

private:
  bool end(MenuClosing closing);

  std::optional<OpenMenu> open_;
};

}  // namespace quillet::platform
