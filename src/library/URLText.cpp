/*
 * Takes a URL apart by narrowing string views over the given text, then fills a record from what
 * was found. parseURLToDictionary has the whole text checked first, then cuts off scheme,
 * fragment, query, authority and parameters in that order, so each step sees only what the earlier
 * ones left. The pieces stay optional views until the record is built, where percent escapes are
 * undone for some of them and an absent piece becomes the missing value. The query is parsed
 * further from its raw text by dictionaryFromQueryComponents, which can also be called alone.
 */
#include "library/URLText.h"

#include "library/Ascii.h"
#include "library/PathText.h"
#include "library/TextEncoding.h"

namespace quillet {
namespace {

using ascii::isAlpha;
using ascii::isDigit;

// Letters, digits, RFC 2396's marks and reserved characters, RFC 2732's brackets, "#" before the
// fragment and "%" only as the start of an escape.
bool isValidURLText(std::string_view text) {
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (isAlpha(c) || isDigit(c) || std::string_view("-_.!~*'();/?:@&=+$,[]#").find(c) != std::string_view::npos)
      continue;
    // Both hex digits must lie inside the text: for "%4", i + 2 equals the size, so the escape is
    // refused.
    if (c == '%' && i + 2 < text.size() && ascii::isHexDigit(text[i + 1]) && ascii::isHexDigit(text[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

// The first colon ends a scheme only if a letter opens the text and nothing but scheme characters
// stands before the colon. "a/b:c" has no scheme because of the slash, while "localhost:80" has
// the scheme "localhost".
std::optional<std::string_view> schemeOf(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
  for (char c : text.substr(0, colon))
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  return text.substr(0, colon);
}

std::optional<ScriptValue> textValue(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return ScriptValue(std::move(*text));
}

std::optional<ScriptValue> textValue(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return ScriptValue(*text);
}

std::optional<std::string> decoded(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  return stringByRemovingPercentEncoding(*text);
}

struct Authority {
  std::optional<std::string_view> user, password, host, port;
};

// The last "@" ends the user information and the first colon in it ends the user: "a:b:c@h" gives
// user "a", password "b:c" and host "h".
Authority authorityOf(std::string_view authority) {
  Authority parts;
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const size_t colon = userInfo.find(':');
    parts.user = userInfo.substr(0, colon);
    if (colon != std::string_view::npos) parts.password = userInfo.substr(colon + 1);
  }
  size_t portColon = authority.find(':');
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close != std::string_view::npos) {
      parts.host = authority.substr(1, close - 1);
      // An IPv6 address has colons of its own, so the port's colon is sought from the bracket on:
      // "[::1]:80" gives host "::1" and port "80".
      portColon = authority.find(':', close);
    } else {
      parts.host = authority;
      // Without a closing bracket the address's colons can't be told from a port's, so everything
      // is host.
      portColon = std::string_view::npos;
    }
  } else {
    parts.host = authority.substr(0, portColon);
  }
  if (portColon != std::string_view::npos) parts.port = authority.substr(portColon + 1);
  return parts;
}

std::optional<ScriptValue> portValue(std::optional<std::string_view> port) {
  // Nine digits at most keep the sum below within int32_t: 999999999 fits, but ten digits could
  // pass 2147483647.
  if (!port || port->empty() || port->size() > 9) return std::nullopt;
  int32_t value = 0;
  for (char c : *port) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return ScriptValue::integer(value);
}

// A leading slash is a component of its own and empty pieces are dropped: "/a//b/" gives "/", "a",
// "b".
ScriptValue pathComponentsOf(std::string_view path) {
  ScriptList components;
  if (path.starts_with('/')) components.emplace_back("/");
  while (!path.empty()) {
    const size_t slash = std::min(path.find('/'), path.size());
    if (slash > 0) components.emplace_back(path.substr(0, slash));
    // The last piece may have no slash after it, and remove_prefix must not go past the end, hence
    // the cap.
    path.remove_prefix(std::min(path.size(), slash + 1));
  }
  return ScriptValue(std::move(components));
}

}  // namespace

std::optional<ScriptRecord> parseURLToDictionary(std::string_view text) {
  if (!isValidURLText(text)) return std::nullopt;
  const auto scheme = schemeOf(text);
  std::string_view rest = scheme ? text.substr(scheme->size() + 1) : text;
  // Taken before the cuts below, so it still holds the query and the fragment.
  const std::string_view resourceSpecifier = rest;

  std::optional<std::string_view> fragment, query, parameters, rawPath;
  Authority authority;
  // The fragment goes first so that a "?" or "/" inside it isn't read as a query or path.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    if (fragment->find('#') != std::string_view::npos) return std::nullopt;
  }
  // Only a hierarchical URL (no scheme, or a path after it) has a query, a host and a path;
  // "mailto:x@y" has just its scheme and resource specifier.
  if (!scheme || rest.starts_with('/')) {
    if (size_t mark = rest.find('?'); mark != std::string_view::npos) {
      query = rest.substr(mark + 1);
      rest = rest.substr(0, mark);
    }
    if (rest.starts_with("//")) {
      const size_t end = std::min(rest.find('/', 2), rest.size());
      authority = authorityOf(rest.substr(2, end - 2));
      rest.remove_prefix(end);
    }
    // Parameters belong to the last path segment only: "/a;b/c;d" gives the path "/a;b/c" and the
    // parameters "d".
    const size_t lastSlash = rest.rfind('/');
    if (size_t semicolon = rest.find(';', lastSlash == std::string_view::npos ? 0 : lastSlash);
        semicolon != std::string_view::npos) {
      parameters = rest.substr(semicolon + 1);
      rest = rest.substr(0, semicolon);
    }
    rawPath = rest;
  }

