// Commands that ask a web-view window's page something and wait for its answer.

#include <fmt/format.h>

#include "core/HandlerCallService.h"
#include "core/SystemLog.h"
#include "core/loop/MainLoop.h"
#include "webview/WebViewWindows.h"

namespace quillet {

template <class Answer>
std::optional<Answer> WebViewWindows::waitForPage(
    const std::string& name, const std::function<void(platform::WebViewWindow&, std::function<void(Answer)>)>& ask) {
  Window* window = findWindow(name);
  if (!window) return std::nullopt;
  // Shared with the page's callback, which may come after the wait has given up.
  auto answer = std::make_shared<std::optional<Answer>>();
  // Handler calls that fall due meanwhile (timers, other events) run after the command.
  calls_.holdCalls();
  ask(*window->view, [answer](Answer a) { *answer = std::move(a); });
  Timer limit;
  bool late = false;
  limit.start(kPageAnswerLimitSeconds, false, [&late] { late = true; });
  while (!answer->has_value() && !late && nameToWindowDic_.contains(name)) g_main_context_iteration(nullptr, TRUE);
  calls_.releaseCalls();
  if (late) log_.write(fmt::format("web-view window '{}': the page gave no answer within {} s", name, kPageAnswerLimitSeconds));
  return std::move(*answer);
}

std::optional<std::string> WebViewWindows::doJavaScript(const std::string& name, const std::string& script) {
  auto answer = waitForPage<std::optional<std::string>>(
      name, [&](platform::WebViewWindow& view, auto done) { view.evaluateJavaScript(script, std::move(done)); });
  return answer ? *answer : std::nullopt;
}

std::optional<bool> WebViewWindows::webViewFindText(const std::string& name, const std::string& text) {
  if (!findWindow(name)) return std::nullopt;
  return waitForPage<bool>(name, [&](platform::WebViewWindow& view, auto done) {
           view.findText(text, true, true, true, std::move(done));
         }).value_or(false);
}

}  // namespace quillet
