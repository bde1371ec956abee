#include "library/ListOperations.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "library/Regex.h"
#include "library/Text.h"
#include "library/TextualForm.h"
#include "library/ValueOrder.h"

namespace quillet {
namespace {

// Holds references only. The values live in an array inside handleNSMutableArray, apart from the
// list, so an operation can erase or move list items without its operands changing under it.
struct Operands {
  const ScriptValue& v1;
  const ScriptValue& v2;
  const ScriptValue& v3;
};

using Result = std::optional<ScriptValue>;

// "n" of an operand: a number's integer part, or the integer at the start of text (0 without one).
int64_t n(const ScriptValue& v) { return readInteger(v).value_or(0); }

ScriptValue integer(int64_t v) { return ScriptValue::fittingInteger(v); }

// ---- Equality through hashing: equal values (1 and 1.0 included) share a hash ----

size_t combined(size_t seed, size_t hash) { return seed ^ (hash + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

// Lists and records hash their contents, so that sets of them stay linear.
size_t hashOf(const ScriptValue& v) {
  const size_t kind = size_t(v.kind());
  switch (v.kind()) {
    case ScriptValue::Kind::Text: return std::hash<std::string>{}(v.text());
    case ScriptValue::Kind::Integer:
    // Going through double costs no more than collisions: 9007199254740992 and 9007199254740993
    // round to the same double and share a hash, after which ValueEqual decides.
    case ScriptValue::Kind::Real: return std::hash<double>{}(readReal(v).value_or(0));
    case ScriptValue::Kind::Boolean: return kind * 31 + v.boolean();
    case ScriptValue::Kind::Constant: return kind * 31 + v.constantCode().value();
    case ScriptValue::Kind::List: {
      // The size goes in first, then each item in turn. As combined treats its two arguments
      // differently, {1, 2} and {2, 1} normally hash apart.
      size_t hash = combined(kind, v.list().size());
      for (const auto& item : v.list()) hash = combined(hash, hashOf(item));
      return hash;
    }
    case ScriptValue::Kind::Record: {
      size_t hash = combined(kind, v.record().size());
      // Entries are mixed in the order they are stored, so sets of records rely on equal records
      // storing their entries alike.
      for (const auto& [key, value] : v.record()) {
        // The key is a variant. A FourCharCode supplies its numeric value; any other alternative
        // needs a std::hash specialization, or this does not compile.
        const size_t keyHash = std::visit(
            [](const auto& k) -> size_t {
              using Key = std::decay_t<decltype(k)>;
              if constexpr (std::is_same_v<Key, FourCharCode>)
                return k.value();
              else
                return std::hash<Key>{}(k);
            },
            key);
        hash = combined(combined(hash, keyHash), hashOf(value));
      }
      return hash;
    }
    // Values of the remaining kinds share one hash per kind, so a set holding many of them falls
    // back to comparing them one by one.
    default: return kind;
  }
}

// Sets hold pointers and hash what they point at, which spares copying whole lists and records.
// The values pointed at must stay in place and unchanged for as long as the set is being searched.
struct ValueHash {
  size_t operator()(const ScriptValue* v) const { return hashOf(*v); }
};
struct ValueEqual {
  bool operator()(const ScriptValue* a, const ScriptValue* b) const { return *a == *b; }
};
using ValueSet = std::unordered_set<const ScriptValue*, ValueHash, ValueEqual>;

// A list answers booleans as the integers 1 and 0, and compares them as those numbers: so are
// they taken, in the list, in the items inside it and in the operands.
void booleansAsIntegers(ScriptValue& v) {
  // Works through nested values in place: {true, {false}} becomes {1, {0}}. In a record only the
  // values are converted, the keys stay.
  switch (v.kind()) {
    case ScriptValue::Kind::Boolean: v = ScriptValue::integer(v.boolean() ? 1 : 0, IntegerWidth::Bits16); break;
    case ScriptValue::Kind::List:
      for (auto& item : v.list()) booleansAsIntegers(item);
      break;
    case ScriptValue::Kind::Record:
      for (auto& entry : v.record()) booleansAsIntegers(entry.second);
      break;
    default: break;
  }
}

// ---- Reading ----

Result objectAtIndex(ScriptList& list, const Operands& o) {
  // Positions count from 1, negative ones from the end. In a list of 4, index 4 reads slot 3,
  // index -1 reads slot 4 - 1 = 3 and index -4 reads slot 0. Index 0, an index past either end and
  // an operand without a number give no result.
  const int64_t i = n(o.v1), size = int64_t(list.size());
  if (i >= 1 && i <= size) return list[size_t(i - 1)];
  if (i < 0 && -i <= size) return list[size_t(size + i)];
  return std::nullopt;
}

// Answers the position of the first equal item, counted from 1 as objectAtIndex expects. A miss
// has to be told apart before the answer is used as an index, because objectAtIndex reads -1 as
// the last item.
Result indexOfObject(ScriptList& list, const Operands& o) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == o.v1) return integer(int64_t(i) + 1);
  return integer(-1);
}

Result containsObject(ScriptList& list, const Operands& o) {
  return integer(std::find(list.begin(), list.end(), o.v1) != list.end() ? 1 : 0);
}

Result count(ScriptList& list, const Operands&) { return integer(int64_t(list.size())); }

Result join(ScriptList& list, const Operands& o) {
  // A separator or an item without a textual form counts as empty text, but the item keeps its
  // separators: "a", such an item and "c" joined with "-" give "a--c".
  const std::string separator = textualForm(o.v1).value_or("");
  std::string joined;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) joined += separator;
    joined += textualForm(list[i]).value_or("");
  }
  return ScriptValue(std::move(joined));
}

