#pragma once
// Runs the GLib main loop in a test until what it waits for has happened.

#include <functional>

namespace quillet::testing {

// Iterates the default main context until done() is true or seconds have passed; the last
// value of done().
bool iterateMainLoopUntil(const std::function<bool()>& done, double seconds = 10);
// Iterates the default main context for about seconds, for things that must not happen.
void iterateMainLoopFor(double seconds);

}  // namespace quillet::testing
