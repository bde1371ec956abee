#include "library/HttpFetch.h"

#include <libsoup/soup.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "library/GlibPtr.h"

namespace quillet {
namespace {

// One GET on a session of its own, which follows redirects up to its own limit; every blocking step returns once cancel is triggered.
std::optional<std::string> get(const std::string& url, const HttpFetchLimits& limits, GCancellable* cancel) {
  GUri* uri = g_uri_parse(url.c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
  if (!uri) return std::nullopt;
  const std::string_view scheme = g_uri_get_scheme(uri);  // parsing lowers its case
  const bool httpScheme = (scheme == "http" || scheme == "https") && g_uri_get_host(uri) && *g_uri_get_host(uri);
  GObjectPtr<SoupMessage> message(httpScheme ? soup_message_new_from_uri(SOUP_METHOD_GET, uri) : nullptr);
  g_uri_unref(uri);
  if (!message) return std::nullopt;
  soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Accept", limits.accept);

  GObjectPtr<SoupSession> session(soup_session_new_with_options(
      "user-agent", "Quillet/" QUILLET_VERSION, "timeout", guint(limits.timeoutSeconds + 1), "max-conns", 1, nullptr));
  GError* error = nullptr;
  GObjectPtr<GInputStream> body(soup_session_send(session.get(), message.get(), cancel, &error));
  if (error) GErrorPtr dropped(error);
  if (!body || soup_message_get_status(message.get()) != SOUP_STATUS_OK) return std::nullopt;

  std::string bytes;
  std::array<char, 16384> buffer{};
  while (true) {
    error = nullptr;
    const gssize n = g_input_stream_read(body.get(), buffer.data(), buffer.size(), cancel, &error);
    if (error) GErrorPtr dropped(error);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer.data(), size_t(n));
    if (bytes.size() > limits.maxBytes) return std::nullopt;
  }
  return bytes;
}

}  // namespace

std::optional<std::string> fetchHttp(const std::string& url, const HttpFetchLimits& limits) {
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
    auto bytes = get(url, limits, cancel.get());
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