Result isEqualToList(ScriptList& list, const Operands& o) { return integer(o.v1.isList() && list == o.v1.list() ? 1 : 0); }

// ---- Adding and removing ----

Result pop(ScriptList& list, const Operands&) {
  if (list.empty()) return std::nullopt;
  // Moved out before pop_back, which destroys the slot. An empty list gives no result rather than
  // an empty value.
  ScriptValue last = std::move(list.back());
  list.pop_back();
  return last;
}

Result shift(ScriptList& list, const Operands&) {
  if (list.empty()) return std::nullopt;
  ScriptValue first = std::move(list.front());
  // Every remaining item moves down one slot, so emptying a long list from the front costs far
  // more than popping it from the back.
  list.erase(list.begin());
  return first;
}

Result push(ScriptList& list, const Operands& o) {
  // A list given as v1 goes in as one nested item; addObjectsFromList is the operation that adds
  // its items separately.
  list.push_back(o.v1);
  return std::nullopt;
}

Result unshift(ScriptList& list, const Operands& o) {
  list.insert(list.begin(), o.v1);
  return std::nullopt;
}

Result addObjectsFromList(ScriptList& list, const Operands& o) {
  // Splices the items in: {1} with {2, 3} becomes {1, 2, 3}, where push would make {1, {2, 3}}. A
  // v1 that is not a list adds nothing.
  if (o.v1.isList()) list.insert(list.end(), o.v1.list().begin(), o.v1.list().end());
  return std::nullopt;
}

Result setList(ScriptList& list, const Operands& o) {
  // Anything but a list is ignored, so a wrong operand does not wipe the contents.
  if (o.v1.isList()) list = o.v1.list();
  return std::nullopt;
}

Result head(ScriptList& list, const Operands& o) {
  // An operand without a number reads as 0, which empties the list, while a negative count is
  // ignored. The size test keeps resize from padding a list shorter than the count.
  const int64_t keep = n(o.v1);
  if (keep >= 0 && int64_t(list.size()) > keep) list.resize(size_t(keep));
  return std::nullopt;
}

