#pragma once
#include <string>

namespace quillet {

// A folder that the desktop shows as one document: an application or applet bundle (a name
// ending in ".app", or a folder holding Contents/Info.plist).
bool isPackage(const std::string& path);

}  // namespace quillet
