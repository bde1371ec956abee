#include "core/AppletBundle.h"

#include <fmt/format.h>
#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/engine/ScriptFile.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

struct PlistDeleter {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

std::optional<std::string> stringFor(plist_t dict, const char* key) {
  plist_t node = plist_dict_get_item(dict, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(node, &value);
  if (!value) return std::nullopt;
  std::string out(value);
  std::free(value);
  return out;
}

std::vector<std::string> urlSchemes(plist_t dict) {
  std::vector<std::string> schemes;
  plist_t types = plist_dict_get_item(dict, "CFBundleURLTypes");
  if (!types || plist_get_node_type(types) != PLIST_ARRAY) return schemes;
  for (uint32_t i = 0; i < plist_array_get_size(types); ++i) {
    plist_t type = plist_array_get_item(types, i);
    if (plist_get_node_type(type) != PLIST_DICT) continue;
    plist_t list = plist_dict_get_item(type, "CFBundleURLSchemes");
    if (!list || plist_get_node_type(list) != PLIST_ARRAY) continue;
    for (uint32_t j = 0; j < plist_array_get_size(list); ++j) {
      plist_t item = plist_array_get_item(list, j);
      if (plist_get_node_type(item) != PLIST_STRING) continue;
      char* value = nullptr;
      plist_get_string_val(item, &value);
      if (value) schemes.emplace_back(value);
      std::free(value);
    }
  }
  return schemes;
}

}  // namespace

std::optional<AppletBundle> loadAppletBundle(const std::string& path, BundleError* error) {
  auto fail = [&](std::string message) -> std::optional<AppletBundle> {
    if (error) error->message = std::move(message);
    return std::nullopt;
  };
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec || !fs::is_directory(folder, ec)) return fail(fmt::format("{}: no such applet bundle", path));
  const std::string infoPath = (folder / "Contents" / "Info.plist").string();
  auto contents = readWholeFile(infoPath);
  if (!contents) return fail(fmt::format("{}: cannot read Contents/Info.plist", path));
  if (contents->size() > 16 * 1024 * 1024) return fail(fmt::format("{}: Info.plist is too large", path));
  plist_t root = nullptr;
  plist_from_memory(contents->data(), uint32_t(contents->size()), &root);
  PlistPtr owner(root);
  if (!root || plist_get_node_type(root) != PLIST_DICT)
    return fail(fmt::format("{}: Contents/Info.plist is not a property list dictionary", path));

  AppletBundle bundle;
  bundle.path = folder.string();
  const std::string stem = folder.stem().string();
  bundle.name = stringFor(root, "CFBundleName").value_or(stem);
  bundle.bundleIdentifier = stringFor(root, "CFBundleIdentifier").value_or("local.quillet." + stem);
  bundle.version = stringFor(root, "CFBundleShortVersionString").value_or(stringFor(root, "CFBundleVersion").value_or(""));
  bundle.urlSchemes = urlSchemes(root);
  return bundle;
}

std::optional<std::string> bundlePathForExecutable(const std::string& executablePath) {
  fs::path p(executablePath);
  fs::path macos = p.parent_path();
  if (macos.filename() != "MacOS" || macos.parent_path().filename() != "Contents") return std::nullopt;
  return macos.parent_path().parent_path().string();
}

}  // namespace quillet
