#include "library/ValueOrder.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "library/Utf16.h"

namespace quillet {
namespace {

struct CollatorClose {
  void operator()(UCollator* c) const { ucol_close(c); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorClose>;

// The user's locale; the root locale when none is set (ICU's stand-in for the C locale,
// "en_US_POSIX", orders by ASCII code, which would undo every case-insensitive order).
const char* userLocale() {
  const char* locale = uloc_getDefault();
  return std::string_view(locale) == "en_US_POSIX" ? "" : locale;
}

CollatorPtr openCollator(ValueOrder order) {
  UErrorCode status = U_ZERO_ERROR;
  const char* locale = order == ValueOrder::CaseInsensitive ? "" : userLocale();
  CollatorPtr collator(ucol_open(locale, &status));
  if (U_FAILURE(status)) return nullptr;
  if (order == ValueOrder::LocalizedStandard) {
    // Case still breaks ties, so that names differing only in case keep a fixed order.
    ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    ucol_setStrength(collator.get(), UCOL_TERTIARY);
  } else {
    ucol_setStrength(collator.get(), UCOL_SECONDARY);
  }
  return U_FAILURE(status) ? nullptr : std::move(collator);
}

// One collator per order, opened on first use and kept; nothing for the plain order or when
// ICU cannot open one (the plain order is used then).
const UCollator* collatorFor(ValueOrder order) {
  static CollatorPtr collators[4];
  static bool opened[4] = {};
  const auto i = size_t(order);
  if (order == ValueOrder::Plain) return nullptr;
  if (!opened[i]) {
    collators[i] = openCollator(order);
    opened[i] = true;
  }
  return collators[i].get();
}

std::string sortKey(const UCollator* collator, std::string_view text) {
  const std::u16string units = utf16FromUtf8(text).value_or(std::u16string());
  std::string key(units.size() * 4 + 16, '\0');
  for (;;) {
    int32_t needed = ucol_getSortKey(collator, units.data(), int32_t(units.size()),
                                     reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
    if (needed <= int32_t(key.size())) {
      key.resize(needed > 0 ? size_t(needed - 1) : 0);  // drop the terminating zero
      return key;
    }
    key.resize(size_t(needed));
  }
}

int sign(int v) { return (v > 0) - (v < 0); }

bool isNumeric(const ScriptValue& v) {
  auto k = v.kind();
  return k == ScriptValue::Kind::Integer || k == ScriptValue::Kind::Real || k == ScriptValue::Kind::Boolean;
}

// Sort position of a value: its group, then a number or a text key inside the group.
struct SortEntry {
  int group;  // 0 numbers, 1 texts, 2 anything else
  double number;
  std::string_view key;  // the text itself, or its collation key
  size_t index;
};

bool entryLess(const SortEntry& a, const SortEntry& b) {
  if (a.group != b.group) return a.group < b.group;
  if (a.group == 0) {
    // NaN orders after every number so that the order stays strict and weak.
    bool aNan = std::isnan(a.number), bNan = std::isnan(b.number);
    if (aNan || bNan) return !aNan && bNan;
    return a.number < b.number;
  }
  if (a.group == 1) return a.key < b.key;
  return false;
}

}  // namespace

std::optional<ValueOrder> valueOrderNamed(std::string_view word) {
  if (word == "compare") return ValueOrder::Plain;
  if (word == "caseInsensitiveCompare") return ValueOrder::CaseInsensitive;
  if (word == "localizedCaseInsensitiveCompare") return ValueOrder::LocalizedCaseInsensitive;
  if (word == "localizedStandardCompare") return ValueOrder::LocalizedStandard;
  return std::nullopt;
}

int compareTexts(std::string_view a, std::string_view b, ValueOrder order) {
  const UCollator* collator = collatorFor(order);
  if (!collator) return sign(a.compare(b));  // UTF-8 byte order is code point order
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r = ucol_strcollUTF8(collator, a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), &status);
  if (U_FAILURE(status)) return sign(a.compare(b));
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

void sortValues(ScriptList& values, ValueOrder order) {
  const UCollator* collator = collatorFor(order);
  std::vector<std::string> collationKeys;
  if (collator) collationKeys.reserve(values.size());  // the entries point into it
  std::vector<SortEntry> entries;
  entries.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const ScriptValue& v = values[i];
    if (v.isText())
      entries.push_back({1, 0, collator ? collationKeys.emplace_back(sortKey(collator, v.text())) : v.text(), i});
    else if (isNumeric(v))
      entries.push_back({0, readReal(v).value_or(0), {}, i});
    else
      entries.push_back({2, 0, {}, i});
  }
  std::stable_sort(entries.begin(), entries.end(), entryLess);
  ScriptList sorted;
  sorted.reserve(values.size());
  for (const auto& e : entries) sorted.push_back(std::move(values[e.index]));
  values = std::move(sorted);
}

}  // namespace quillet
