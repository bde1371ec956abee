#pragma once
// Parts of the runtime built as modules of their own (the desktop backend, the GTK menus), so
// that their libraries are mapped only by a run that uses them.

#include <initializer_list>
#include <string>
#include <string_view>

namespace quillet {

// An entry point looked up by name and stored at address.
struct ModuleSymbol {
  const char* name;
  void** address;
};

// Opens module name from lib/quillet/ beside the executable's folder (in the build as when
// installed) and looks up every symbol; the module then stays mapped for the rest of the run, as
// the objects it makes live as long as the program. False, with the reason in error, when the
// module is missing or lacks a symbol.
bool openRuntimeModule(std::string_view name, std::initializer_list<ModuleSymbol> symbols, std::string* error);

}  // namespace quillet
