#pragma once
// The UI element layer: finding elements of other applications by an element path, reading their
// attributes (with a few computed ones), the text forms of attribute values, ancestor search,
// actions, parameterized attributes, and setting an attribute from text. It also keeps the
// element slots the UI element commands work on.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accessibility/ElementValue.h"
#include "library/ScriptValue.h"

namespace quillet {

class AppRecords;
class InputSynthesizer;

// Whether the value matches the pattern under the mode: "regex" in the mode searches the value
// for the pattern (ICU syntax), otherwise the two must be equal; "not" in the mode inverts.
bool UIElementUtilities_matchString(std::string_view value, std::string_view pattern, std::string_view mode);

// How long one search of other applications' elements may take in all: a big or slow interface
// cannot hold the applet longer.
inline constexpr double kSearchBudgetSeconds = 5;

class UIElementLayer {
public:
  // Without a bus every element read fails and every search finds nothing.
  UIElementLayer(platform::AccessibilityBus* bus, AppRecords& appRecords, InputSynthesizer& synthesizer);

  // Path search: the designator is a running application's name or bundle identifier (every
  // match searched), a process id, or a running-application record; anything else finds
  // nothing. The results of every application searched, in order. An "AnyRole" descent reaches
  // each element at most once, however the applications link their elements; a search that runs
  // past searchBudgetSeconds in all, or that a stop ends, finds nothing and sets *gaveUp when
  // given.
  ElementValueList getElementFromApp(const ScriptValue& designator, const std::vector<std::string>& path,
                                     const platform::AccessibleRef& start, bool* gaveUp = nullptr);
  // The tests shorten it.
  double searchBudgetSeconds = kSearchBudgetSeconds;
  // The element's children whose match text for the attribute-name list contains a match.
  std::vector<platform::AccessibleRef> copyElementsInChildrenByRegex(const platform::AccessibleRef& element,
                                                                     std::string_view attributeNames,
                                                                     std::string_view pattern);
  bool isElementMatchedByRegex(const platform::AccessibleRef& element, std::string_view attributeNames,
                               std::string_view pattern);
  platform::AccessibleRef copyIndexElementInChildren(const platform::AccessibleRef& element, int64_t index);
  // The match text: the listed attributes' text forms joined with one space each.
  std::string matchText(const platform::AccessibleRef& element, std::string_view attributeNames);
  // An attribute, or one of "description", "lineage" and "actions".
  std::optional<ElementValue> copyValueOfExistingAttribute(std::string_view name, const platform::AccessibleRef& element);

  // Only attributes the element lists are read.
  std::optional<ElementValue> valueOfAttribute(std::string_view name, const platform::AccessibleRef& element);
  std::optional<std::vector<std::string>> parameterizedAttributeNamesOfUIElement(const platform::AccessibleRef& element);
  platform::AccessibleRef parentOfUIElement(const platform::AccessibleRef& element);
  // The nearest element from the element itself (from its parent) upward whose attribute
  // matches; the element itself when no attribute is named.
  platform::AccessibleRef parentAndMeElementOfUIElement(const platform::AccessibleRef& element, std::string_view attribute,
                                                        std::string_view pattern, std::string_view mode);
  platform::AccessibleRef parentElementOfUIElement(const platform::AccessibleRef& element, std::string_view attribute,
                                                   std::string_view pattern, std::string_view mode);

  // Short text forms: the path search's (straight quotes, the description standing in for a
  // missing title) and the replies' (curly quotes around any title).
  std::string descriptionOfValue(const ElementValue& value);
  std::string descriptionOfValue(const ElementValue& value, bool beingVerbose);
  std::vector<std::string> lineageOfUIElement(const platform::AccessibleRef& element);
  std::string lineageDescriptionOfUIElement(const platform::AccessibleRef& element);

  // 0 on success. Actions whose names begin with "click" are mouse clicks at the element's centre
  // (at its position + 1 when it has no size; an element without a position fails unclicked)
  // with the options "clickButton", "clickCount", "modifierKeys" and "pressSec" (keys compared
  // exactly). Other actions are performed with the keys of "modifierKeys" held.
  int performAction(std::string_view action, const platform::AccessibleRef& element, const ScriptRecord& options);
  // A text parameter of a value form ("pos=3 len=5", "x=1 y=2 w=3 h=4", ...) is read as that
  // value; anything else is passed on unchanged.
  std::optional<ElementValue> parameterizedAttributeValueOfAttribute(std::string_view name, const ElementValue& parameter,
                                                                     const platform::AccessibleRef& element);
  // Sets the attribute from text read in the form of its current value's kind; nothing happens
  // when the text does not hold every number of that form.
  void setStringValue(std::string_view text, std::string_view name, const platform::AccessibleRef& element);
  bool setAttributeValue(std::string_view name, const ElementValue& value, const platform::AccessibleRef& element);

  // The slots.
  const platform::AccessibleRef& targetUIElementRef() const { return target_; }
  void setTargetUIElementRef(platform::AccessibleRef element) { target_ = std::move(element); }
  const platform::AccessibleRef& hadleAXNotificationElementRef() const { return notificationElement_; }
  void setHadleAXNotificationElementRef(platform::AccessibleRef element) { notificationElement_ = std::move(element); }
  std::map<std::string, ElementValue>& targetUIElementDic() { return saved_; }

private:
  // The elements one path pair makes of one element.
  void contributeAttribute(const platform::AccessibleRef& element, std::string_view name, ElementValueList& into);
  struct Search;
  // One pair of a path applied to one of the values the pairs before it found: a row of the
  // steps a path may begin with or of those that follow, by the pair's key.
  struct PathStep;
  struct PathStepRow {
    std::string_view key, otherKey;  // key empty: the row for every other key
    bool needsElement;               // skipped for values that are not elements
    void (*run)(UIElementLayer& layer, const PathStep& step, const ElementValue& item, ElementValueList& next);
  };
  static const PathStepRow kFirstPathSteps[];
  static const PathStepRow kFollowingPathSteps[];
  ElementValueList searchOneApplication(const std::vector<std::string>& path, const platform::AccessibleRef& start,
                                        bool startSupplied, Search& search);
  // Notes the element as visited by the search; false when it was already.
  bool firstVisit(Search& search, const platform::AccessibleRef& element);
  std::vector<platform::AccessibleRef> childrenOf(const platform::AccessibleRef& element);
  // "description", "lineage" and "actions"; nothing for the empty name.
  std::optional<ElementValue> pseudoAttributeValue(std::string_view name, const platform::AccessibleRef& element);

  platform::AccessibilityBus* bus_;
  AppRecords& appRecords_;
  InputSynthesizer& synthesizer_;
  platform::AccessibleRef target_;
  platform::AccessibleRef notificationElement_;
  std::map<std::string, ElementValue> saved_;
};

}  // namespace quillet
