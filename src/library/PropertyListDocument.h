#pragma once
// Property-list documents, XML or binary, read with libplist. The library recurses once per
// container level, so a document is measured before it is parsed: one nested deeper than its
// reader allows would exhaust the stack.

#include <plist/plist.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace quillet {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// How deep the files of other programs and of the user may nest: more than any real one does.
inline constexpr size_t kMaxPropertyListDepth = 256;

struct PropertyListDocument {
  PlistPtr root;         // nothing when the document was refused or did not parse
  bool tooDeep = false;  // refused for nesting more than maxDepth containers
};

// The parsed document, unless it nests deeper than maxDepth containers.
PropertyListDocument readPropertyList(std::string_view contents, size_t maxDepth = kMaxPropertyListDepth);

}  // namespace quillet