Result tail(ScriptList& list, const Operands& o) {
  const int64_t keep = n(o.v1);
  // The size test also keeps list.end() - keep inside the list. With 5 items and a count of 2, the
  // first three go.
  if (keep >= 0 && int64_t(list.size()) > keep) list.erase(list.begin(), list.end() - keep);
  return std::nullopt;
}

Result removeLastObject(ScriptList& list, const Operands&) {
  if (!list.empty()) list.pop_back();
  return std::nullopt;
}

Result removeObject(ScriptList& list, const Operands& o) {
  // Takes out every equal item, not just the first. The value compared with is a copy outside the
  // list, so erasing cannot disturb it.
  std::erase(list, o.v1);
  return std::nullopt;
}

Result removeAllObjects(ScriptList& list, const Operands&) {
  list.clear();
  return std::nullopt;
}

Result removeObjectsInList(ScriptList& list, const Operands& o) {
  if (!o.v1.isList()) return std::nullopt;
  // The set points at the items of v1, which the erase does not touch. Hashing them makes the work
  // grow with the sum of the two lengths instead of their product.
  ValueSet unwanted;
  for (const auto& item : o.v1.list()) unwanted.insert(&item);
  std::erase_if(list, [&](const ScriptValue& item) { return unwanted.contains(&item); });
  return std::nullopt;
}

Result uniq(ScriptList& list, const Operands&) {
  ValueSet seen;
  // Positions are collected first because seen points into list: moving an item out during that
  // pass would spoil later lookups against it. For {1, 2, 1.0} positions 0 and 1 are kept, giving
  // {1, 2}, so the first of several equal items survives and the order holds.
  std::vector<size_t> kept;
  for (size_t i = 0; i < list.size(); ++i)
    if (seen.insert(&list[i]).second) kept.push_back(i);
  ScriptList unique;
  unique.reserve(kept.size());
  for (size_t i : kept) unique.push_back(std::move(list[i]));
  list = std::move(unique);
  return std::nullopt;
}

Result sort(ScriptList& list, const Operands& o) {
  // A v1 that is not text, or that names no known order, falls back to the plain order instead of
  // failing.
  auto order = o.v1.isText() ? valueOrderNamed(o.v1.text()) : std::nullopt;
  sortValues(list, order.value_or(ValueOrder::Plain));
  return std::nullopt;
}

// ---- Inserting ----

Result insertAfterEveryItem(ScriptList& list, const Operands& o) {
  // Rebuilt in one pass, since inserting in place would shift the rest of the list each time. {a,
  // b} with x becomes {a, x, b, x}: the last item is followed by one too.
  ScriptList rebuilt;
  rebuilt.reserve(list.size() * 2);
  for (auto& item : list) {
    rebuilt.push_back(std::move(item));
    rebuilt.push_back(o.v1);
  }
  list = std::move(rebuilt);
  return std::nullopt;
}

Result insertBeforeEveryItem(ScriptList& list, const Operands& o) {
  // The mirror of insertAfterEveryItem: {a, b} with x becomes {x, a, x, b}.
  ScriptList rebuilt;
  rebuilt.reserve(list.size() * 2);
  for (auto& item : list) {
    rebuilt.push_back(o.v1);
    rebuilt.push_back(std::move(item));
  }
  list = std::move(rebuilt);
  return std::nullopt;
}

// v2 goes next to every item equal to v1; the result is how many went in.
Result insertNextToTheItem(ScriptList& list, const Operands& o, bool after) {
  ScriptList rebuilt;
  int64_t inserted = 0;
  for (auto& item : list) {
    // Compared before the item is moved out, as a moved-from value can no longer be relied on.
    // Only items of the old list are compared, so a v2 equal to v1 does not trigger further
    // insertions.
    const bool match = item == o.v1;
    if (match && !after) rebuilt.push_back(o.v2);
    rebuilt.push_back(std::move(item));
    if (match && after) rebuilt.push_back(o.v2);
    inserted += match;
  }
  list = std::move(rebuilt);
  return integer(inserted);
}

