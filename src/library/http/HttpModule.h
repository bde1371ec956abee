#pragma once
// The boundary between the runtime and the module that speaks http with libsoup. libsoup and the
// libraries under it (TLS, Kerberos, SQLite, brotli...) are mapped only by a run that fetches.

#include <gio/gio.h>

#include <string>

#include "library/HttpFetch.h"

namespace quillet {

inline constexpr const char* kHttpModuleName = "quillet-http";

extern "C" {
// One GET of url within limits; every blocking step returns once cancel is triggered. True with
// the body when it ended in status 200 within the size limit.
using HttpModuleGet = bool (*)(const std::string& url, const HttpFetchLimits& limits, GCancellable* cancel,
                               std::string* body);
}
inline constexpr const char* kHttpModuleGetSymbol = "quillet_http_get";

}  // namespace quillet
