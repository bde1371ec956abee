#include "platform/PropertyList.h"

#include <plist/plist.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

namespace quillet {
namespace {

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Values kept by the runtime may grow a little deeper than the script can send (a list pushed
// into a list); anything deeper still is written as the missing value.
constexpr int kMaxStoredValueDepth = 2 * kMaxValueDepth;
// A value level takes at most three document levels (a tagged record: its dictionary, the
// entry list and one entry), plus a few for the wrapping.
constexpr size_t kMaxDocumentDepth = 3 * kMaxStoredValueDepth + 16;
// libplist reads at most 4 GiB; a defaults file this large is not ours.
constexpr size_t kMaxDocumentSize = size_t(1) << 30;
// How many cut points before the damage are tried, from the last one back.
constexpr size_t kCutAttempts = 16;

constexpr const char* kTag = "$";

// Text that an XML document carries unchanged: valid UTF-8 of characters that XML 1.0 allows,
// without carriage returns (XML readers turn them into line feeds) and without NUL.
bool isXmlSafe(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = int32_t(text.size());
  for (int32_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      if (s[i] < 0x20 && s[i] != '\t' && s[i] != '\n') return false;
      ++i;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) return false;
  }
  return true;
}

plist_t taggedDict(const char* tag) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, kTag, plist_new_string(tag));
  return dict;
}

plist_t encodeText(const std::string& text) {
  if (isXmlSafe(text)) return plist_new_string(text.c_str());
  plist_t dict = taggedDict("text");
  plist_dict_set_item(dict, "utf8", plist_new_data(text.data(), text.size()));
  return dict;
}

plist_t encodeCode(const char* tag, FourCharCode code) {
  plist_t dict = taggedDict(tag);
  plist_dict_set_item(dict, "code", plist_new_uint(code.value()));
  return dict;
}

plist_t encode(const ScriptValue& v, int depth);

bool hasPlainKeys(const ScriptRecord& record) {
  for (const auto& [key, value] : record) {
    const auto* text = std::get_if<std::string>(&key);
    if (!text || *text == kTag || !isXmlSafe(*text)) return false;
  }
  return true;
}

plist_t encodeRecord(const ScriptRecord& record, int depth) {
  if (hasPlainKeys(record)) {
    plist_t dict = plist_new_dict();
    for (const auto& [key, value] : record)
      plist_dict_set_item(dict, std::get<std::string>(key).c_str(), encode(value, depth + 1));
    return dict;
  }
  plist_t entries = plist_new_array();
  for (const auto& [key, value] : record) {
    plist_t entry = plist_new_array();
    const auto* text = std::get_if<std::string>(&key);
    plist_array_append_item(entry, text ? encodeText(*text) : encodeCode("code", std::get<FourCharCode>(key)));
    plist_array_append_item(entry, encode(value, depth + 1));
    plist_array_append_item(entries, entry);
  }
  plist_t dict = taggedDict("record");
  plist_dict_set_item(dict, "entries", entries);
  return dict;
}

plist_t encode(const ScriptValue& v, int depth) {
  if (depth > kMaxStoredValueDepth) return taggedDict("missing");
  switch (v.kind()) {
    case ScriptValue::Kind::Text: return encodeText(v.text());
    case ScriptValue::Kind::Integer: return plist_new_uint(uint64_t(v.integerValue().value));
    case ScriptValue::Kind::Real: {
      double r = v.realValue().value;
      if (std::isfinite(r)) return plist_new_real(r);
      plist_t dict = taggedDict("real");
      plist_dict_set_item(dict, "value", plist_new_string(std::isnan(r) ? "nan" : r > 0 ? "inf" : "-inf"));
      return dict;
    }
    case ScriptValue::Kind::Boolean: return plist_new_bool(v.boolean());
    case ScriptValue::Kind::List: {
      plist_t array = plist_new_array();
      for (const auto& item : v.list()) plist_array_append_item(array, encode(item, depth + 1));
      return array;
    }
    case ScriptValue::Kind::Record: return encodeRecord(v.record(), depth);
    case ScriptValue::Kind::Null: return taggedDict("null");
    case ScriptValue::Kind::Missing: return taggedDict("missing");
    case ScriptValue::Kind::Constant: return encodeCode("constant", v.constantCode());
    case ScriptValue::Kind::Opaque: return taggedDict("opaque");
  }
  return taggedDict("missing");
}

