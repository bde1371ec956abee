#pragma once
// Where an installed application's icon is: its desktop entry names it, the icon theme holds it.

#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// The icon file of the application named by name (a desktop-file id or the application's name, in
// any letter case, or the path of a desktop entry). Nothing when none is found.
std::optional<std::string> applicationIconPath(std::string_view name);

}  // namespace quillet
