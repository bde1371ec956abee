#include "accessibility/UIElementLayer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "accessibility/ElementAttributes.h"
#include "accessibility/InputSynthesizer.h"
#include "core/AppRecords.h"
#include "core/Command.h"
#include "library/Regex.h"
#include "library/loop/MainLoop.h"
#include "library/loop/ScriptInterrupt.h"

namespace quillet {
namespace {

using platform::AccessibleRef;

// A path that keeps sending the search back to an "AnyRole" pair ends after this many pair steps.
constexpr int kMaxPathSteps = 513;
// Lineages and ancestor searches stop this far up, so that a peer answering with a cycle of
// parents cannot hold the main loop.
constexpr int kMaxAncestors = 256;

// Runs of spaces separate names, and trailing spaces add none. Empty text or a leading space
// yields an empty first name. matchText keeps a place for it, so " AXRole" on a button gives "
// AXButton" with the space in front.
std::vector<std::string> attributeNameList(std::string_view names) {
  std::vector<std::string> list;
  size_t start = 0;
  while (true) {
    const size_t space = names.find(' ', start);
    list.emplace_back(names.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) break;
    start = names.find_first_not_of(' ', space);
    if (start == std::string_view::npos) break;
  }
  return list;
}

std::string numberText(double d) { return fmt::format("{}", d); }

// Names whose values the layer computes instead of reading them from the element; the empty name
// has none.
bool isPseudoAttribute(std::string_view name) {
  return name.empty() || name == "description" || name == "lineage" || name == "actions";
}

// A real number loses its fraction, so 812.7 gives 812. Text is not read as a process number.
std::optional<int64_t> pidOf(const ScriptValue& value) {
  if (value.kind() == ScriptValue::Kind::Integer) return value.integerValue().value;
  if (value.kind() == ScriptValue::Kind::Real) return int64_t(value.realValue().value);
  return std::nullopt;
}

// The numbers of a value form read from the start of the text: nothing unless every one of them
// was read.
template <size_t N>
std::optional<std::array<double, N>> readNumbers(const std::string& text, const char* format) {
  // N must be 2 or 4 and equal the number of %lf conversions in the format, because every N other
  // than 2 passes four targets.
  std::array<double, N> n{};
  int read;
  if constexpr (N == 2) read = std::sscanf(text.c_str(), format, &n[0], &n[1]);
  else read = std::sscanf(text.c_str(), format, &n[0], &n[1], &n[2], &n[3]);
  // sscanf returns how many numbers it stored, or a negative value for empty text. "x=5" read as a
  // point stores one of two and fails as a whole; text after the last number is ignored.
  if (read != int(N)) return std::nullopt;
  // The forms carry single-precision numbers.
  for (double& each : n) each = double(float(each));
  return n;
}

// Whole numbers only. "pos=3.5 len=2" fails, because ".5" stands where " len=" is expected, while
// "pos=3 len=2.5" gives 3 and 2.
std::optional<platform::TextRange> readRange(const std::string& text) {
  long long location, length;
  if (std::sscanf(text.c_str(), "pos=%lld len=%lld", &location, &length) != 2) return std::nullopt;
  return platform::TextRange{location, length};
}

}  // namespace

// Both words are looked for anywhere in the mode, so "notregex" means a negated regular
// expression, and a mode with neither compares exactly. A regex test that yields no answer counts
// as unmatched, which "not" then turns into a match.
bool UIElementUtilities_matchString(std::string_view value, std::string_view pattern, std::string_view mode) {
  const bool matched = mode.find("regex") != std::string_view::npos ? regexIsMatched(pattern, value).value_or(false)
                                                                    : value == pattern;
  return mode.find("not") != std::string_view::npos ? !matched : matched;
}

UIElementLayer::UIElementLayer(platform::AccessibilityBus* bus, AppRecords& appRecords, InputSynthesizer& synthesizer)
    : bus_(bus), appRecords_(appRecords), synthesizer_(synthesizer) {}

// An "AXChildren" that is unreadable or no list gives no children, and items that are not elements
// are dropped.
std::vector<AccessibleRef> UIElementLayer::childrenOf(const AccessibleRef& element) {
  std::vector<AccessibleRef> children;
  if (auto value = valueOfAttribute("AXChildren", element))
    if (auto* list = value->as<ElementValueList>())
      for (const auto& item : *list)
        if (auto* child = item.element()) children.push_back(*child);
  return children;
}

std::optional<std::vector<std::string>> UIElementLayer::parameterizedAttributeNamesOfUIElement(
    const AccessibleRef& element) {
  if (!bus_ || !element) return std::nullopt;
  return elements::parameterizedAttributeNames(*bus_, *element);
}

// The null checks here let callers pass an element slot or a parent that may be empty and simply
// get no value.
std::optional<ElementValue> UIElementLayer::valueOfAttribute(std::string_view name, const AccessibleRef& element) {
  if (!bus_ || !element) return std::nullopt;
  return elements::attributeValue(*bus_, *element, name);
}

// Computed names are answered first, so an attribute of the element's own called "description" is
// not reached this way.
std::optional<ElementValue> UIElementLayer::copyValueOfExistingAttribute(std::string_view name,
                                                                         const AccessibleRef& element) {
  if (isPseudoAttribute(name)) return pseudoAttributeValue(name, element);
  return valueOfAttribute(name, element);
}

// An empty element still has a description, "<no element>", and an empty lineage text, but no
// actions. The action names come one per line, each ended by a line break.
std::optional<ElementValue> UIElementLayer::pseudoAttributeValue(std::string_view name, const AccessibleRef& element) {
  if (name == "description") return ElementValue{descriptionOfValue(ElementValue{element})};
  if (name == "lineage") return ElementValue{lineageDescriptionOfUIElement(element)};
  if (name == "actions") {
    if (!bus_ || !element) return std::nullopt;
    std::string text;
    for (const auto& action : elements::actionNames(*bus_, *element)) text += action + "\n";
    return ElementValue{std::move(text)};
  }
  return std::nullopt;
}

// Values are joined by one space in the order of the names. A name without a value keeps its
// space: "AXRole AXTitle" on a button that gives no title yields "AXButton " with a space at the
// end, which a pattern anchored there has to allow for.
std::string UIElementLayer::matchText(const AccessibleRef& element, std::string_view attributeNames) {
  const auto names = attributeNameList(attributeNames);
  // A search builds the match text of every child it passes: the element's role and interfaces
  // are read once for all the attributes listed, not once per attribute.
  const std::optional<elements::ElementFacts> facts =
      bus_ && element && !std::ranges::all_of(names, isPseudoAttribute) ? elements::elementFacts(*bus_, *element)
                                                                         : std::nullopt;
  std::string text;
  bool first = true;
  for (const auto& name : names) {
    if (!first) text += ' ';
    first = false;
    // Computed names do not depend on the facts, so they still contribute when the facts could not
    // be read; the other names then add nothing.
    auto value = isPseudoAttribute(name) ? pseudoAttributeValue(name, element)
                 : facts                 ? elements::attributeValue(*facts, name)
                                         : std::nullopt;
    if (!value) continue;
    if (auto* t = value->as<std::string>()) text += *t;
    else if (auto* i = value->as<int64_t>()) text += std::to_string(*i);
    else if (auto* d = value->as<double>()) text += numberText(*d);
    else if (auto* b = value->as<bool>()) text += *b ? "1" : "0";
    else text += descriptionOfValue(*value);
  }
  return text;
}

// Looks at direct children only. The pattern is compiled once, before any child is read; one that
// does not compile gives the same empty result as no match.
std::vector<AccessibleRef> UIElementLayer::copyElementsInChildrenByRegex(const AccessibleRef& element,
                                                                         std::string_view attributeNames,
                                                                         std::string_view pattern) {
  std::vector<AccessibleRef> found;
  auto regex = Regex::compile(pattern);
  if (!regex) return found;
  for (auto& child : childrenOf(element))
    if (regex->isMatched(matchText(child, attributeNames)).value_or(false)) found.push_back(std::move(child));
  return found;
}

// Tests the element itself, not its children; the path search uses it for the pair after
// "FindSelf".
bool UIElementLayer::isElementMatchedByRegex(const AccessibleRef& element, std::string_view attributeNames,
                                             std::string_view pattern) {
  auto regex = Regex::compile(pattern);
  return regex && regex->isMatched(matchText(element, attributeNames)).value_or(false);
}

// Counts from 0, while the path key "Index" counts from 1 and subtracts one first. An "Index" of
// "0" therefore arrives as -1 and gives null, as does a number past the last child.
AccessibleRef UIElementLayer::copyIndexElementInChildren(const AccessibleRef& element, int64_t index) {
  auto children = childrenOf(element);
  if (index < 0 || size_t(index) >= children.size()) return nullptr;
  return children[size_t(index)];
}

// A list is opened up by one level, so that the next pair works on its items: an "AXChildren" with
// three elements adds three entries, an "AXTitle" adds one text.
void UIElementLayer::contributeAttribute(const AccessibleRef& element, std::string_view name, ElementValueList& into) {
  auto value = valueOfAttribute(name, element);
  if (!value) return;
  if (auto* list = value->as<ElementValueList>()) into.insert(into.end(), list->begin(), list->end());
  else into.push_back(std::move(*value));
}

// One path search over the applications it names.
struct UIElementLayer::Search {
  double deadline;
  // The identities of the elements "AnyRole" has reached.
  std::unordered_set<std::string> visited;
  bool createdWindowWithoutStart = false;
  bool gaveUp = false;

