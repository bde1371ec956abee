#pragma once
// Fetching a resource over http(s) with a deadline, for callers on the main loop that wait for
// the answer.

#include <cstddef>
#include <optional>
#include <string>

namespace quillet {

struct HttpFetchLimits {
  size_t maxBytes;        // a larger body is refused
  double timeoutSeconds;  // the whole fetch, redirects included
  const char* accept;     // the Accept header
};

// The body of a GET that ends in status 200, following redirects; nothing on any failure, when
// the deadline passes, a stop is due or the body is larger than the limit. Blocks the main
// thread, which calls it.
std::optional<std::string> fetchHttp(const std::string& url, const HttpFetchLimits& limits);

}  // namespace quillet
