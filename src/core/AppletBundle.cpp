#include "core/AppletBundle.h"

#include <fmt/format.h>
#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "library/FileIO.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

struct PlistDeleter {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// The text of a string node. A string holding a NUL byte (possible in the binary form) is no
// text here: the property-list library aborts when asked for it as a C string, and no name,
// identifier or scheme holds one.
std::optional<std::string> textOf(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* value = plist_get_string_ptr(node, &length);
  if (!value) return std::nullopt;
  std::string text(value, size_t(length));
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}

std::optional<std::string> stringFor(plist_t dict, const char* key) { return textOf(plist_dict_get_item(dict, key)); }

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

// Info.plist nests containers at most this deep; the property-list library recurses once per
// level, so a deeper file would exhaust the stack.
constexpr size_t kMaxPlistDepth = 256;
constexpr size_t kMaxInfoPlistSize = 16 * 1024 * 1024;

// The deepest element nesting of an XML document, counted up to limit + 1.
size_t xmlDepth(std::string_view text, size_t limit) {
  size_t depth = 0, deepest = 0;
  for (size_t pos = text.find('<'); pos != std::string_view::npos && deepest <= limit; pos = text.find('<', pos)) {
    const std::string_view rest = text.substr(pos);
    auto skipPast = [&](std::string_view end) {
      const size_t found = text.find(end, pos);
      pos = found == std::string_view::npos ? text.size() : found + end.size();
    };
    if (rest.starts_with("<!--")) {
      skipPast("-->");
    } else if (rest.starts_with("<![CDATA[")) {
      skipPast("]]>");
    } else if (rest.starts_with("<?")) {
      skipPast("?>");
    } else if (rest.starts_with("<!")) {
      skipPast(">");
    } else if (rest.starts_with("</")) {
      if (depth > 0) --depth;
      skipPast(">");
    } else {
      const size_t close = text.find('>', pos);
      if (close == std::string_view::npos) break;
      if (text[close - 1] != '/') deepest = std::max(deepest, ++depth);
      pos = close + 1;
    }
  }
  return deepest;
}

uint64_t bigEndian(std::string_view bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The deepest container nesting of a binary property list, counted up to limit + 1; a list whose
// containers hold themselves counts as too deep. A list that does not hold together counts as
// flat: the library refuses it.
size_t binaryDepth(std::string_view data, size_t limit) {
  if (data.size() < 40) return 0;
  const size_t trailer = data.size() - 32;
  const size_t offsetSize = static_cast<unsigned char>(data[trailer + 6]);
  const size_t refSize = static_cast<unsigned char>(data[trailer + 7]);
  const uint64_t count = bigEndian(data, trailer + 8, 8);
  const uint64_t top = bigEndian(data, trailer + 16, 8);
  const uint64_t table = bigEndian(data, trailer + 24, 8);
  if (offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 || count > data.size() || top >= count ||
      table > trailer || count * offsetSize > trailer - table)
    return 0;
  // An object's children: its references, or none when it is not a container.
  auto children = [&](uint64_t object, size_t& first, size_t& n) {
    n = 0;
    const uint64_t at = bigEndian(data, size_t(table + object * offsetSize), offsetSize);
    if (at >= trailer) return;
    const unsigned marker = static_cast<unsigned char>(data[at]);
    const unsigned type = marker >> 4;
    if (type != 0xA && type != 0xB && type != 0xC && type != 0xD) return;
    uint64_t items = marker & 0xF;
    size_t start = size_t(at) + 1;
    if (items == 0xF) {
      if (start >= trailer) return;
      const unsigned intMarker = static_cast<unsigned char>(data[start]);
      const size_t width = size_t(1) << (intMarker & 0xF);
      if ((intMarker >> 4) != 0x1 || width > 8 || start + 1 + width > trailer) return;
      items = bigEndian(data, start + 1, width);
      start += 1 + width;
    }
    if (type == 0xD) items *= 2;
    if (items > (trailer - start) / refSize) return;
    first = start;
    n = size_t(items);
  };
  // Longest path by a depth-first walk with its own stack; depth[o] is 0 while unknown.
  std::vector<size_t> depth(size_t(count), 0);
  std::vector<bool> onPath(size_t(count), false);
  struct Frame {
    uint64_t object;
    size_t first, n, next;
  };
  std::vector<Frame> stack;
  auto enter = [&](uint64_t object) {
    Frame f{object, 0, 0, 0};
    children(object, f.first, f.n);
    onPath[size_t(object)] = true;
    stack.push_back(f);
  };
  enter(top);
  while (!stack.empty()) {
    if (stack.size() > limit) return limit + 1;
    Frame& f = stack.back();
    if (f.next < f.n) {
      const uint64_t child = bigEndian(data, f.first + f.next * refSize, refSize);
      ++f.next;
      if (child >= count) continue;
      if (onPath[size_t(child)]) return limit + 1;
      if (depth[size_t(child)] == 0) enter(child);
      continue;
    }
    size_t deepest = 0;
    for (size_t i = 0; i < f.n; ++i) {
      const uint64_t child = bigEndian(data, f.first + i * refSize, refSize);
      if (child < count) deepest = std::max(deepest, depth[size_t(child)]);
    }
    depth[size_t(f.object)] = deepest + 1;
    onPath[size_t(f.object)] = false;
    stack.pop_back();
  }
  return depth[size_t(top)];
}

bool nestedTooDeeply(std::string_view contents) {
  return (contents.starts_with("bplist") ? binaryDepth(contents, kMaxPlistDepth) : xmlDepth(contents, kMaxPlistDepth)) >
         kMaxPlistDepth;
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
  std::string reason;
  auto contents = readWholeFile(infoPath, kMaxInfoPlistSize, &reason);
  if (!contents) return fail(fmt::format("{}: cannot read Contents/Info.plist: {}", path, reason));
  if (nestedTooDeeply(*contents))
    return fail(fmt::format("{}: Contents/Info.plist nests more than {} levels deep", path, kMaxPlistDepth));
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
