#include "support/MainLoopWait.h"

#include <glib.h>

namespace quillet::testing {
namespace {

// Short enough to notice the deadline, long enough not to spin.
constexpr guint kTickMilliseconds = 10;

gboolean wake(gpointer) { return G_SOURCE_CONTINUE; }

}  // namespace

bool iterateMainLoopUntil(const std::function<bool()>& done, double seconds) {
  const gint64 deadline = g_get_monotonic_time() + gint64(seconds * G_USEC_PER_SEC);
  // A ticking source, so that a blocking iteration comes back to check the deadline.
  const guint tick = g_timeout_add(kTickMilliseconds, &wake, nullptr);
  bool result = done();
  while (!result && g_get_monotonic_time() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    result = done();
  }
  g_source_remove(tick);
  return result;
}

void iterateMainLoopFor(double seconds) {
  iterateMainLoopUntil([] { return false; }, seconds);
}

}  // namespace quillet::testing