  // Checked before every element the search works on.
  bool mustEnd() {
    if (!gaveUp && (scriptInterrupt::stopDue() != scriptInterrupt::Stop::None || monotonicSeconds() >= deadline))
      gaveUp = true;
    return gaveUp;
  }
};

bool UIElementLayer::firstVisit(Search& search, const AccessibleRef& element) {
  if (!bus_) return true;
  std::string identity = bus_->identity(*element);
  return identity.empty() || search.visited.insert(std::move(identity)).second;
}

ElementValueList UIElementLayer::getElementFromApp(const ScriptValue& designator, const std::vector<std::string>& path,
                                                   const AccessibleRef& start, bool* gaveUp) {
  std::vector<int64_t> processes;
  if (designator.isText()) {
    for (const auto& app : appRecords_.runningApplicationsWithNameOrBundleIdentifier(designator.text()))
      processes.push_back(app.processIdentifier);
  } else if (auto pid = pidOf(designator)) {
    processes.push_back(*pid);
  } else if (designator.isRecord()) {
    if (const ScriptValue* pid = findKey(designator.record(), "processIdentifier"); pid && pidOf(*pid))
      processes.push_back(*pidOf(*pid));
  }
  scriptInterrupt::beforeBlocking();
  Search search{monotonicSeconds() + searchBudgetSeconds, {}};
  ElementValueList results;
  for (int64_t pid : processes) {
    AccessibleRef from = start;
    if (!from && bus_) from = bus_->application(pid);
    if (!from) continue;
    ElementValueList found = searchOneApplication(path, from, bool(start), search);
    if (search.createdWindowWithoutStart) break;
    if (search.gaveUp) {
      results.clear();
      break;
    }
    results.insert(results.end(), found.begin(), found.end());
  }
  if (gaveUp) *gaveUp = search.gaveUp;
  return results;
}

struct UIElementLayer::PathStep {
  const std::vector<std::string>& path;
  size_t pos;  // of the pair's key
  const std::string& key;
  const std::string& value;
  bool startSupplied;
  int descent;  // how many pairs after "AnyRole" went without a match
  Search& search;
};

namespace {

void addElements(std::vector<AccessibleRef> found, ElementValueList& next) {
  for (auto& each : found) next.push_back({std::move(each)});
}

}  // namespace

// The first pair names where the search starts, or what the start is searched for.
const UIElementLayer::PathStepRow UIElementLayer::kFirstPathSteps[] = {
    {"CreatedWindow", "", false,
     [](UIElementLayer&, const PathStep& step, const ElementValue& item, ElementValueList& next) {
       if (step.startSupplied)
         next.push_back(item);
       else
         step.search.createdWindowWithoutStart = true;
     }},
    {"AXEl", "", false,
     [](UIElementLayer& layer, const PathStep&, const ElementValue&, ElementValueList& next) {
       if (layer.notificationElement_) next.push_back({layer.notificationElement_});
     }},
    {"UIEl", "", false,
     [](UIElementLayer& layer, const PathStep&, const ElementValue&, ElementValueList& next) {
       if (layer.target_) next.push_back({layer.target_});
     }},
    {"Attr", "Attribute", true,
     [](UIElementLayer& layer, const PathStep& step, const ElementValue& item, ElementValueList& next) {
       layer.contributeAttribute(*item.element(), step.value, next);
     }},
    // A key alone names an attribute; with a value, the children whose key matches it.
    {"", "", true,
     [](UIElementLayer& layer, const PathStep& step, const ElementValue& item, ElementValueList& next) {
       if (step.value.empty())
         layer.contributeAttribute(*item.element(), step.key, next);
       else
         addElements(layer.copyElementsInChildrenByRegex(*item.element(), step.key, step.value), next);
     }},
};

const UIElementLayer::PathStepRow UIElementLayer::kFollowingPathSteps[] = {
    {"FindSelf", "", false,
     [](UIElementLayer&, const PathStep&, const ElementValue& item, ElementValueList& next) { next.push_back(item); }},
    // Values that are not elements have no children, attributes or actions, but go past one.
    {"PerformAction", "", false,
     [](UIElementLayer& layer, const PathStep& step, const ElementValue& item, ElementValueList& next) {
       if (item.element() && layer.bus_) elements::performAction(*layer.bus_, **item.element(), step.value);
       next.push_back(item);
     }},
    {"Attr", "Attribute", true,
     [](UIElementLayer& layer, const PathStep& step, const ElementValue& item, ElementValueList& next) {
       layer.contributeAttribute(*item.element(), step.value, next);
     }},
    // The descent below the element to the elements of the role: it stops at the element whose
    // children match the following pair, tried at once and after each level without a match.
    {"AnyRole", "", true,
     [](UIElementLayer& layer, const PathStep& step, const ElementValue& item, ElementValueList& next) {
       // An interface whose elements link back to their ancestors would send the descent round
       // forever, and one reached by two ways would be searched twice.
       const AccessibleRef& element = *item.element();
       layer.firstVisit(step.search, element);
       const bool hasFollowing = step.pos + 3 < step.path.size();
       if (step.descent == 0 && hasFollowing &&
           !layer.copyElementsInChildrenByRegex(element, step.path[step.pos + 2], step.path[step.pos + 3]).empty())
         next.push_back(item);
       else
         for (auto& child : layer.copyElementsInChildrenByRegex(element, "AXRole", step.value))
           if (layer.firstVisit(step.search, child)) next.push_back({std::move(child)});
     }},
    {"Index", "", true,
     [](UIElementLayer& layer, const PathStep& step, const ElementValue& item, ElementValueList& next) {
       if (auto child = layer.copyIndexElementInChildren(*item.element(), int64_t(integerFromText(step.value)) - 1))
         next.push_back({std::move(child)});
     }},
    {"", "", true,
     [](UIElementLayer& layer, const PathStep& step, const ElementValue& item, ElementValueList& next) {
       addElements(layer.copyElementsInChildrenByRegex(*item.element(), step.key, step.value), next);
     }},
};

namespace {

// The row of the key; the last row, for every other key, when none names it.
template <class Row, size_t N>
const Row& stepFor(const Row (&rows)[N], std::string_view key) {
  if (!key.empty())
    for (const Row& row : rows)
      if (row.key == key || row.otherKey == key) return row;
  return rows[N - 1];
}

}  // namespace

ElementValueList UIElementLayer::searchOneApplication(const std::vector<std::string>& path, const AccessibleRef& start,
                                                      bool startSupplied, Search& search) {
  // The pair after "FindSelf" tests the values found so far instead of searching below them.
  static constexpr PathStepRow kSelfTest{
      "", "", true, [](UIElementLayer& layer, const PathStep& step, const ElementValue& item, ElementValueList& next) {
        if (layer.isElementMatchedByRegex(*item.element(), step.key, step.value)) next.push_back(item);
      }};
  ElementValueList current{ElementValue{start}};
  int steps = 0;
  bool anyRole = false, selfTest = false;
  int descent = 0;
  size_t anyRolePosition = 0;
  for (size_t pos = 0; pos + 1 < path.size();) {
    const PathStep step{path, pos, path[pos], path[pos + 1], startSupplied, descent, search};
    const bool firstPair = pos == 0;
    const PathStepRow& row = firstPair  ? stepFor(kFirstPathSteps, step.key)
                             : selfTest ? kSelfTest
                                        : stepFor(kFollowingPathSteps, step.key);
    ElementValueList next;
    for (const ElementValue& item : current) {
      if (search.mustEnd()) return {};
      if (row.needsElement && !item.element()) continue;
      row.run(*this, step, item, next);
      if (search.createdWindowWithoutStart) return {};
    }

    // After "AnyRole" the following pairs are tried at each level of the descent, which goes a
    // level deeper while they match nothing.
    size_t following = pos + 2;
    const bool wasSelfTest = selfTest;
    selfTest = !firstPair && step.key == "FindSelf" && !wasSelfTest;
    if (!firstPair && step.key == "AnyRole" && !wasSelfTest) {
      current = std::move(next);
      if (current.empty()) break;
      anyRole = true;
      anyRolePosition = pos;
    } else if (anyRole) {
      if (!next.empty()) {
        current = std::move(next);
        anyRole = false;
        descent = 0;
      } else if (current.empty()) {
        break;
      } else {
        ++descent;
        following = anyRolePosition;
      }
    } else {
      current = std::move(next);
    }
    if (++steps >= kMaxPathSteps) {
      current.clear();
      break;
    }
    pos = following;
  }
  return current;
}

// Null for an element that names no parent, which is what ends the upward walks.
AccessibleRef UIElementLayer::parentOfUIElement(const AccessibleRef& element) {
  auto value = valueOfAttribute("AXParent", element);
  if (!value || !value->element()) return nullptr;
  return *value->element();
}

// The nearest match wins, beginning with the element itself; an empty attribute accepts that
// element untested. An ancestor that lacks the attribute is passed over even in a "not" mode, so
// absence does not count as a difference.
AccessibleRef UIElementLayer::parentAndMeElementOfUIElement(const AccessibleRef& element, std::string_view attribute,
                                                            std::string_view pattern, std::string_view mode) {
  if (attribute.empty()) return element;
  AccessibleRef walk = element;
  for (int level = 0; walk && level < kMaxAncestors; ++level, walk = parentOfUIElement(walk)) {
    auto value = valueOfAttribute(attribute, walk);
    if (!value) continue;
    std::string text;
    // Values other than text are compared by their description, so a pattern for a boolean has to
    // be "1" or "0".
    if (auto* t = value->as<std::string>()) text = *t;
    else text = descriptionOfValue(*value);
    if (UIElementUtilities_matchString(text, pattern, mode)) return walk;
  }
  return nullptr;
}

AccessibleRef UIElementLayer::parentElementOfUIElement(const AccessibleRef& element, std::string_view attribute,
                                                       std::string_view pattern, std::string_view mode) {
  if (attribute.empty()) return element;
  AccessibleRef parent = parentOfUIElement(element);
  // Starting from the parent keeps the element itself out of the comparison; an element without
  // one gives null.
  return parent ? parentAndMeElementOfUIElement(parent, attribute, pattern, mode) : nullptr;
}

// The form used for lineages and matching: a button titled OK reads <AXButton: "OK">. An empty
// title falls through to "AXDescription", and with neither only the role is shown. An element
// whose role is not text is left to the two-argument form. The quotes here are straight, those of
// the other form curly, which matters to patterns matched against either.
std::string UIElementLayer::descriptionOfValue(const ElementValue& value) {
  if (const AccessibleRef* element = value.element()) {
    auto role = valueOfAttribute("AXRole", *element);
    if (!role || !role->as<std::string>()) return descriptionOfValue(value, true);
    const std::string& roleText = *role->as<std::string>();
    for (const char* name : {"AXTitle", "AXDescription"}) {
      auto text = valueOfAttribute(name, *element);
      if (text && text->as<std::string>() && !text->as<std::string>()->empty())
        return fmt::format("<{}: \"{}\">", roleText, *text->as<std::string>());
    }
    return fmt::format("<{}>", roleText);
  }
  return descriptionOfValue(value, false);
}

std::string UIElementLayer::descriptionOfValue(const ElementValue& value, bool beingVerbose) {
  (void)beingVerbose;  // the runtime only ever asks for the short form
  // The last branch is meant for elements alone, so a type added to the variant needs a branch of
  // its own above it. The geometric numbers are written with six significant digits.
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) return v;
        else if constexpr (std::is_same_v<T, int64_t>) return std::to_string(v);
        else if constexpr (std::is_same_v<T, double>) return numberText(v);
        else if constexpr (std::is_same_v<T, bool>) return v ? "1" : "0";
        else if constexpr (std::is_same_v<T, platform::Point>) return fmt::format("x={:g} y={:g}", v.x, v.y);
        else if constexpr (std::is_same_v<T, ElementSize>) return fmt::format("w={:g} h={:g}", v.width, v.height);
        else if constexpr (std::is_same_v<T, platform::Rect>)
          return fmt::format("x={:g} y={:g} w={:g} h={:g}", v.x, v.y, v.width, v.height);
        else if constexpr (std::is_same_v<T, platform::TextRange>) return fmt::format("pos={} len={}", v.location, v.length);
        else if constexpr (std::is_same_v<T, ElementValueList>) return fmt::format("<array of size {}>", v.size());
        else {
          if (!v) return "<no element>";
          auto role = valueOfAttribute("AXRole", v);
          // An element that cannot say its role is shown by its place on the bus.
          if (!role || !role->template as<std::string>())
            return fmt::format("<element {}>", bus_ ? bus_->identity(*v) : std::string());
          auto title = valueOfAttribute("AXTitle", v);
          // An empty title is still shown between its quotes here, and "AXDescription" is not
          // consulted.
          if (title && title->template as<std::string>())
            return fmt::format("<{}: \u201c{}\u201d>", *role->template as<std::string>(), *title->template as<std::string>());
          return fmt::format("<{}>", *role->template as<std::string>());
        }
      },
      value.v);
}

