#pragma once
// Test failures show script values as JSON.

#include <nlohmann/json.hpp>

#include <ostream>

#include "library/ScriptValue.h"
#include "library/ValueJson.h"

namespace quillet {

inline void PrintTo(const ScriptValue& value, std::ostream* out) {
  *out << valueToJson(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quillet