Result insertAfterTheItem(ScriptList& list, const Operands& o) { return insertNextToTheItem(list, o, true); }
Result insertBeforeTheItem(ScriptList& list, const Operands& o) { return insertNextToTheItem(list, o, false); }

// ---- Text in every item (items that are not text stay as they are) ----

// Applies edit to every text item; when it fails for one, the list stays as it was.
Result editEveryText(ScriptList& list, const std::function<std::optional<std::string>(const std::string&)>& edit) {
  // New texts wait here with their positions and are written back only after the last edit has
  // succeeded; writing them at once would leave a half-edited list on failure.
  std::vector<std::pair<size_t, std::string>> edited;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].isText()) continue;
    auto text = edit(list[i].text());
    if (!text) return std::nullopt;
    edited.emplace_back(i, std::move(*text));
  }
  for (auto& [i, text] : edited) list[i] = ScriptValue(std::move(text));
  return std::nullopt;
}

Result appendTextToEveryItem(ScriptList& list, const Operands& o) {
  // The operand need not be text itself. One without a textual form ends the operation with the
  // list unchanged.
  auto suffix = textualForm(o.v1);
  if (!suffix) return std::nullopt;
  return editEveryText(list, [&](const std::string& item) { return item + *suffix; });
}

Result prependTextToEveryItem(ScriptList& list, const Operands& o) {
  auto prefix = textualForm(o.v1);
  if (!prefix) return std::nullopt;
  return editEveryText(list, [&](const std::string& item) { return *prefix + item; });
}

Result replaceTextToEveryItem(ScriptList& list, const Operands& o) {
  auto pattern = textualForm(o.v1);
  auto replacement = textualForm(o.v2);
  // Compiled once and reused for each text item. An invalid pattern, or a replacement without a
  // textual form, ends the operation before an item is touched.
  auto regex = pattern ? Regex::compile(*pattern) : std::nullopt;
  if (!regex || !replacement) return std::nullopt;
  return editEveryText(list, [&](const std::string& item) { return regex->replaceAll(item, *replacement); });
}

// Keeps the items in which the pattern finds a match (or, with keepMatching false, finds none).
// Items that are not text never match. When the pattern is invalid or the engine gives up on an
// item, the list stays as it was.
Result filterByPattern(ScriptList& list, const Operands& o, bool keepMatching) {
  auto pattern = textualForm(o.v1);
  auto regex = pattern ? Regex::compile(*pattern) : std::nullopt;
  if (!regex) return std::nullopt;
  // All decisions are made before the first item is moved, so giving up midway leaves the list
  // whole.
  std::vector<bool> keep(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    bool matched = false;
    if (list[i].isText()) {
      auto m = regex->isMatched(list[i].text());
      if (!m) return std::nullopt;
      matched = *m;
    }
    // An item that is not text counts as unmatched, so grep drops it and notGrep keeps it.
    keep[i] = matched == keepMatching;
  }
  ScriptList filtered;
  for (size_t i = 0; i < list.size(); ++i)
    if (keep[i]) filtered.push_back(std::move(list[i]));
  list = std::move(filtered);
  return std::nullopt;
}

Result grep(ScriptList& list, const Operands& o) { return filterByPattern(list, o, true); }
Result notGrep(ScriptList& list, const Operands& o) { return filterByPattern(list, o, false); }

// ---- Numbered labels ----

// A label format with exactly one integer conversion ("%d", "%05i", "%-3ld", "%x", ...) and
// "%%" for a percent sign. The format comes from the script, so it is taken apart here and only
// the one conversion, rebuilt from the parts read, is ever handed to printf.
struct LabelFormat {
  // Literal text around the conversion, with each "%%" already reduced to "%". It is joined on as
  // it stands and must not pass through printf.
  std::string prefix, suffix;
  std::string conversion;  // "%" flags width precision "ll" and the conversion character
  // Tells label which argument type the conversion expects; the two must agree.
  bool isUnsigned = false;
};

