#include "library/ValueJson.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quillet {
namespace {

using nlohmann::json;

json toJson(const ScriptValue& v) {
  switch (v.kind()) {
    case ScriptValue::Kind::Text: return v.text();
    case ScriptValue::Kind::Integer: return v.integerValue().value;
    case ScriptValue::Kind::Real: return v.realValue().value;
    case ScriptValue::Kind::Boolean: return v.boolean();
    case ScriptValue::Kind::List: {
      json array = json::array();
      for (const auto& item : v.list()) array.push_back(toJson(item));
      return array;
    }
    case ScriptValue::Kind::Record: {
      json text = json::object(), codes = json::object(), numbers = json::object();
      for (const auto& [key, value] : v.record()) {
        if (const auto* name = std::get_if<std::string>(&key))
          text[*name] = toJson(value);
        else if (const auto* code = std::get_if<FourCharCode>(&key))
          codes[code->text()] = toJson(value);
        else
          numbers[fmt::format("{}", std::get<double>(key))] = toJson(value);
      }
      // Number keys, which only the record operations make, are shown apart.
      if (!numbers.empty())
        return json{{"$", "record"}, {"text", std::move(text)}, {"codes", std::move(codes)}, {"numbers", std::move(numbers)}};
      if (!codes.empty() && text.empty()) return json{{"$", "record"}, {"codes", std::move(codes)}};
      if (!codes.empty()) return json{{"$", "record"}, {"text", std::move(text)}, {"codes", std::move(codes)}};
      // A record that has a "$" key of its own must not read back as a tag.
      if (text.contains("$")) return json{{"$", "record"}, {"text", std::move(text)}};
      return text;
    }
    case ScriptValue::Kind::Null: return nullptr;
    case ScriptValue::Kind::Missing: return json{{"$", "missing"}};
    case ScriptValue::Kind::Constant: return json{{"$", "constant"}, {"code", v.constantCode().text()}};
    case ScriptValue::Kind::Opaque: return json{{"$", "opaque"}};
  }
  return nullptr;
}

std::optional<ScriptValue> fromJson(const json& j, int depth);

bool addEntries(ScriptRecord& record, const json& object, bool asCodes, int depth) {
  if (!object.is_object()) return false;
  for (const auto& [name, value] : object.items()) {
    auto v = fromJson(value, depth + 1);
    if (!v) return false;
    if (asCodes) {
      auto code = FourCharCode::fromText(name);
      if (!code) return false;
      record.insert_or_assign(*code, std::move(*v));
    } else {
      record.insert_or_assign(name, std::move(*v));
    }
  }
  return true;
}

std::optional<ScriptValue> fromTagged(const json& j, int depth) {
  const auto& tag = j.at("$");
  if (!tag.is_string()) return std::nullopt;
  const auto& name = tag.get_ref<const std::string&>();
  if (name == "missing") return ScriptValue::missing();
  if (name == "constant") {
    auto code = j.contains("code") && j["code"].is_string() ? FourCharCode::fromText(j["code"].get<std::string>())
                                                            : std::nullopt;
    if (!code) return std::nullopt;
    return ScriptValue::constant(*code);
  }
  if (name == "record") {
    ScriptRecord record;
    if (j.contains("text") && !addEntries(record, j["text"], false, depth)) return std::nullopt;
    if (j.contains("codes") && !addEntries(record, j["codes"], true, depth)) return std::nullopt;
    return ScriptValue(std::move(record));
  }
  return std::nullopt;  // "opaque" cannot be made from outside
}

std::optional<ScriptValue> fromJson(const json& j, int depth) {
  if (depth > kMaxValueDepth) return std::nullopt;
  switch (j.type()) {
    case json::value_t::string: return ScriptValue(j.get_ref<const std::string&>());
    case json::value_t::number_integer: return ScriptValue::fittingInteger(j.get<int64_t>());
    case json::value_t::number_unsigned: {
      uint64_t u = j.get<uint64_t>();
      if (u > uint64_t(INT64_MAX)) return ScriptValue::real(double(u));
      return ScriptValue::fittingInteger(int64_t(u));
    }
    case json::value_t::number_float: return ScriptValue::real(j.get<double>());
    case json::value_t::boolean: return ScriptValue(j.get<bool>());
    case json::value_t::null: return ScriptValue::null();
    case json::value_t::array: {
      ScriptList list;
      list.reserve(j.size());
      for (const auto& item : j) {
        auto v = fromJson(item, depth + 1);
        if (!v) return std::nullopt;
        list.push_back(std::move(*v));
      }
      return ScriptValue(std::move(list));
    }
    case json::value_t::object: {
      if (j.contains("$")) return fromTagged(j, depth);
      ScriptRecord record;
      if (!addEntries(record, j, false, depth)) return std::nullopt;
      return ScriptValue(std::move(record));
    }
    default: return std::nullopt;
  }
}

}  // namespace

nlohmann::json valueToJson(const ScriptValue& value) { return toJson(value); }
std::optional<ScriptValue> valueFromJson(const nlohmann::json& json) { return fromJson(json, 0); }

std::optional<ScriptValue> valueFromJsonText(std::string_view text, int maxNesting) {
  bool tooDeep = false;
  json parsed = json::parse(
      text,
      [&](int depth, json::parse_event_t, json&) {
        if (depth > maxNesting) tooDeep = true;
        return !tooDeep;
      },
      false);
  if (tooDeep || parsed.is_discarded()) return std::nullopt;
  return valueFromJson(parsed);
}

std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
  if (!object.contains(key) || object[key].is_null()) return std::nullopt;
  return object[key].get<std::string>();
}

}  // namespace quillet
