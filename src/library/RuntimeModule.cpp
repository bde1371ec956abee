/*
 * Finds a module's shared library relative to the running executable, opens it and fills in the
 * caller's entry points. Each failure goes through one lambda, which words the reason and returns
 * false.
 */
#include "library/RuntimeModule.h"

#include <gmodule.h>

#include <filesystem>

namespace quillet {

bool openRuntimeModule(std::string_view name, std::initializer_list<ModuleSymbol> symbols, std::string* error) {
  auto fail = [&](const std::string& reason) {
    if (error) *error = "the module " + std::string(name) + " is missing or damaged (" + reason + ")";
    return false;
  };
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  // The first parent_path drops the file name and the second its folder, so /opt/q/bin/app looks
  // in /opt/q/lib/quillet/.
  const std::string path = (exe.parent_path().parent_path() / "lib" / "quillet" /
                            ("lib" + std::string(name) + "." + G_MODULE_SUFFIX))
                               .string();
  if (!std::filesystem::exists(path)) return fail(path + " not found");
  GModule* module = g_module_open(path.c_str(), GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
  if (!module) return fail(g_module_error());
  for (const auto& symbol : symbols)
    if (!g_module_symbol(module, symbol.name, symbol.address)) {
      // Copied before the close, because a later GModule call can replace the message.
      const std::string reason = g_module_error();
      g_module_close(module);
      return fail(reason);
    }
  g_module_make_resident(module);
  return true;
}

}  // namespace quillet
