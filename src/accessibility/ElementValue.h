#pragma once
// The values of elements' attributes: text, numbers, booleans, other elements, the geometric
// values (point, size, rectangle, text range) and lists of these.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/Accessibility.h"

namespace quillet {

struct ElementSize {
  double width = 0, height = 0;
  friend bool operator==(const ElementSize&, const ElementSize&) = default;
};

struct ElementValue;
using ElementValueList = std::vector<ElementValue>;

struct ElementValue {
  using Variant = std::variant<std::string, int64_t, double, bool, platform::AccessibleRef, platform::Point,
                               ElementSize, platform::Rect, platform::TextRange, ElementValueList>;
  Variant v;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&v);
  }
  const platform::AccessibleRef* element() const { return as<platform::AccessibleRef>(); }
};

}  // namespace quillet
