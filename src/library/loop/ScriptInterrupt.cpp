#include "library/loop/ScriptInterrupt.h"

#include <glib-unix.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>

#include "library/loop/MainLoop.h"

namespace quillet::scriptInterrupt {
namespace {

std::atomic<bool> gStopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "requestStop runs in a signal handler");
// Readable once a stop is requested, so that a wait sees the request at once: a signal may land
// on any thread, and the control channel asks from a thread of its own.
const int gStopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

// Main thread only.
double gDeadline = 0;  // monotonic seconds; 0: none
Stop gStopped = Stop::None;
std::function<void()> gBeforeBlocking;

void drainStopFd() {
  eventfd_t count;
  eventfd_read(gStopFd, &count);
}

// Milliseconds for poll until the wait ends or the call's time limit falls due; -1: no end.
int pollTimeout(double end) {
  if (gDeadline > 0) end = std::min(end, gDeadline);
  if (std::isinf(end)) return -1;
  const double ms = std::ceil((end - monotonicSeconds()) * 1000);
  return int(std::clamp(ms, 0.0, 1e9));
}

}  // namespace

void requestStop() noexcept {
  const int savedErrno = errno;  // a signal handler must leave it as it found it
  gStopRequested.store(true);
  [[maybe_unused]] int written = eventfd_write(gStopFd, 1);
  errno = savedErrno;
}

void clearStop() noexcept {
  gStopRequested.store(false);
  gStopped = Stop::None;
  drainStopFd();
}

Stop stopDue() noexcept {
  if (gStopRequested.load(std::memory_order_relaxed))
    gStopped = Stop::Quit;
  else if (gDeadline > 0 && monotonicSeconds() > gDeadline)
    gStopped = Stop::TimeLimit;
  return gStopped;
}

void setBeforeBlocking(std::function<void()> writeOut) { gBeforeBlocking = std::move(writeOut); }

void beforeBlocking() {
  if (gBeforeBlocking && isMainThread()) gBeforeBlocking();
}

WaitEnd waitUnlessStopped(double seconds, int fd) {
  beforeBlocking();
  const double end = seconds < 0 ? INFINITY : monotonicSeconds() + seconds;
  for (;;) {
    if (stopDue() != Stop::None) return WaitEnd::Stopped;
    if (monotonicSeconds() >= end) return WaitEnd::TimedOut;
    pollfd fds[2] = {{gStopFd, POLLIN, 0}, {fd, POLLIN, 0}};
    const int ready = poll(fds, fd >= 0 ? 2 : 1, pollTimeout(end));
    if (ready < 0 && errno != EINTR) return WaitEnd::TimedOut;
    if (ready > 0 && fd >= 0 && fds[1].revents) return WaitEnd::Ready;
    // Left over from a request the quit has already cleared.
    if (ready > 0 && fds[0].revents && stopDue() == Stop::None) drainStopFd();
  }
}

bool iterateUntil(const std::function<bool()>& done) {
  // The main loop wakes for a stop request, whoever asks.
  [[maybe_unused]] static const guint stopWatch = g_unix_fd_add(
      gStopFd, G_IO_IN,
      [](gint, GIOCondition, gpointer) -> gboolean {
        drainStopFd();
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  beforeBlocking();
  // Wakes the loop when the call's time limit falls due.
  Timer limit;
  if (gDeadline > 0) limit.start(gDeadline - monotonicSeconds() + 0.001, false, [] {});
  while (!done()) {
    if (stopDue() != Stop::None) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

CallScope::CallScope(double timeLimitSeconds) : savedDeadline_(gDeadline), savedStop_(gStopped) {
  gStopped = Stop::None;
  if (timeLimitSeconds > 0) {
    const double deadline = monotonicSeconds() + timeLimitSeconds;
    if (gDeadline == 0 || deadline < gDeadline) gDeadline = deadline;
  }
}

CallScope::~CallScope() {
  gDeadline = savedDeadline_;
  gStopped = savedStop_;
}

Stop CallScope::stoppedBy() const { return gStopped; }

}  // namespace quillet::scriptInterrupt