// Gathered from the element upward, then reversed so that the outermost ancestor comes first. When
// the limit cuts the walk short, it is the top that is lost, not the element.
std::vector<std::string> UIElementLayer::lineageOfUIElement(const AccessibleRef& element) {
  std::vector<std::string> lineage;
  AccessibleRef walk = element;
  for (int level = 0; walk && level < kMaxAncestors; ++level, walk = parentOfUIElement(walk))
    lineage.push_back(descriptionOfValue(ElementValue{walk}));
  std::ranges::reverse(lineage);
  return lineage;
}

// Each level is indented by one space more than the one above it, and every line, the last
// included, ends in a line break.
std::string UIElementLayer::lineageDescriptionOfUIElement(const AccessibleRef& element) {
  std::string text;
  std::string indent;
  for (const auto& line : lineageOfUIElement(element)) {
    text += indent + line + "\n";
    indent += ' ';
  }
  return text;
}

// Actions whose name starts with "click" become mouse clicks and are not sent to the element. They
// return 0 once handed to the synthesizer, whatever the application makes of them, and -1 when the
// element has no position. Other actions report whether the bus carried them out.
int UIElementLayer::performAction(std::string_view action, const AccessibleRef& element, const ScriptRecord& options) {
  const auto option = [&](std::string_view key) { return findKey(options, key); };
  const ScriptValue* modifierText = option("modifierKeys");
  const uint64_t modifiers = modifierText ? modifierFlagsInText(args::text(ScriptList{*modifierText}, 0)) : 0;
  if (action.starts_with("click")) {
    const auto position = valueOfAttribute("AXPosition", element);
    const auto* at = position ? position->as<platform::Point>() : nullptr;
    if (!at) return -1;
    // Without a size the click lands one unit in from the corner. With one it goes to the centre,
    // cut to whole numbers: an element at 10, 20 measuring 101 by 30 is clicked at 60, 35.
    platform::Point point{at->x + 1.0, at->y + 1.0};
    if (const auto size = valueOfAttribute("AXSize", element))
      if (const auto* extent = size->as<ElementSize>())
        point = {std::trunc(at->x + 0.5 * extent->width), std::trunc(at->y + 0.5 * extent->height)};
    const ScriptValue* button = option("clickButton");
    const ScriptValue* count = option("clickCount");
    const ScriptValue* press = option("pressSec");
    // Missing options mean the left button, a count of 0 and no holding time, unlike the
    // "mouseClick" command, which fills in 1 and 0.1 seconds.
    synthesizer_.mouseClick(mouseButtonNamed(button ? args::text(ScriptList{*button}, 0) : ""), point,
                            count ? readInteger(*count).value_or(0) : 0, modifiers,
                            press ? double(float(readReal(*press).value_or(0))) : 0);
    return 0;
  }
  // Checked before the modifiers go down, so this return leaves no key pressed.
  if (!bus_ || !element) return -1;
  synthesizer_.postModifierKeys(modifiers, true);
  const bool done = elements::performAction(*bus_, *element, action);
  // Released whether or not the action succeeded; otherwise the keys would stay down for whatever
  // the user does next.
  synthesizer_.postModifierKeys(modifiers, false);
  return done ? 0 : -1;
}