// Widths and precisions beyond this would only make labels of unbounded size.
constexpr int kMaxLabelWidth = 128;

// Splits the format into its three parts: "item %03d%%: " gives the prefix "item ", the conversion
// "%03lld" and the suffix "%: ". Gives nothing for a lone "%" at the end, no conversion or more
// than one, an unsupported conversion, or a width or precision over the limit.
std::optional<LabelFormat> parseLabelFormat(std::string_view format) {
  LabelFormat f;
  bool converted = false;
  auto readNumber = [&](size_t& i, std::string& into) {
    size_t start = i;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    // The digit count is tested before std::stoi runs, so the number cannot overflow: 128 passes,
    // 129 fails on its value and 1280 on its length. No digits at all is accepted and adds
    // nothing.
    if (i - start > 3 || (i > start && std::stoi(std::string(format.substr(start, i - start))) > kMaxLabelWidth))
      return false;
    into.append(format.substr(start, i - start));
    return true;
  };
  for (size_t i = 0; i < format.size(); ++i) {
    std::string& literal = converted ? f.suffix : f.prefix;
    if (format[i] != '%') {
      literal += format[i];
      continue;
    }
    if (++i >= format.size()) return std::nullopt;
    if (format[i] == '%') {
      literal += '%';
      continue;
    }
    if (converted) return std::nullopt;  // a second conversion
    std::string spec = "%";
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos) spec += format[i++];
    if (!readNumber(i, spec)) return std::nullopt;
    if (i < format.size() && format[i] == '.') {
      spec += format[i++];
      if (!readNumber(i, spec)) return std::nullopt;
    }
    // Length modifiers are read and dropped: the number is always rendered as a long long.
    while (i < format.size() && std::string_view("hlqjzt").find(format[i]) != std::string_view::npos) ++i;
    // Whatever was not consumed above ends up here, so "*", "s" and "n" are refused; printf would
    // take an argument for them that label does not pass.
    if (i >= format.size() || std::string_view("diouxX").find(format[i]) == std::string_view::npos) return std::nullopt;
    f.isUnsigned = std::string_view("ouxX").find(format[i]) != std::string_view::npos;
    f.conversion = spec + "ll" + format[i];
    converted = true;
  }
  if (!converted) return std::nullopt;
  return f;
}

std::string label(const LabelFormat& f, int64_t number) {
  // 320 bytes hold the longest number: a width or precision of at most 128, plus a sign or "0x".
  // Prefix and suffix are added outside the buffer, so their length is not bounded by it.
  char digits[kMaxLabelWidth * 2 + 64];
  // A negative number wraps under an unsigned conversion: -1 with "%x" prints ffffffffffffffff.
  if (f.isUnsigned)
    std::snprintf(digits, sizeof digits, f.conversion.c_str(), static_cast<unsigned long long>(number));
  else
    std::snprintf(digits, sizeof digits, f.conversion.c_str(), static_cast<long long>(number));
  return f.prefix + digits + f.suffix;
}

// Tells a given operand from an absent one, which arrives as empty text. Text without a number
// still counts as given, and n then reads it as 0, not as the default 1.
bool givesNumber(const ScriptValue& v) {
  return (v.isText() && !v.text().empty()) || v.kind() == ScriptValue::Kind::Integer ||
         v.kind() == ScriptValue::Kind::Real || v.kind() == ScriptValue::Kind::Boolean;
}

Result prependIndexToEveryItem(ScriptList& list, const Operands& o) {
  // Without operands, {"a", "b"} becomes {"1 : a", "2 : b"}. Starting at 10 with step 5, {"a", 7,
  // "b"} becomes {"10 : a", 7, "20 : b"}. A format that cannot be parsed leaves the list
  // unchanged.
  const std::string formatText = o.v1.isText() && !o.v1.text().empty() ? o.v1.text() : "%d : ";
  auto format = parseLabelFormat(formatText);
  if (!format) return std::nullopt;
  int64_t number = givesNumber(o.v2) ? n(o.v2) : 1;
  const int64_t step = givesNumber(o.v3) ? n(o.v3) : 1;
  // Items that are not text keep their place in the numbering.
  for (auto& item : list) {
    if (item.isText()) item = ScriptValue(label(*format, number) + item.text());
    number += step;
  }
  return std::nullopt;
}

