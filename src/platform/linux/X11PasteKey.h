#pragma once
// A paste typed into the focused window, as the user would: control+V, which pastes the CLIPBOARD
// in the toolkits' text fields (shift+Insert pastes PRIMARY in terminals and some toolkits, and the
// text to paste is on the CLIPBOARD).

#include <string>

#include "platform/linux/X11Connection.h"

namespace quillet::platform::linux_desktop {

// Releases the modifier keys still held (those of the desktop hot key that ran us) so they do not
// join the paste, then types control+V with the XTEST extension. False, with the reason in error,
// when the server has no XTEST or no key types V.
bool typePasteKey(X11Connection& x, std::string* error);

}  // namespace quillet::platform::linux_desktop