  std::optional<std::string> path = decoded(rawPath);
  std::optional<ScriptValue> components, last, extension;
  if (path) {
    components = pathComponentsOf(*path);
    last = ScriptValue(lastPathComponent(*path));
    extension = ScriptValue(pathExtension(*path));
    // Drops one trailing slash, but only after the components were read from the full path; "/"
    // alone stays.
    if (path->size() > 1 && path->back() == '/') path->pop_back();
  }

  ScriptRecord record;
  setObjectOrNull(record, "absoluteString", ScriptValue(text));
  setObjectOrNull(record, "absoluteURL", ScriptValue(text));
  setObjectOrNull(record, "baseURL", std::nullopt);  // a URL made from a plain string has none
  setObjectOrNull(record, "fragment", textValue(fragment));
  setObjectOrNull(record, "host", textValue(decoded(authority.host)));
  setObjectOrNull(record, "lastPathComponent", last);
  setObjectOrNull(record, "parameterString", textValue(parameters));
  setObjectOrNull(record, "password", textValue(decoded(authority.password)));
  setObjectOrNull(record, "path", textValue(path));
  setObjectOrNull(record, "pathComponents", components);
  setObjectOrNull(record, "pathExtension", extension);
  setObjectOrNull(record, "port", portValue(authority.port));
  setObjectOrNull(record, "query", textValue(query));
  setObjectOrNull(record, "relativePath", textValue(path));
  setObjectOrNull(record, "relativeString", ScriptValue(text));
  setObjectOrNull(record, "resourceSpecifier", ScriptValue(resourceSpecifier));
  setObjectOrNull(record, "scheme", textValue(scheme));
  setObjectOrNull(record, "user", textValue(decoded(authority.user)));
  // The raw query is passed on, since an escaped "&" or "=" must not split it.
  setObjectOrNull(record, "queryComponents",
                  query ? std::optional<ScriptValue>(dictionaryFromQueryComponents(*query)) : std::nullopt);
  return record;
}

ScriptRecord dictionaryFromQueryComponents(std::string_view query) {
  ScriptRecord record;
  while (true) {
    const size_t amp = std::min(query.find('&'), query.size());
    const std::string_view piece = query.substr(0, amp);
    if (const size_t equals = piece.find('='); equals != std::string_view::npos) {
      const std::string_view afterName = piece.substr(equals + 1);
      auto name = stringByDecodingURLFormat(piece.substr(0, equals));
      // The value ends at a second "=": "a=1=2" gives "1".
      auto value = stringByDecodingURLFormat(afterName.substr(0, afterName.find('=')));
      if (name && value) {
        // A repeated name finds its existing list and adds to it, so values keep their order in
        // the query.
        auto [entry, _] = record.try_emplace(std::move(*name), ScriptList{});
        entry->second.list().emplace_back(std::move(*value));
      }
    }
    if (amp == query.size()) break;
    query.remove_prefix(amp + 1);
  }
  return record;
}

}  // namespace quillet
