#include "library/loop/MainLoop.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quillet {
namespace {
std::thread::id gMainThread = std::this_thread::get_id();

guint addTimeout(double seconds, GSourceFunc fn, gpointer data, GDestroyNotify destroy) {
  if (seconds <= 0) return g_idle_add_full(G_PRIORITY_DEFAULT, fn, data, destroy);
  const double ms = seconds * 1000.0;
  const guint interval = ms > double(G_MAXUINT) ? G_MAXUINT : guint(ms + 0.5);
  return g_timeout_add_full(G_PRIORITY_DEFAULT, interval, fn, data, destroy);
}
}  // namespace

double monotonicSeconds() { return double(g_get_monotonic_time()) / 1e6; }

void Timer::start(double seconds, bool repeats, std::function<void()> fire) {
  stop();
  seconds_ = seconds;
  repeats_ = repeats;
  fire_ = std::move(fire);
  nextFire_ = monotonicSeconds() + std::max(seconds, 0.0);
  source_ = addTimeout(seconds, &Timer::onFire, this, nullptr);
}

void Timer::stop() {
  if (source_) g_source_remove(source_);
  source_ = 0;
}

gboolean Timer::onFire(gpointer data) {
  auto* self = static_cast<Timer*>(data);
  if (!self->repeats_) {
    // Stopped before firing: the callback may restart or destroy this timer.
    self->source_ = 0;
    auto fire = std::move(self->fire_);
    fire();
    return G_SOURCE_REMOVE;
  }
  self->nextFire_ = monotonicSeconds() + self->seconds_;
  auto fire = self->fire_;  // a copy: the callback may restart, stop or destroy this timer
  fire();
  // GLib ignores this when the callback has removed the source.
  return G_SOURCE_CONTINUE;
}

void runLater(double delaySeconds, std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  addTimeout(
      delaySeconds,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool isMainThread() { return std::this_thread::get_id() == gMainThread; }
void markMainThread() { gMainThread = std::this_thread::get_id(); }

void runOnMainAndWait(const std::function<void()>& fn) {
  if (isMainThread()) {
    fn();
    return;
  }
  runInContextAndWait(g_main_context_default(), fn);
}

void runInContextAndWait(GMainContext* context, const std::function<void()>& fn) {
  struct Call {
    const std::function<void()>* fn;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
  } call{&fn, {}, {}, false};
  // An attached source, not g_main_context_invoke: that runs fn on this very thread whenever the
  // main thread does not hold the context at the moment.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        (*c->fn)();
        std::lock_guard lock(c->mutex);
        c->finished = true;
        c->done.notify_one();
        return G_SOURCE_REMOVE;
      },
      &call, nullptr);
  g_source_attach(source, context);
  g_source_unref(source);
  std::unique_lock lock(call.mutex);
  call.done.wait(lock, [&] { return call.finished; });
}

}  // namespace quillet
