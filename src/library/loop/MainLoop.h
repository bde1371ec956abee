#pragma once
// The one GLib main loop everything runs on: timers, delayed calls, and the single primitive by
// which worker threads reach the main thread.

#include <glib.h>

#include <functional>
#include <memory>

namespace quillet {

// A one-shot or repeating timer on the main loop. Stops when destroyed.
class Timer {
public:
  Timer() = default;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { stop(); }

  // (Re)starts the countdown; seconds <= 0 fires on the next loop iteration.
  void start(double seconds, bool repeats, std::function<void()> fire);
  void stop();
  bool active() const { return source_ != 0; }
  double interval() const { return seconds_; }
  bool repeats() const { return repeats_; }
  // Monotonic time of the next firing, in seconds (g_get_monotonic_time based); 0 when stopped.
  double nextFireTime() const { return active() ? nextFire_ : 0; }

private:
  static gboolean onFire(gpointer self);

  guint source_ = 0;
  double seconds_ = 0;
  bool repeats_ = false;
  double nextFire_ = 0;
  std::function<void()> fire_;
};

// Runs fn on the main loop after delay seconds (0: as soon as the loop is idle).
void runLater(double delaySeconds, std::function<void()> fn);

// From a worker thread: runs fn on the main thread and blocks until it has returned. On the main
// thread it simply runs fn.
void runOnMainAndWait(const std::function<void()>& fn);
// Runs fn on the thread that runs this context's loop and blocks until it has returned; never
// from that thread itself.
void runInContextAndWait(GMainContext* context, const std::function<void()>& fn);

// Whether the caller is on the thread that owns the main loop.
bool isMainThread();
// Records the calling thread as the main thread; called once at start-up.
void markMainThread();

double monotonicSeconds();

}  // namespace quillet
