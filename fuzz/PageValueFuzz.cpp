// Fuzzes the values a page sends the script (a JSON text of any bytes, nested past the limit),
// and writes each value it gives back out in JSON, as the control channel shows it.

#include <nlohmann/json.hpp>

#include <string_view>

#include "library/ValueJson.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  if (const auto value = valueFromJsonText(text, kMaxPageValueNesting))
    valueFromJsonText(valueToJson(*value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kMaxValueDepth);
  return 0;
}
