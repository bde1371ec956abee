// Commands that find other applications' elements, read and set their attributes and perform
// their actions. No command reports an error to the script: a wrong number of items leaves the
// reply empty or missing, an empty element slot makes a command do nothing.

#include "accessibility/UIElementCommands.h"

#include "accessibility/UIElementLayer.h"
#include "library/Text.h"

namespace quillet {
namespace {

using platform::AccessibleRef;

// Lists convert recursively, and items of a kind without a case here, such as records, drop out.
// The result can therefore be shorter than the script's list: 1, a record, 2 becomes 1, 2. Outside
// a list such a value gives nullopt.
std::optional<ElementValue> elementValueOf(const ScriptValue& value) {
  switch (value.kind()) {
    case ScriptValue::Kind::Text: return ElementValue{value.text()};
    case ScriptValue::Kind::Integer: return ElementValue{value.integerValue().value};
    case ScriptValue::Kind::Real: return ElementValue{value.realValue().value};
    case ScriptValue::Kind::Boolean: return ElementValue{value.boolean()};
    case ScriptValue::Kind::List: {
      ElementValueList list;
      for (const auto& item : value.list())
        if (auto converted = elementValueOf(item)) list.push_back(std::move(*converted));
      return ElementValue{std::move(list)};
    }
    default: return std::nullopt;
  }
}

// Text and numbers as they are, anything else by its short text, lists item by item.
ScriptValue replyValue(UIElementLayer& layer, const std::optional<ElementValue>& value) {
  if (!value) return ScriptValue::missing();
  if (auto* t = value->as<std::string>()) return ScriptValue(*t);
  if (auto* i = value->as<int64_t>()) return ScriptValue::fittingInteger(*i);
  if (auto* d = value->as<double>()) return ScriptValue::real(*d);
  if (auto* b = value->as<bool>()) return ScriptValue(*b);
  if (auto* list = value->as<ElementValueList>()) {
    ScriptList items;
    for (const auto& item : *list) items.push_back(replyValue(layer, item));
    return ScriptValue(std::move(items));
  }
  // Elements and geometric values end up here. A point at 10, 20 becomes "x=10 y=20", a form the
  // layer can read back when the script hands it in as a parameter or a new value.
  return ScriptValue(layer.descriptionOfValue(*value, false));
}

// A value that is no list becomes a path of one item. That holds no key and value pair, so the
// search returns its starting element unchanged.
std::vector<std::string> pathOf(const ScriptValue& value) {
  std::vector<std::string> path;
  if (value.isList()) {
    for (size_t i = 0; i < value.list().size(); ++i) path.push_back(args::text(value.list(), i));
  } else {
    path.push_back(args::text(ScriptList{value}, 0));
  }
  return path;
}

CommandReply setUIElement(UIElementLayer& layer, const CommandInput& in) {
  if (in.list.size() != 2) return std::nullopt;
  bool gaveUp = false;
  auto results = layer.getElementFromApp(in.list[0], pathOf(in.list[1]), nullptr, &gaveUp);
  if (gaveUp) return ScriptValue::missing();
  if (!results.empty())
    if (auto* element = results.front().element()) layer.setTargetUIElementRef(*element);
  return ScriptValue::fittingInteger(int64_t(results.size()));
}

// An empty notification slot leaves the present target in place instead of clearing it.
CommandReply axElToUIEl(UIElementLayer& layer, const CommandInput&) {
  if (layer.hadleAXNotificationElementRef()) layer.setTargetUIElementRef(layer.hadleAXNotificationElementRef());
  return std::nullopt;
}

// The source word is compared exactly. An unknown word or an empty slot stores nothing, so an
// entry already saved under the name survives; a successful save replaces it.
CommandReply uiElSave(UIElementLayer& layer, const CommandInput& in) {
  if (in.list.size() != 2) return std::nullopt;
  const std::string source = args::text(in.list, 1);
  AccessibleRef element;
  if (source == "AXEl") element = layer.hadleAXNotificationElementRef();
  else if (source == "UIEl") element = layer.targetUIElementRef();
  if (element) layer.targetUIElementDic()[args::text(in.list, 0)] = ElementValue{element};
  return std::nullopt;
}

// The target is set to null when the name is unknown or when what was saved under it is not an
// element, such as a text kept by a parameterized read. A failed load thus does not keep the
// former target.
CommandReply uiElLoad(UIElementLayer& layer, const CommandInput& in) {
  if (in.list.size() != 1) return std::nullopt;
  auto& saved = layer.targetUIElementDic();
  auto found = saved.find(args::text(in.list, 0));
  layer.setTargetUIElementRef(found != saved.end() && found->second.element() ? *found->second.element() : nullptr);
  return std::nullopt;
}

// Searches upward from the target. A wrong number of items gives no reply; an empty target, fewer
// than three criteria, an unknown mode or no match reply 0. The target moves only on a reply of 1,
// so after a failure the script can try other criteria from the same element.
CommandReply uiElFind(UIElementLayer& layer, const CommandInput& in) {
  const ScriptValue no = ScriptValue::integer(0);
  if (in.list.size() != 2) return std::nullopt;
  const AccessibleRef& target = layer.targetUIElementRef();
  if (!target || !in.list[1].isList() || in.list[1].list().size() < 3) return no;
  const ScriptList& criteria = in.list[1].list();
  const std::string mode = args::word(in.list, 0);
  const std::string attribute = args::text(criteria, 0), pattern = args::text(criteria, 1),
                    matchMode = args::text(criteria, 2);
  AccessibleRef found;
  // "parent" begins with the element above the target, "parentandself" tests the target first.
  if (mode == "parent") found = layer.parentElementOfUIElement(target, attribute, pattern, matchMode);
  else if (mode == "parentandself") found = layer.parentAndMeElementOfUIElement(target, attribute, pattern, matchMode);
  if (!found) return no;
  layer.setTargetUIElementRef(std::move(found));
  return ScriptValue::integer(1);
}

// An empty slot needs no check here, because performAction answers -1 for it. Each nonzero status
// is folded into -1, so the script sees only 0 or -1.
CommandReply performActionOn(UIElementLayer& layer, const CommandInput& in, const AccessibleRef& element) {
  if (in.list.empty()) return std::nullopt;
  static const ScriptRecord kNoOptions;
  // A second item that is not a record counts as no options. The empty record is static because it
  // is passed on by reference.
  const ScriptRecord* options = in.list.size() > 1 ? recordOf(in.list[1]) : nullptr;
  const int status = layer.performAction(args::text(in.list, 0), element, options ? *options : kNoOptions);
  return ScriptValue::integer(status == 0 ? 0 : -1);
}

// Replies with one item per name, in the order asked. An attribute that cannot be read holds its
// place as a missing value, so the script can match answers to names by position.
CommandReply handleAppleEvent_getElementRefValue(UIElementLayer& layer, const CommandInput& in,
                                                 const AccessibleRef& element) {
  if (!element) return std::nullopt;
  ScriptList values;
  for (size_t i = 0; i < in.list.size(); ++i)
    values.push_back(replyValue(layer, layer.valueOfAttribute(args::text(in.list, i), element)));
  return ScriptValue(std::move(values));
}

// The items are an attribute, the name of a saved value and the word "savedvalue". With three
// items the loop runs once, since index 2 has no partner. The saved value is passed on with its
// type intact, not through its text form, and an unknown name sets nothing.
CommandReply handleAppleEvent_setElementRefSavedValue(UIElementLayer& layer, const CommandInput& in,
                                                      const AccessibleRef& element) {
  if (!element || in.list.size() < 3 || args::word(in.list, 2) != "savedvalue") return std::nullopt;
  auto& saved = layer.targetUIElementDic();
  for (size_t i = 0; i + 1 < in.list.size(); i += 2)
    if (auto found = saved.find(args::text(in.list, i + 1)); found != saved.end())
      layer.setAttributeValue(args::text(in.list, i), found->second, element);
  return std::nullopt;
}

// Takes pairs of attribute and text: A, 1, B, 2 sets A and then B. Three items cannot be pairs, so
// they are handed to the saved-value form, which does nothing unless the third is "savedvalue".
// With five items the last has no partner and is ignored.
CommandReply handleAppleEvent_setElementRefValue(UIElementLayer& layer, const CommandInput& in,
                                                 const AccessibleRef& element) {
  if (!element) return std::nullopt;
  if (in.list.size() == 3) return handleAppleEvent_setElementRefSavedValue(layer, in, element);
  for (size_t i = 0; i + 1 < in.list.size(); i += 2)
    layer.setStringValue(args::text(in.list, i + 1), args::text(in.list, i), element);
  return std::nullopt;
}

// Names that cannot be read give an empty list, whereas an empty target gives no reply, so the
// script can tell the two apart.
CommandReply parameterizedAttributeNamesOfUIElement(UIElementLayer& layer, const CommandInput&) {
  const AccessibleRef& target = layer.targetUIElementRef();
  if (!target) return std::nullopt;
  ScriptList names;
  for (auto& name : layer.parameterizedAttributeNamesOfUIElement(target).value_or(std::vector<std::string>{}))
    names.push_back(ScriptValue(std::move(name)));
  return ScriptValue(std::move(names));
}

// The value of a parameterized attribute. Words naming the element slots and saved values stand
// for what they name.
std::optional<ElementValue> parameterizedValue(UIElementLayer& layer, const std::string& name,
                                               const ScriptValue& parameter, const AccessibleRef& element) {
  // The order decides what a word means: the two slot names win over saved values called the same,
  // and a saved name wins over plain text. Text that names nothing is passed on as itself.
  auto resolve = [&](const ScriptValue& item) -> std::optional<ElementValue> {
    if (item.isText()) {
      if (item.text() == "UIEl") return ElementValue{layer.targetUIElementRef()};
      if (item.text() == "AXEl") return ElementValue{layer.hadleAXNotificationElementRef()};
      auto& saved = layer.targetUIElementDic();
      if (auto found = saved.find(item.text()); found != saved.end()) return found->second;
    }
    return elementValueOf(item);
  };
  std::optional<ElementValue> given;
  // Words are resolved in the outer list only. A list inside it goes through elementValueOf, where
  // "UIEl" stays plain text. Items that cannot be converted are left out, which moves later ones
  // forward.
  if (parameter.isList()) {
    ElementValueList items;
    for (const auto& item : parameter.list())
      if (auto resolved = resolve(item)) items.push_back(std::move(*resolved));
    given = ElementValue{std::move(items)};
  } else {
    given = resolve(parameter);
  }
  // Reached by a single parameter with no element form, such as a record; the element is then not
  // asked.
  if (!given) return std::nullopt;
  return layer.parameterizedAttributeValueOfAttribute(name, *given, element);
}

// The three items are the attribute, its parameter and the name to keep the result under. A wrong
// count replies with a missing value, an empty slot with nothing.
CommandReply handleAppleEvent_getParameterizedAttributeValueOfUIElement(UIElementLayer& layer,
                                                                        const CommandInput& in,
                                                                        const AccessibleRef& element) {
  if (in.list.size() != 3) return ScriptValue::missing();
  if (!element) return std::nullopt;
  const std::string name = args::text(in.list, 0);
  const ScriptValue& parameter = in.list[1];
  std::optional<ElementValue> value;
  // Without a parameter this reads the ordinary attribute. Missing and empty text part ways below:
  // a result read with empty text can be saved, one read with a missing value is not.
  if (parameter.isMissing() || (parameter.isText() && parameter.text().empty())) {
    value = layer.valueOfAttribute(name, element);
  } else {
    value = parameterizedValue(layer, name, parameter, element);
  }
  // Kept as read, to be a parameter later or, for an element, loaded as the target.
  if (value && !parameter.isMissing() && in.list[2].isText() && !in.list[2].text().empty())
    layer.targetUIElementDic()[in.list[2].text()] = *value;
  return replyValue(layer, value);
}

// Gives a handler that needs an element the signature of a command row. The slot is read at each
// call and passed on even when empty, so the handlers must cope with a null element.
template <CommandReply (*Run)(UIElementLayer&, const CommandInput&, const AccessibleRef&)>
CommandReply onTarget(UIElementLayer& layer, const CommandInput& in) {
  return Run(layer, in, layer.targetUIElementRef());
}
// The same adapter for the notification's element, which lets one handler serve both a "UIEl" and
// an "AXEl" row.
template <CommandReply (*Run)(UIElementLayer&, const CommandInput&, const AccessibleRef&)>
CommandReply onNotificationElement(UIElementLayer& layer, const CommandInput& in) {
  return Run(layer, in, layer.hadleAXNotificationElementRef());
}

using enum ParameterReading;
// Each row asks for List reading, and the handlers depend on that: they look at in.list and never
// at in.value.
constexpr CommandRowFor<UIElementLayer> kUIElementCommandRows[] = {
    {FourCharCode("UIEl"), FourCharCode("SetE"), "setUIElement", List, setUIElement},
    {FourCharCode("UIEl"), FourCharCode("AXEl"), "AXELToUIEl", List, axElToUIEl},
    {FourCharCode("UIEl"), FourCharCode("Save"), "UIElSave", List, uiElSave},
    {FourCharCode("UIEl"), FourCharCode("Load"), "UIElLoad", List, uiElLoad},
    {FourCharCode("UIEl"), FourCharCode("Find"), "UIElFind", List, uiElFind},
    {FourCharCode("UIEl"), FourCharCode("PAct"), "UIElPerformAction", List, onTarget<performActionOn>},
    {FourCharCode("AXEl"), FourCharCode("PAct"), "AXElPerformAction", List, onNotificationElement<performActionOn>},
    {FourCharCode("UIEl"), FourCharCode("GetV"), "getUIElementValue", List, onTarget<handleAppleEvent_getElementRefValue>},
    {FourCharCode("AXEl"), FourCharCode("GetV"), "getHadleAXNotificationElementRefValue", List,
     onNotificationElement<handleAppleEvent_getElementRefValue>},
    {FourCharCode("UIEl"), FourCharCode("SetV"), "setUIElementValue", List, onTarget<handleAppleEvent_setElementRefValue>},
    {FourCharCode("AXEl"), FourCharCode("SetV"), "setHadleAXNotificationElementRefValue", List,
     onNotificationElement<handleAppleEvent_setElementRefValue>},
    {FourCharCode("UIEl"), FourCharCode("StSV"), "setUIElementSavedValue", List,
     onTarget<handleAppleEvent_setElementRefSavedValue>},
    {FourCharCode("AXEl"), FourCharCode("StSV"), "setHadleAXNotificationElementRefSavedValue", List,
     onNotificationElement<handleAppleEvent_setElementRefSavedValue>},
    {FourCharCode("UIEl"), FourCharCode("PAtr"), "parameterizedAttributeNamesOfUIElement", List,
     parameterizedAttributeNamesOfUIElement},
    {FourCharCode("UIEl"), FourCharCode("Val_"), "getUIElementParameterizedAttributeValue", List,
     onTarget<handleAppleEvent_getParameterizedAttributeValueOfUIElement>},
    {FourCharCode("AXEl"), FourCharCode("Val_"), "getHadleAXNotificationElementRefParameterizedAttributeValue", List,
     onNotificationElement<handleAppleEvent_getParameterizedAttributeValueOfUIElement>},
};

}  // namespace

// The span points into a table with static storage, so callers may keep it.
std::span<const CommandRowFor<UIElementLayer>> uiElementCommands() { return kUIElementCommandRows; }

}  // namespace quillet
