#include "library/PropertyListDocument.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace quillet {
namespace {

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

}  // namespace

PropertyListDocument readPropertyList(std::string_view contents, size_t maxDepth) {
  PropertyListDocument document;
  // libplist takes a 32-bit length.
  if (contents.size() > std::numeric_limits<uint32_t>::max()) return document;
  const size_t depth = contents.starts_with("bplist") ? binaryDepth(contents, maxDepth) : xmlDepth(contents, maxDepth);
  if (depth > maxDepth) {
    document.tooDeep = true;
    return document;
  }
  plist_t root = nullptr;
  plist_from_memory(contents.data(), uint32_t(contents.size()), &root);
  document.root.reset(root);
  return document;
}

}  // namespace quillet
