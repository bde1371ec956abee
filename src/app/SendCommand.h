#pragma once
// The command line of the applet's bus object, for shell scripts and desktop hot keys:
//   quillet send BUNDLE-ID CLASS ID [JSON]   runs one command of the running applet and prints
//                                            its reply as JSON (0; 1: no value; 2: no such applet)
//   quillet send BUNDLE-ID NAME [JSON]       the same, the command named as the script names it
//   quillet service BUNDLE-ID [--text T | --files F... | --url U | --selection [--paste]]
//                                            a service request; prints the replacement text
//                                            (--selection: on the selected text; --paste: and
//                                            pastes the replacement over it)

#include <string>
#include <vector>

namespace quillet {

// args are the words after the command's name; the exit status.
int sendCommand(const std::vector<std::string>& args);
int serviceCommand(const std::vector<std::string>& args);

}  // namespace quillet
