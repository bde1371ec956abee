#include "library/HttpFetch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "library/GlibPtr.h"
#include "library/http/HttpModule.h"
#include "platform/RuntimeModule.h"

namespace quillet {

std::optional<std::string> fetchHttp(const std::string& url, const HttpFetchLimits& limits) {
  // libsoup is opened with the first fetch; without its module nothing can be fetched.
  static HttpModuleGet get = nullptr;
  if (!get && !platform::openRuntimeModule(kHttpModuleName, {{kHttpModuleGetSymbol, reinterpret_cast<void**>(&get)}},
                                           nullptr))
    return std::nullopt;
  // The fetch runs on a worker with a session of its own, so that the deadline can cancel it
  // whatever step it is in.
  GObjectPtr<GCancellable> cancel(g_cancellable_new());
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::optional<std::string> result;
  std::thread worker([&] {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    std::string body;
    std::optional<std::string> bytes;
    if (get(url, limits, cancel.get(), &body)) bytes = std::move(body);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    std::lock_guard lock(mutex);
    result = std::move(bytes);
    done = true;
    finished.notify_one();
  });
  {
    std::unique_lock lock(mutex);
    const auto timeout = std::chrono::duration<double>(limits.timeoutSeconds);
    if (!finished.wait_for(lock, timeout, [&] { return done; })) g_cancellable_cancel(cancel.get());
  }
  worker.join();
  return result;
}

}  // namespace quillet
