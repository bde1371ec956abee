#pragma once
// URL text taken apart the way RFC 1808 and RFC 2396 read it, into the records scripts get, and
// query texts parsed into records of value lists.

#include <optional>
#include <string_view>

#include "library/ScriptValue.h"

namespace quillet {

// One entry per component, the missing value for a component the URL does not have:
// absoluteString, absoluteURL, baseURL, fragment, host, lastPathComponent, parameterString,
// password, path, pathComponents, pathExtension, port, query, relativePath, relativeString,
// resourceSpecifier, scheme, user and queryComponents. Nothing when the text is not a valid URL
// (a character that may not stand in a URL, such as a space, or a malformed escape).
std::optional<ScriptRecord> parseURLToDictionary(std::string_view text);

// "a=1&b=x+y&a=%41" as {a: {"1", "A"}, b: {"x y"}}: pieces without "=" are left out, and so are
// pieces whose name or value does not decode.
ScriptRecord dictionaryFromQueryComponents(std::string_view query);

}  // namespace quillet
