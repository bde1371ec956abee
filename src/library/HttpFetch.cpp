#include "library/HttpFetch.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <thread>

#include "library/GlibPtr.h"
#include "library/RuntimeModule.h"
#include "library/http/HttpModule.h"
#include "library/loop/ScriptInterrupt.h"

namespace quillet {

std::optional<std::string> fetchHttp(const std::string& url, const HttpFetchLimits& limits) {
  // libsoup is opened with the first fetch; without its module nothing can be fetched.
  static HttpModuleGet get = nullptr;
  if (!get && !openRuntimeModule(kHttpModuleName, {{kHttpModuleGetSymbol, reinterpret_cast<void**>(&get)}},
                                           nullptr))
    return std::nullopt;
  // The fetch runs on a worker with a session of its own, so that the deadline, or a stop, can
  // cancel it whatever step it is in. The worker says it is done through an eventfd, which the
  // wait watches beside the stop.
  const int done = eventfd(0, EFD_CLOEXEC);
  if (done < 0) return std::nullopt;
  GObjectPtr<GCancellable> cancel(g_cancellable_new());
  std::optional<std::string> result;
  std::thread worker([&] {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    std::string body;
    if (get(url, limits, cancel.get(), &body)) result = std::move(body);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    eventfd_write(done, 1);
  });
  if (scriptInterrupt::waitUnlessStopped(limits.timeoutSeconds, done) != scriptInterrupt::WaitEnd::Ready)
    g_cancellable_cancel(cancel.get());
  worker.join();
  close(done);
  return result;
}

}  // namespace quillet
