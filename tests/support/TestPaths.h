#pragma once
// Where the tests find their fixtures, the example bundles and the built program. The paths are
// compiled into TestPaths.cpp alone, so every other test object is the same in any checkout and a
// compiler cache shares it.

namespace quillet::testing {

const char* fixturesFolder();
const char* examplesFolder();
// The quillet executable.
const char* quilletBinary();
const char* earshotBinary();
// A GTK application with a button, a text field, a check box and a list.
const char* elementsAppBinary();
// The build tree, and the cmake that made it (for `cmake --install`).
const char* buildFolder();
const char* cmakeCommand();

}  // namespace quillet::testing