// Text that contains one of the geometric forms is turned into that type before it is sent. Other
// text, and parameters that already have another type, go unchanged.
std::optional<ElementValue> UIElementLayer::parameterizedAttributeValueOfAttribute(std::string_view name,
                                                                                   const ElementValue& parameter,
                                                                                   const AccessibleRef& element) {
  if (!bus_ || !element) return std::nullopt;
  ElementValue given = parameter;
  if (const auto* text = parameter.as<std::string>()) {
    struct Form {
      const char* pattern;
      std::optional<ElementValue> (*read)(const std::string& match);
    };
    // The rectangle has to come first: "x=1 y=2 w=3 h=4" also contains the point and the size
    // form, and the first match ends the search.
    static const Form kForms[] = {
        {"x=[\\-0-9\\.]+ y=[\\-0-9\\.]+ w=[\\-0-9\\.]+ h=[\\-0-9\\.]+",
         [](const std::string& m) -> std::optional<ElementValue> {
           if (auto n = readNumbers<4>(m, "x=%lf y=%lf w=%lf h=%lf")) return ElementValue{platform::Rect{(*n)[0], (*n)[1], (*n)[2], (*n)[3]}};
           return std::nullopt;
         }},
        {"x=[\\-0-9\\.]+ y=[\\-0-9\\.]+",
         [](const std::string& m) -> std::optional<ElementValue> {
           if (auto n = readNumbers<2>(m, "x=%lf y=%lf")) return ElementValue{platform::Point{(*n)[0], (*n)[1]}};
           return std::nullopt;
         }},
        {"w=[\\-0-9\\.]+ h=[\\-0-9\\.]+",
         [](const std::string& m) -> std::optional<ElementValue> {
           if (auto n = readNumbers<2>(m, "w=%lf h=%lf")) return ElementValue{ElementSize{(*n)[0], (*n)[1]}};
           return std::nullopt;
         }},
        {"pos=[\\-0-9\\.]+ len=[\\-0-9\\.]+",
         [](const std::string& m) -> std::optional<ElementValue> {
           if (auto r = readRange(m)) return ElementValue{*r};
           return std::nullopt;
         }},
    };
    for (const auto& form : kForms) {
      // The compiled pattern is used without a check, so every pattern in the table must be a
      // valid expression. Only the matched part is read, which lets a form stand in the middle of
      // other text.
      auto match = Regex::compile(form.pattern)->firstMatch(*text);
      if (!match || match->empty() || !match->front()) continue;
      // A match whose numbers cannot be read, such as "x=- y=1", leaves the text as given, and the
      // later forms are not tried.
      if (auto read = form.read(*match->front())) given = std::move(*read);
      break;
    }
  }
  return elements::parameterizedAttributeValue(*bus_, *element, name, given);
}