// ---- Reading ----

std::optional<std::string> stringOf(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* s = plist_get_string_ptr(node, &length);
  return s ? std::optional<std::string>(std::string(s, length)) : std::nullopt;
}

std::optional<FourCharCode> codeOf(plist_t node) {
  if (!node || plist_get_node_type(node) != PLIST_UINT) return std::nullopt;
  uint64_t value = 0;
  plist_get_uint_val(node, &value);
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return FourCharCode(uint32_t(value));
}

class Decoder {
public:
  bool complete = true;

  std::optional<ScriptValue> decode(plist_t node, int depth) {
    auto v = decodeNode(node, depth);
    if (!v) complete = false;
    return v;
  }

private:
  std::optional<ScriptValue> decodeNode(plist_t node, int depth) {
    if (depth > kMaxStoredValueDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
      case PLIST_STRING: {
        auto text = stringOf(node);
        if (!text) return std::nullopt;
        return ScriptValue(std::move(*text));
      }
      case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return ScriptValue::fittingInteger(int64_t(value));
      }
      case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return ScriptValue::real(value);
      }
      case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return ScriptValue(value != 0);
      }
      case PLIST_ARRAY: {
        ScriptList list;
        const uint32_t n = plist_array_get_size(node);
        list.reserve(n);
        // An unreadable item keeps its place, so later items keep their positions.
        for (uint32_t i = 0; i < n; ++i)
          list.push_back(decode(plist_array_get_item(node, i), depth + 1).value_or(ScriptValue::missing()));
        return ScriptValue(std::move(list));
      }
      case PLIST_DICT:
        if (plist_t tag = plist_dict_get_item(node, kTag)) return decodeTagged(node, tag, depth);
        return decodePlainRecord(node, depth);
      default: return std::nullopt;
    }
  }

  std::optional<ScriptValue> decodePlainRecord(plist_t node, int depth) {
    ScriptRecord record;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    for (;;) {
      char* key = nullptr;
      plist_t value = nullptr;
      plist_dict_next_item(node, it, &key, &value);
      if (!key) break;
      std::string name(key);
      std::free(key);
      if (auto v = value ? decode(value, depth + 1) : std::nullopt) record.insert_or_assign(std::move(name), std::move(*v));
    }
    std::free(it);
    return ScriptValue(std::move(record));
  }

  std::optional<ScriptValue> decodeTagged(plist_t node, plist_t tagNode, int depth) {
    auto tag = stringOf(tagNode);
    if (!tag) return std::nullopt;
    if (*tag == "text") {
      plist_t data = plist_dict_get_item(node, "utf8");
      if (!data || plist_get_node_type(data) != PLIST_DATA) return std::nullopt;
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(data, &length);
      return ScriptValue(std::string(bytes ? bytes : "", bytes ? length : 0));
    }
    if (*tag == "real") {
      auto text = stringOf(plist_dict_get_item(node, "value"));
      if (text == "nan") return ScriptValue::real(NAN);
      if (text == "inf") return ScriptValue::real(INFINITY);
      if (text == "-inf") return ScriptValue::real(-INFINITY);
      return std::nullopt;
    }
    if (*tag == "null") return ScriptValue::null();
    // An opaque value belonged to the engine of a run that has ended.
    if (*tag == "missing" || *tag == "opaque") return ScriptValue::missing();
    if (*tag == "constant") {
      auto code = codeOf(plist_dict_get_item(node, "code"));
      if (!code) return std::nullopt;
      return ScriptValue::constant(*code);
    }
    if (*tag == "record") return decodeTaggedRecord(plist_dict_get_item(node, "entries"), depth);
    return std::nullopt;
  }

  std::optional<ScriptValue> decodeTaggedRecord(plist_t entries, int depth) {
    if (!entries || plist_get_node_type(entries) != PLIST_ARRAY) return std::nullopt;
    ScriptRecord record;
    const uint32_t n = plist_array_get_size(entries);
    for (uint32_t i = 0; i < n; ++i) {
      plist_t entry = plist_array_get_item(entries, i);
      std::optional<RecordKey> key;
      std::optional<ScriptValue> value;
      if (plist_get_node_type(entry) == PLIST_ARRAY && plist_array_get_size(entry) == 2) {
        key = decodeKey(plist_array_get_item(entry, 0));
        value = decode(plist_array_get_item(entry, 1), depth + 1);
      }
      if (key && value)
        record.insert_or_assign(std::move(*key), std::move(*value));
      else
        complete = false;
    }
    return ScriptValue(std::move(record));
  }

  std::optional<RecordKey> decodeKey(plist_t node) {
    if (plist_get_node_type(node) == PLIST_DICT && stringOf(plist_dict_get_item(node, kTag)) == "code")
      return codeOf(plist_dict_get_item(node, "code"));
    auto text = decodeNode(node, 0);
    if (!text || !text->isText()) return std::nullopt;
    return RecordKey(text->text());
  }
};

