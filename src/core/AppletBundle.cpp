#include "core/AppletBundle.h"

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/engine/ScriptFile.h"
#include "library/FileIO.h"
#include "library/PropertyListDocument.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// The text of a string node. A string holding a NUL byte (possible in the binary form) is no
// text here: the property-list library aborts when asked for it as a C string, and no name,
// identifier or scheme holds one.
std::optional<std::string> textOf(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* value = plist_get_string_ptr(node, &length);
  if (!value) return std::nullopt;
  // Copies by length and not up to the first NUL, so that the check below can find one inside the
  // string.
  std::string text(value, size_t(length));
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

std::optional<std::string> stringFor(plist_t dict, const char* key) { return textOf(plist_dict_get_item(dict, key)); }

// Entries of an unexpected type are skipped and do not fail the load. Order and duplicates are
// kept as the file has them.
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
      if (auto scheme = textOf(plist_array_get_item(list, j))) schemes.push_back(std::move(*scheme));
    }
  }
  return schemes;
}

// The cap also keeps the size within the 32-bit length that plist_from_memory takes.
constexpr size_t kMaxInfoPlistSize = 16 * 1024 * 1024;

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
  std::string reason;
  auto contents = readWholeFile(infoPath, kMaxInfoPlistSize, &reason);
  if (!contents) return fail(fmt::format("{}: cannot read Contents/Info.plist: {}", path, reason));
  const PropertyListDocument info = readPropertyList(*contents);
  if (info.tooDeep)
    return fail(fmt::format("{}: Contents/Info.plist nests more than {} levels deep", path, kMaxPropertyListDepth));
  plist_t root = info.root.get();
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

// Works on the path text alone, without touching the disk: /x/Foo.app/Contents/MacOS/Foo gives
// /x/Foo.app. The folder's own extension is not checked.
std::optional<std::string> bundlePathForExecutable(const std::string& executablePath) {
  fs::path p(executablePath);
  fs::path macos = p.parent_path();
  if (macos.filename() != "MacOS" || macos.parent_path().filename() != "Contents") return std::nullopt;
  return macos.parent_path().parent_path().string();
}

}  // namespace quillet
