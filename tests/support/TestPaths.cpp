/*
 * Turns preprocessor macros set by the build into ordinary functions, one path each, so a caller
 * links against the value and needs no definition itself.
 */
#include "support/TestPaths.h"

namespace quillet::testing {

const char* fixturesFolder() { return QUILLET_FIXTURES; }
const char* examplesFolder() { return QUILLET_EXAMPLES; }
const char* quilletBinary() { return QUILLET_BINARY; }
const char* earshotBinary() { return EARSHOT_BINARY; }
const char* elementsAppBinary() { return ELEMENTS_APP_BINARY; }
const char* buildFolder() { return QUILLET_BUILD; }
const char* cmakeCommand() { return QUILLET_CMAKE; }

}  // namespace quillet::testing
