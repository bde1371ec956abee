#pragma once
// The folder of the menu bar tests' fixture files (images, icons, HTML), ending in "/".

#include <string>

#include "support/TestPaths.h"

namespace quillet::testing {

inline const std::string kMenubarFixtures = std::string(fixturesFolder()) + "/menubar/";

}  // namespace quillet::testing
