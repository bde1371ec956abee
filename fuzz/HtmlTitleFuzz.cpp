// Fuzzes the reading of HTML titles (menu items and the status item): arbitrary markup, with and
// without a base URL for its links. The runs it gives are never alike side by side,
// and their texts are valid UTF-8.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>

#include "library/Text.h"
#include "model/HtmlText.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  std::optional<std::string> baseUrl;
  if (data.ConsumeBool()) baseUrl = data.ConsumeRandomLengthString(128);
  const std::string html = data.ConsumeRemainingBytesAsString();
  const StyledText styled = renderHtml(html, baseUrl);
  for (size_t i = 0; i < styled.runs.size(); ++i) {
    const StyledRun& run = styled.runs[i];
    if (!isValidUtf8(run.text)) std::abort();
    if (i > 0 && styled.runs[i - 1].style == run.style) std::abort();
  }
  return 0;
}
