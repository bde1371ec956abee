#include "platform/RuntimeModule.h"

#include <gmodule.h>

#include <filesystem>
#include <vector>

namespace quillet::platform {

namespace {

std::vector<std::string> moduleCandidates(std::string_view name) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const std::string file = "lib" + std::string(name) + "." + G_MODULE_SUFFIX;
  const auto dir = exe.parent_path();
  return {(dir / file).string(), (dir.parent_path() / "lib" / "quillet" / file).string()};
}

}  // namespace

bool openRuntimeModule(std::string_view name, std::initializer_list<ModuleSymbol> symbols, std::string* error) {
  std::string reason = "not found";
  for (const auto& path : moduleCandidates(name)) {
    if (!std::filesystem::exists(path)) continue;
    GModule* module = g_module_open(path.c_str(), GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
    if (!module) {
      reason = g_module_error();
      continue;
    }
    bool complete = true;
    for (const auto& symbol : symbols) complete = complete && g_module_symbol(module, symbol.name, symbol.address);
    if (complete) {
      g_module_make_resident(module);
      return true;
    }
    reason = g_module_error();
    g_module_close(module);
  }
  if (error) *error = "the module " + std::string(name) + " is missing or damaged (" + reason + ")";
  return false;
}

}  // namespace quillet::platform
