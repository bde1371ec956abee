// Fuzzes the regular-expression and text commands (re, regex, textURL, textUtil) with arbitrary
// operation words, texts, patterns and operands, as a script could send them.

#include <fuzzer/FuzzedDataProvider.h>

#include "core/CommandRegistry.h"
#include "fuzz/FuzzRuntime.h"

using namespace quillet;

namespace {

constexpr const char* kCommands[] = {"re", "regex", "textURL", "textUtil"};
constexpr const char* kWords[] = {
    "ismatched", "matchedlist", "capture", "split", "replace", "componentsseparatedbyregex",
    "encodeuricomponent", "decodeuricomponent", "parseurl", "htmlspecialchars", "decodehtmlspecialchars",
    "lowercasestring", "uppercasestring", "capitalizedstring", "printfint", "printfdouble", "nonsense",
};
constexpr const char* kEncodings[] = {"", "utf-8", "utf-16", "sjis", "euc-jp", "jis", "nonsense"};

// The optional fourth list item: an integer, a real, a list of integers or a text, so a command
// meets types it may not expect.
ScriptValue operand(FuzzedDataProvider& data) {
  switch (data.ConsumeIntegralInRange(0, 3)) {
    case 0: return ScriptValue::integer(data.ConsumeIntegral<int32_t>());
    case 1: return ScriptValue::real(data.ConsumeFloatingPoint<double>());
    case 2: {
      ScriptList list;
      // The count is drawn once, before the loop: 0 gives an empty list, 3 gives three integers,
      // each from -2 to 12, so negative values occur too.
      for (int n = data.ConsumeIntegralInRange(0, 4); n > 0; --n) list.push_back(ScriptValue::integer(data.ConsumeIntegralInRange(-2, 12)));
      return ScriptValue(std::move(list));
    }
    default: return ScriptValue(data.ConsumeRandomLengthString(256));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static fuzz::FuzzRuntime runtime;
  FuzzedDataProvider data(bytes, size);
  const char* command = data.PickValueInArray(kCommands);
  CommandInput input;
  input.list.emplace_back(data.PickValueInArray(kWords));
  const bool url = std::string_view(command) == "textURL";
  input.list.emplace_back(data.ConsumeRandomLengthString(1024));
  input.list.emplace_back(url ? std::string(data.PickValueInArray(kEncodings)) : data.ConsumeRandomLengthString(256));
  if (data.ConsumeBool()) input.list.push_back(operand(data));
  const CommandRow* row = runtime.app->commands().findByName(command);
  if (row) row->run(input);
  return 0;
}
