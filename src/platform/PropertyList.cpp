#include "platform/PropertyList.h"

#include <fmt/format.h>
#include <glib.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <vector>

#include "library/PropertyListDocument.h"

namespace quillet {
namespace {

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

bool hasPlainKeys(const ScriptRecord& record) {
  for (const auto& [key, value] : record) {
    const auto* text = std::get_if<std::string>(&key);
    if (!text || *text == kTag || !isXmlSafe(*text)) return false;
  }
  return true;
}

// Writes the XML text itself: building libplist's nodes first and serialising them takes
// several times as long for a store of thousands of keys. libplist reads it back.
class XmlWriter {
public:
  std::string out;

  void document(const ScriptValue& value) {
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n";
    write(value, 0, 0);
    out += "</plist>\n";
  }

private:
  void line(int depth) { out.append(size_t(depth), '\t'); }

  void escaped(std::string_view text) {
    for (char c : text) {
      if (c == '&')
        out += "&amp;";
      else if (c == '<')
        out += "&lt;";
      else if (c == '>')
        out += "&gt;";
      else
        out += c;
    }
  }

  void element(int depth, std::string_view name, std::string_view content, bool escape = false) {
    line(depth);
    out.append("<").append(name).append(">");
    if (escape)
      escaped(content);
    else
      out += content;
    out.append("</").append(name).append(">\n");
  }

  void key(int depth, std::string_view name) { element(depth, "key", name, true); }

  void open(int depth, std::string_view name) {
    line(depth);
    out.append("<").append(name).append(">\n");
  }
  void close(int depth, std::string_view name) {
    line(depth);
    out.append("</").append(name).append(">\n");
  }

  // A dictionary {"$": tag, ...}; fill writes the other entries.
  template <class Fill>
  void tagged(int depth, std::string_view tag, Fill fill) {
    open(depth, "dict");
    key(depth + 1, kTag);
    element(depth + 1, "string", tag, true);
    fill();
    close(depth, "dict");
  }

  void text(const std::string& value, int depth) {
    if (isXmlSafe(value)) return element(depth, "string", value, true);
    tagged(depth, "text", [&] {
      key(depth + 1, "utf8");
      gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(value.data()), value.size());
      element(depth + 1, "data", base64);
      g_free(base64);
    });
  }

  void code(int depth, std::string_view tag, FourCharCode code) {
    tagged(depth, tag, [&] {
      key(depth + 1, "code");
      element(depth + 1, "integer", std::to_string(code.value()));
    });
  }

  void record(const ScriptRecord& record, int depth, int level) {
    if (hasPlainKeys(record)) {
      open(depth, "dict");
      for (const auto& [name, value] : record) {
        key(depth + 1, std::get<std::string>(name));
        write(value, depth + 1, level + 1);
      }
      close(depth, "dict");
      return;
    }
    tagged(depth, "record", [&] {
      key(depth + 1, "entries");
      open(depth + 1, "array");
      for (const auto& [name, value] : record) {
        open(depth + 2, "array");
        if (const auto* label = std::get_if<std::string>(&name))
          text(*label, depth + 3);
        else if (const auto* term = std::get_if<FourCharCode>(&name))
          code(depth + 3, "code", *term);
        else
          write(ScriptValue::real(std::get<double>(name)), depth + 3, level + 1);
        write(value, depth + 3, level + 1);
        close(depth + 2, "array");
      }
      close(depth + 1, "array");
    });
  }

  // depth: the document level, for indentation; level: how deep the value is nested.
  void write(const ScriptValue& v, int depth, int level) {
    if (level > kMaxStoredValueDepth) return tagged(depth, "missing", [] {});
    switch (v.kind()) {
      case ScriptValue::Kind::Text: return text(v.text(), depth);
      case ScriptValue::Kind::Integer: return element(depth, "integer", std::to_string(v.integerValue().value));
      case ScriptValue::Kind::Real: {
        const double r = v.realValue().value;
        if (std::isfinite(r)) return element(depth, "real", fmt::format("{}", r));
        return tagged(depth, "real", [&] {
          key(depth + 1, "value");
          element(depth + 1, "string", std::isnan(r) ? "nan" : r > 0 ? "inf" : "-inf");
        });
      }
      case ScriptValue::Kind::Boolean:
        line(depth);
        out += v.boolean() ? "<true/>\n" : "<false/>\n";
        return;
      case ScriptValue::Kind::List:
        open(depth, "array");
        for (const auto& item : v.list()) write(item, depth + 1, level + 1);
        close(depth, "array");
        return;
      case ScriptValue::Kind::Record: return record(v.record(), depth, level);
      case ScriptValue::Kind::Null: return tagged(depth, "null", [] {});
      case ScriptValue::Kind::Missing: return tagged(depth, "missing", [] {});
      case ScriptValue::Kind::Constant: return code(depth, "constant", v.constantCode());
      case ScriptValue::Kind::Opaque: return tagged(depth, "opaque", [] {});
    }
  }
};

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
    auto key = decodeNode(node, 0);
    if (!key) return std::nullopt;
    if (key->isText()) return RecordKey(key->text());
    // A number key, as the record operations make them.
    const bool numeric = key->kind() == ScriptValue::Kind::Real || key->kind() == ScriptValue::Kind::Integer;
    auto number = numeric ? readReal(*key) : std::nullopt;
    if (!number || std::isnan(*number)) return std::nullopt;
    return RecordKey(*number);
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
    // "</>" is a closing tag, not also a self-closing one.
    const bool selfClosing = !closing && !tag.empty() && tag.back() == '/';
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
  const PropertyListDocument parsed = readPropertyList(document, kMaxDocumentDepth);
  if (!parsed.root) return std::nullopt;
  return decoder.decode(parsed.root.get(), 0);
}

}  // namespace

std::string propertyListXml(const ScriptValue& value) {
  XmlWriter writer;
  writer.document(value);
  return std::move(writer.out);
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