// The type of the attribute's current value decides how the text is read. An attribute that cannot
// be read, or that holds an empty list, offers no type and is left alone.
void UIElementLayer::setStringValue(std::string_view text, std::string_view name, const AccessibleRef& element) {
  if (name.empty()) return;
  auto current = valueOfAttribute(name, element);
  if (!current) return;
  const ElementValue* kind = &*current;
  bool wasList = false;
  if (auto* list = current->as<ElementValueList>()) {
    if (list->empty()) return;
    // The first item stands for the type of the whole list.
    kind = &list->front();
    wasList = true;
  }
  const std::string given(text);
  // The result is a list of one item, so setting such an attribute replaces all its former items.
  auto inListIfWas = [&](ElementValue v) { return wasList ? ElementValue{ElementValueList{std::move(v)}} : v; };
  std::optional<ElementValue> next;
  if (kind->as<platform::Point>()) {
    if (auto n = readNumbers<2>(given, "x=%lf y=%lf")) next = ElementValue{platform::Point{(*n)[0], (*n)[1]}};
  } else if (kind->as<ElementSize>()) {
    if (auto n = readNumbers<2>(given, "w=%lf h=%lf")) next = ElementValue{ElementSize{(*n)[0], (*n)[1]}};
  } else if (kind->as<platform::Rect>()) {
    if (auto n = readNumbers<4>(given, "x=%lf y=%lf w=%lf h=%lf"))
      next = ElementValue{platform::Rect{(*n)[0], (*n)[1], (*n)[2], (*n)[3]}};
  } else if (kind->as<platform::TextRange>()) {
    if (auto r = readRange(given)) next = inListIfWas(ElementValue{*r});
  } else if (kind->as<std::string>()) {
    next = inListIfWas(ElementValue{given});
  } else if (kind->as<int64_t>() || kind->as<double>() || kind->as<bool>()) {
    // Numbers and booleans are all sent as a double read in single precision. strtof gives 0 for
    // text that does not begin with a number, so "abc" sets 0.
    next = inListIfWas(ElementValue{double(std::strtof(given.c_str(), nullptr))});
  }
  // Nothing is written when the text did not fit the form of the current value.
  if (next) setAttributeValue(name, *next, element);
}

// The value goes out with the type it has, with no look at the current one as in setStringValue.
// False covers a missing bus or element as well as a failed write.
bool UIElementLayer::setAttributeValue(std::string_view name, const ElementValue& value, const AccessibleRef& element) {
  return bus_ && element && elements::setAttributeValue(*bus_, *element, name, value);
}

}  // namespace quillet
