// Fuzzes menus built from menu item lists: lines that are mostly directives ("---submenu",
// "---html ...", "---tag ...", unbalanced ends, deep nesting) with arbitrary arguments, built for
// each menu type, built again from the cache, and walked by title paths as a user would choose.
// Images come from the test fixtures only, so that nothing outside is read.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzRuntime.h"
#include "menubar/MenuBuilder.h"

using namespace quillet;

namespace {

constexpr std::string_view kMenuTypes[] = {kMenuType, kPopupMenuType, kContextMenuType};
const std::string kImages[] = {std::string(QUILLET_FIXTURES) + "/menubar/red-32x24.png",
                               std::string(QUILLET_FIXTURES) + "/menubar/not-an-image.png",
                               std::string(QUILLET_FIXTURES) + "/menubar/wide-40x20.svg", "missing.png"};

std::string line(FuzzedDataProvider& data, const std::vector<std::string_view>& directives) {
  if (data.ConsumeIntegralInRange(0, 3) == 0) return data.ConsumeRandomLengthString(64);
  const std::string directive(directives[data.ConsumeIntegralInRange<size_t>(0, directives.size() - 1)]);
  if (directive == "---image" || directive == "---icon") return directive + " " + data.PickValueInArray(kImages);
  return directive + " " + data.ConsumeRandomLengthString(48);
}

size_t depthOf(const Menu& menu) {
  size_t deepest = 0;
  for (const MenuItem& item : menu.items)
    if (item.submenu) deepest = std::max(deepest, depthOf(*item.submenu) + 1);
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static fuzz::FuzzRuntime runtime;
  static const std::vector<std::string_view> directives = menuDirectiveNames();
  FuzzedDataProvider data(bytes, size);
  ScriptList list;
  for (int n = data.ConsumeIntegralInRange(0, 400); n > 0 && data.remaining_bytes(); --n)
    list.emplace_back(line(data, directives));
  const std::string_view type = data.PickValueInArray(kMenuTypes);
  auto& builder = runtime.app->component<MenuBuilder>();
  const auto menu = builder.menuFromMenuRawTextArray(list, type);
  if (!menu || depthOf(*menu) > kMaxMenuDepth) std::abort();
  // The same list again is the cached menu.
  if (builder.menuFromMenuRawTextArray(list, type) != menu) std::abort();
  std::vector<std::string> path;
  for (int n = data.ConsumeIntegralInRange(0, 8); n > 0; --n) path.push_back(data.ConsumeRandomLengthString(16));
  itemAtTitlePath(*menu, path);
  return 0;
}
