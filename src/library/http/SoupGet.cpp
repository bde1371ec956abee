// The entry point of the quillet-http module.

#include <libsoup/soup.h>

#include <array>
#include <optional>
#include <string_view>

#include "library/GlibPtr.h"
#include "library/http/HttpModule.h"

namespace quillet {
namespace {

// One GET on a session of its own, which follows redirects up to its own limit.
std::optional<std::string> get(const std::string& url, const HttpFetchLimits& limits, GCancellable* cancel) {
  GUri* uri = g_uri_parse(url.c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
  if (!uri) return std::nullopt;
  const std::string_view scheme = g_uri_get_scheme(uri);  // parsing lowers its case
  // The host may be null or empty, and both are refused along with other schemes; the null message
  // then ends the call below, after uri is released.
  const bool httpScheme = (scheme == "http" || scheme == "https") && g_uri_get_host(uri) && *g_uri_get_host(uri);
  GObjectPtr<SoupMessage> message(httpScheme ? soup_message_new_from_uri(SOUP_METHOD_GET, uri) : nullptr);
  g_uri_unref(uri);
  if (!message) return std::nullopt;
  soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Accept", limits.accept);

  // The timeout covers a single stalled socket operation, not the whole transfer, which only
  // cancel can cut short. Adding 1 also keeps a limit of 0 from becoming libsoup's 0, which means
  // no timeout.
  GObjectPtr<SoupSession> session(soup_session_new_with_options(
      "user-agent", "Quillet/" QUILLET_VERSION, "timeout", guint(limits.timeoutSeconds + 1), "max-conns", 1, nullptr));
  GError* error = nullptr;
  GObjectPtr<GInputStream> body(soup_session_send(session.get(), message.get(), cancel, &error));
  // The error's text isn't used, but the error is owned here and must be freed.
  if (error) GErrorPtr dropped(error);
  if (!body || soup_message_get_status(message.get()) != SOUP_STATUS_OK) return std::nullopt;

  std::string bytes;
  std::array<char, 16384> buffer{};
  while (true) {
    // GLib requires a null error before each call.
    error = nullptr;
    const gssize n = g_input_stream_read(body.get(), buffer.data(), buffer.size(), cancel, &error);
    if (error) GErrorPtr dropped(error);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer.data(), size_t(n));
    // Checked after each chunk, so memory exceeds the limit by at most one buffer. A body of
    // exactly maxBytes passes; a longer one is dropped whole, not cut.
    if (bytes.size() > limits.maxBytes) return std::nullopt;
  }
  return bytes;
}

}  // namespace
}  // namespace quillet

// Exported unmangled, since its name must equal kHttpModuleGetSymbol and its signature
// HttpModuleGet. On failure body is left untouched.
extern "C" __attribute__((visibility("default"))) bool quillet_http_get(const std::string& url,
                                                                      const quillet::HttpFetchLimits& limits,
                                                                      GCancellable* cancel, std::string* body) {
  auto bytes = quillet::get(url, limits, cancel);
  if (!bytes) return false;
  *body = std::move(*bytes);
  return true;
}
