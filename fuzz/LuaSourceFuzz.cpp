// Fuzzes the static reading of script sources that `quillet check` does: any bytes give a reading,
// in time and within bounds, however strings, comments, brackets and constructors are cut off or
// nested.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/engine/LuaSourceReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto reading = quillet::readLuaSource(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& table : reading.constructors)
    for (const auto& field : table.fields)
      if (field.line <= 0) __builtin_trap();
  return 0;
}
