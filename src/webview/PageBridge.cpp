// The page bridge of the web-view windows: JavaScript calling script handlers, the runtime's own
// URL schemes, and the script's verdict on navigations.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/HandlerCallService.h"
#include "core/SettingsInterpreter.h"
#include "library/SystemLog.h"
#include "library/Text.h"
#include "library/URLText.h"
#include "library/ValueJson.h"
#include "webview/WebViewWindows.h"

namespace quillet {
namespace {

using nlohmann::json;

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The first value of a key of a parsed query, as text.
std::optional<std::string> firstValue(const ScriptRecord& query, std::string_view key) {
  const ScriptValue* values = findKey(query, key);
  if (!values || !values->isList() || values->list().empty() || !values->list().front().isText()) return std::nullopt;
  return values->list().front().text();
}

// The truth of a query value: after white space, a sign and zeros, "Y", "T" (either case) or a
// digit from 1 to 9.
bool truthOf(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i == text.size()) return false;
  const char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool truthOf(const std::optional<std::string>& text, bool absent) { return text ? truthOf(*text) : absent; }

// URLs that call the script: "rawqlet:", "qlet:" and "quillet:" (lower case).
bool callsScript(std::string_view lower) {
  return lower.starts_with("rawqlet:") || lower.starts_with("quillet:") || lower.starts_with("qlet:");
}

std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

WebViewWindows::Window* WebViewWindows::findWindow(const std::string& name) {
  auto found = nameToWindowDic_.find(name);
  return found == nameToWindowDic_.end() ? nullptr : &found->second;
}

bool WebViewWindows::pageMayCall(Window& window, const std::string& name, const platform::PageCaller& caller) {
  const TrustedPages& trusted = window.trusted;
  const std::string pageOrigin = originOf(caller.pageURL).empty() ? caller.pageURL : originOf(caller.pageURL);
  std::string who;
  if (!trusted.isTrustedPage(caller.pageURL)) {
    who = "a page of " + pageOrigin;
  } else if (caller.mainFrame) {
    // The page itself, of an origin or not; a page of an origin states its own as well.
    if (!caller.frameOrigin.empty() && !trusted.mayCall(caller.pageURL, caller.frameOrigin, {}))
      who = fmt::format("a page of {} stating origin {}", pageOrigin, caller.frameOrigin);
  } else if (!caller.frameOrigin.empty()) {
    if (!trusted.mayCall(caller.pageURL, caller.frameOrigin, caller.frameURLs))
      who = fmt::format("a frame of origin {} in {}", caller.frameOrigin, pageOrigin);
  } else {
    // The request may have come from any frame of the page: one frame of another origin is enough
    // to refuse them all, the main frame's own requests too.
    for (const std::string& frameURL : caller.frameURLs) {
      const std::string frameOrigin = documentOrigin(frameURL);
      if (frameOrigin.empty() || trusted.mayCall(caller.pageURL, frameOrigin, {frameURL})) continue;
      who = fmt::format("a page of {} holding a frame of origin {}", pageOrigin, frameOrigin);
      break;
    }
  }
  if (who.empty()) return true;
  if (window.loggedRefusals.insert(who).second)
    log_.write(fmt::format("web-view window '{}': {} may not call the script", name, who));
  return false;
}

std::optional<std::string> WebViewWindows::runHandler(const std::string& windowName, const std::string& name,
                                                      const platform::PageValueReader& readValue,
                                                      const platform::PageCaller& caller) {
  Window* window = findWindow(windowName);
  if (!window || !pageMayCall(*window, windowName, caller)) return std::nullopt;
  const platform::PageValue given = readValue();
  if (given.tooLarge) {
    log_.write(fmt::format("web-view window '{}': a value of more than {} bytes from {} is not passed to the script",
                           windowName, platform::kMaxPageValueBytes, caller.pageURL));
    return std::nullopt;
  }
  ScriptList argv;
  if (given.json)
    if (auto value = valueFromJsonText(*given.json, kMaxPageValueNesting)) argv.push_back(std::move(*value));
  // The page gets the result of this call only, not one left from an earlier handler.
  settings_.handlerResult.reset();
  const std::shared_ptr<int> callsFromPage = window->callsFromPage;
  ++*callsFromPage;
  calls_.callScriptHandler("dohandlerfromjavascript" + name, std::move(argv));
  --*callsFromPage;
  if (!settings_.handlerResult) return std::nullopt;
  return dump(valueToJson(*settings_.handlerResult));
}

bool WebViewWindows::decideNavigation(const std::string& windowName, const std::string& url,
                                      const platform::PageCaller& caller) {
  // Such a URL never navigates: from a caller that may not use it, it is dropped without asking
  // the script about it.
  if (callsScript(lowercased(url))) {
    Window* window = findWindow(windowName);
    if (!window || !pageMayCall(*window, windowName, caller)) return false;
  }
  if (url != "about:blank" && calls_.isDoEvent("webviewnavigationaction")) {
    auto& verdicts = navigationActionResultDic;
    verdicts.erase(url);
    calls_.callScriptHandler("dowebviewnavigationaction", {ScriptValue(url)});
    if (auto verdict = verdicts.find(url); verdict != verdicts.end()) {
      if (readInteger(verdict->second).value_or(0) == 0) return false;
      verdicts.erase(verdict);
    }
  }
  return !handleURL(windowName, url, caller);
}

bool WebViewWindows::handleURL(const std::string& windowName, const std::string& url, const platform::PageCaller& caller) {
  const std::string lower = lowercased(url);
  if (lower.starts_with("file:")) {
    if (!calls_.callEventHandler("fileurl", {ScriptValue(url)})) return false;
    // A script without the handler has the event switched off: the file loads after all.
    return !calls_.isDisabledEvent("fileurl");
  }
  const bool rawURL = lower.starts_with("rawqlet:"), findText = lower.starts_with("findtext:");
  if (!findText && !callsScript(lower)) return false;
  Window* window = findWindow(windowName);
  // The runtime's URLs are taken over whoever asks; only the script's own pages reach the script.
  if (!window || (!findText && !pageMayCall(*window, windowName, caller))) return true;
  if (rawURL) {
    calls_.callScriptHandler("doRawURL", {ScriptValue(url)});
    return true;
  }
  // Scripts percent-encode ":" in queries: a URL with a second one is taken over and dropped.
  const auto parts = split(url, ':');
  if (parts.size() != 2) return true;
  const auto pathAndQuery = split(parts[1], '?');
  if (findText) {
    if (pathAndQuery.size() != 2) return true;
    const ScriptRecord query = dictionaryFromQueryComponents(pathAndQuery[1]);
    log_.write("queryComponents = " + dump(valueToJson(ScriptValue(query))));
    const auto word = firstValue(query, "word");
    if (word)
      window->view->findText(*word, truthOf(firstValue(query, "direction"), true),
                             truthOf(firstValue(query, "caseSensitive"), true), truthOf(firstValue(query, "wrap"), true),
                             [](bool) {});
    return true;
  }
  ScriptRecord record = pathAndQuery.size() == 2 ? dictionaryFromQueryComponents(pathAndQuery[1]) : ScriptRecord{};
  record.insert_or_assign(std::string("rawURL"), ScriptValue(url));
  calls_.callScriptHandler("doURL" + std::string(pathAndQuery[0]), {ScriptValue(std::move(record))});
  return true;
}

}  // namespace quillet