// ---- Damage ----

// The document's element structure, followed without reading any content: where it stops being
// well formed, and the places before that where it could be cut and closed again (right after
// a complete value).
struct Structure {
  bool wellFormed = false;
  std::deque<size_t> cuts;            // the last few cut positions, in document order
  std::vector<std::string_view> open;  // elements still open where the scan stopped
};

bool isContainer(std::string_view name) { return name == "plist" || name == "dict" || name == "array"; }
bool isScalar(std::string_view name) {
  return name == "key" || name == "string" || name == "integer" || name == "real" || name == "data" ||
         name == "date" || name == "true" || name == "false";
}

bool isEndTag(std::string_view doc, size_t at, std::string_view name) {
  return doc.substr(at, 2) == "</" && doc.substr(at + 2, name.size()) == name && doc.substr(at + 2 + name.size(), 1) == ">";
}

Structure scanStructure(std::string_view doc) {
  struct Open {
    std::string_view name;
    bool keyPending = false;  // dict: a key was read, its value comes next
    bool hasValue = false;    // plist: its one value was read
  };
  std::vector<Open> stack;
  Structure s;
  bool rootDone = false;

  // Whether a value (not a key) may begin here.
  auto valueMayStart = [&] {
    if (stack.empty()) return false;
    const Open& parent = stack.back();
    if (parent.name == "dict") return parent.keyPending;
    if (parent.name == "plist") return !parent.hasValue;
    return true;
  };
  size_t openArrays = 0;
  // A cut may leave a dictionary short of entries, never a list short of items: a list read
  // in part would be a different value.
  auto valueEnded = [&](size_t end) {
    Open& parent = stack.back();
    parent.keyPending = false;
    parent.hasValue = true;
    if (openArrays > 0) return;
    s.cuts.push_back(end);
    if (s.cuts.size() > kCutAttempts) s.cuts.pop_front();
  };
  auto stop = [&] {
    for (const auto& o : stack) s.open.push_back(o.name);
    return s;
  };

  size_t pos = 0;
  for (;;) {
    const size_t lt = doc.find('<', pos);
    if (lt == std::string_view::npos) break;
    if (rootDone) return stop();  // anything after the closed root
    auto skipTo = [&](std::string_view terminator) {
      size_t end = doc.find(terminator, lt);
      if (end == std::string_view::npos) return false;
      pos = end + terminator.size();
      return true;
    };
    if (doc.substr(lt, 4) == "<!--") {
      if (!skipTo("-->")) return stop();
      continue;
    }
    if (doc.substr(lt, 2) == "<?") {
      if (!skipTo("?>")) return stop();
      continue;
    }
    if (doc.substr(lt, 2) == "<!") {
      if (!stack.empty() || !skipTo(">")) return stop();
      continue;
    }
    const size_t gt = doc.find('>', lt);
    if (gt == std::string_view::npos) return stop();
    std::string_view tag = doc.substr(lt + 1, gt - lt - 1);
    const bool closing = !tag.empty() && tag.front() == '/';
    const bool selfClosing = !tag.empty() && tag.back() == '/';
    if (closing) tag.remove_prefix(1);
    if (selfClosing) tag.remove_suffix(1);
    const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n"));
    pos = gt + 1;

    if (closing) {
      if (stack.empty() || stack.back().name != name) return stop();
      const Open closed = stack.back();
      if ((closed.name == "dict" && closed.keyPending) || (closed.name == "plist" && !closed.hasValue)) return stop();
      stack.pop_back();
      if (closed.name == "array") --openArrays;
      if (closed.name == "plist") {
        rootDone = true;
        continue;
      }
      valueEnded(pos);
      continue;
    }
    if (name == "plist") {
      if (!stack.empty() || selfClosing) return stop();
      stack.push_back({name});
      continue;
    }
    if (name == "key") {
      if (stack.empty() || stack.back().name != "dict" || stack.back().keyPending) return stop();
    } else if (isContainer(name) || isScalar(name)) {
      if (!valueMayStart()) return stop();
    } else {
      return stop();
    }
    if (isContainer(name) && !selfClosing) {
      if (stack.size() >= kMaxDocumentDepth) return stop();
      stack.push_back({name});
      if (name == "array") ++openArrays;
      continue;
    }
    if (!selfClosing) {
      if (name == "true" || name == "false") return stop();
      // Content holds no markup: the next tag must be this element's end tag.
      const size_t next = doc.find('<', pos);
      if (next == std::string_view::npos || !isEndTag(doc, next, name)) return stop();
      pos = next + name.size() + 3;
    }
    if (name == "key")
      stack.back().keyPending = true;
    else
      valueEnded(pos);
  }
  s.wellFormed = rootDone && stack.empty();
  return stop();
}

