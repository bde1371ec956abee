#pragma once
// `quillet console [BUNDLE-ID] [-e CHUNK]...`: a Lua prompt attached to a running applet of this
// user over the session bus. Each line (or each -e chunk) runs in the applet's script state,
// its values printed as the log shows values, its errors with Lua's traceback, and the applet's
// log lines shown as they come. Without a bundle identifier it attaches to the one applet that
// runs. Exit status: 0; 1 when a -e chunk fails; 2 when there is no applet to attach to (none,
// several, or one of another user) or the applet refuses or leaves.

#include <string>
#include <vector>

namespace quillet {

int consoleCommand(const std::vector<std::string>& args);

}  // namespace quillet