struct ListOperation {
  // Must be written in lower case, because findOperation lowercases the word it is given before
  // comparing.
  std::string_view word;
  // Read by isListQuery alone; it does not restrict what run may do to the list.
  bool changesList;
  Result (*run)(ScriptList&, const Operands&);
};

constexpr ListOperation kOperations[] = {
    {"objectatindex", false, objectAtIndex},
    {"indexofobject", false, indexOfObject},
    {"containsobject", false, containsObject},
    {"count", false, count},
    {"length", false, count},
    {"pop", true, pop},
    {"shift", true, shift},
    {"push", true, push},
    {"addobject", true, push},
    {"unshift", true, unshift},
    {"addobjectsfromarray", true, addObjectsFromList},
    {"addobjectsfromlist", true, addObjectsFromList},
    {"setlist", true, setList},
    {"setarray", true, setList},
    {"trim", true, head},
    {"head", true, head},
    {"tail", true, tail},
    {"removelastobject", true, removeLastObject},
    {"removeobject", true, removeObject},
    {"removeallobjects", true, removeAllObjects},
    {"removeobjectsinarray", true, removeObjectsInList},
    {"removeobjectsinlist", true, removeObjectsInList},
    {"sort", true, sort},
    {"join", false, join},
    {"uniq", true, uniq},
    {"grep", true, grep},
    {"notgrep", true, notGrep},
    {"insertaftereveryitem", true, insertAfterEveryItem},
    {"insertbeforeeveryitem", true, insertBeforeEveryItem},
    {"insertaftertheitem", true, insertAfterTheItem},
    {"insertbefortheitem", true, insertBeforeTheItem},
    {"appendtexttoeveryitem", true, appendTextToEveryItem},
    {"prependtexttoeveryitem", true, prependTextToEveryItem},
    {"replacetexttoeveryitem", true, replaceTextToEveryItem},
    {"prependindextoeveryitem", true, prependIndexToEveryItem},
    {"isequaltoarray", false, isEqualToList},
    {"isequaltolist", false, isEqualToList},
};

// The result points into the constant table, so it stays valid for the whole run of the program;
// null when no row has the word.
const ListOperation* findOperation(std::string_view operation) {
  const std::string word = lowercased(operation);
  for (const auto& op : kOperations)
    if (op.word == word) return &op;
  return nullptr;
}

}  // namespace

std::optional<ScriptValue> handleNSMutableArray(ScriptList& list, std::string_view operation,
                                                std::span<const ScriptValue> operands) {
  const ListOperation* op = findOperation(operation);
  if (!op) return std::nullopt;
  // List and operands are both converted before the operation compares anything, so a true in the
  // list matches a true operand, each being 1 by then. An unknown word has already returned and
  // leaves the list untouched.
  for (auto& item : list) booleansAsIntegers(item);
  // Copies, so that converting booleans leaves the caller's operands alone and changes to the list
  // cannot reach them. Operands after the third are ignored.
  std::array<ScriptValue, 3> v{ScriptValue(""), ScriptValue(""), ScriptValue("")};
  for (size_t i = 0; i < std::min(operands.size(), v.size()); ++i) {
    v[i] = operands[i];
    booleansAsIntegers(v[i]);
  }
  return op->run(list, Operands{v[0], v[1], v[2]});
}

bool isListQuery(std::string_view operation) {
  const ListOperation* op = findOperation(operation);
  // An unknown word counts as a query because handleNSMutableArray returns for it before touching
  // the list.
  return !op || !op->changesList;
}

}  // namespace quillet