std::optional<ScriptValue> parseAndDecode(std::string_view document, Decoder& decoder) {
  plist_t root = nullptr;
  plist_from_xml(document.data(), uint32_t(document.size()), &root);
  PlistPtr owner(root);
  if (!root) return std::nullopt;
  return decoder.decode(root, 0);
}

}  // namespace

std::string propertyListXml(const ScriptValue& value) {
  PlistPtr root(encode(value, 0));
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  std::string out(xml ? xml : "", xml ? length : 0);
  plist_to_xml_free(xml);
  return out;
}

PropertyListReading readPropertyListXml(std::string_view document) {
  if (document.size() > kMaxDocumentSize) return {};
  const Structure structure = scanStructure(document);
  if (structure.wellFormed) {
    Decoder decoder;
    if (auto value = parseAndDecode(document, decoder)) return {std::move(value), decoder.complete};
  }
  // Cut after the last value that still reads, and close what was open there.
  for (auto cut = structure.cuts.rbegin(); cut != structure.cuts.rend(); ++cut) {
    const std::string_view kept = document.substr(0, *cut);
    const Structure prefix = scanStructure(kept);
    std::string repaired(kept);
    for (auto open = prefix.open.rbegin(); open != prefix.open.rend(); ++open)
      repaired.append("</").append(*open).append(">");
    Decoder decoder;
    if (auto value = parseAndDecode(repaired, decoder)) return {std::move(value), false};
  }
  return {};
}

}  // namespace quillet
