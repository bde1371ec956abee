// Commands that ask a web-view window's page something and wait for its answer.

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>

#include "core/Command.h"
#include "core/HandlerCallService.h"
#include "library/SystemLog.h"
#include "library/Text.h"
#include "library/XdgData.h"
#include "library/loop/MainLoop.h"
#include "library/loop/ScriptInterrupt.h"
#include "webview/WebViewWindows.h"

namespace quillet {
namespace {

// "~/Desktop" is the user's desktop folder, and "~" the home folder.
std::string outputPath(std::string path) {
  // Nine characters, the length of "~/Desktop", are replaced: "~/Desktop/a.pdf" keeps "/a.pdf".
  // The test needs the end or a slash after the name, so "~/Desktop2/a.pdf" goes on to the home
  // prefix instead. Without a desktop folder set for the user, GLib returns null and "Desktop"
  // under the home folder is used.
  if (path == "~/Desktop" || path.starts_with("~/Desktop/")) {
    const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    path = (desktop ? std::string(desktop) : std::string(g_get_home_dir()) + "/Desktop") + path.substr(9);
  }
  if (path == "~") return g_get_home_dir();
  return expandHomePrefix(path);
}

// Picks the format by the extension after the last dot, in any letter case. A dot with a slash
// after it belongs to a folder, so "/a.b/page" has no extension and, like an unlisted one such as
// "jpeg", gives PDF.
platform::PageFileFormat formatOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  const std::string extension = dot == std::string::npos || path.find('/', dot) != std::string::npos ? "" : lowercased(path.substr(dot + 1));
  if (extension == "jpg") return platform::PageFileFormat::Jpeg;
  if (extension == "png") return platform::PageFileFormat::Png;
  if (extension == "tiff") return platform::PageFileFormat::Tiff;
  return platform::PageFileFormat::Pdf;
}

// "{{x, y}, {width, height}}": the numbers in order, missing ones 0.
platform::Rect rectFromText(const std::string& text) {
  double numbers[4] = {0, 0, 0, 0};
  size_t found = 0;
  // Steps through the text one character at a time until a number starts, so braces, commas and
  // words are passed over: "{{10, 20}, {300, 400}}" gives 10, 20, 300, 400. Numbers after the
  // fourth are ignored.
  for (const char* p = text.c_str(); *p && found < 4;) {
    char* end = nullptr;
    const double n = g_ascii_strtod(p, &end);
    // g_ascii_strtod skips leading spaces and also reads words such as "inf"; a number therefore
    // counts only when its own first character stands at p.
    if (end != p && (std::isdigit(static_cast<unsigned char>(*p)) || *p == '-' || *p == '+' || *p == '.')) {
      numbers[found++] = n;
      p = end;
    } else {
      ++p;
    }
  }
  return {numbers[0], numbers[1], numbers[2], numbers[3]};
}

}  // namespace

template <class Answer>
std::optional<Answer> WebViewWindows::waitForPage(
    const std::string& name, const std::function<void(platform::WebViewWindow&, std::function<void(Answer)>)>& ask) {
  Window* window = findWindow(name);
  if (!window) return std::nullopt;
  // A handler answering the page's runHandler: the page answers nothing until the handler returns.
  if (*window->callsFromPage > 0) {
    log_.write(fmt::format("web-view window '{}': the page waits for the script's answer to runHandler and cannot "
                           "answer a command meanwhile",
                           name));
    return std::nullopt;
  }
  // Handler calls run during the wait (the page's own among them), and one may wait for a page
  // again: a script that does so without end is stopped here, before the stack runs out.
  if (pageWaits_ >= kMaxNestedPageWaits) {
    log_.write(fmt::format("web-view window '{}': a command waits for a page inside {} others; it is not asked", name,
                           kMaxNestedPageWaits));
    return std::nullopt;
  }
  // Shared with the page's callback, which may come after the wait has given up.
  auto answer = std::make_shared<std::optional<Answer>>();
  ask(*window->view, [answer](Answer a) { *answer = std::move(a); });
  Timer limit;
  bool late = false;
  limit.start(kPageAnswerLimitSeconds, false, [&late] { late = true; });
  // Gone with the window, also when a handler meanwhile makes a new one of the same name.
  const std::weak_ptr<int> asked = window->callsFromPage;
  ++pageWaits_;
  // A stop gives up the wait; the page's answer, if it comes, goes nowhere.
  scriptInterrupt::iterateUntil([&] { return answer->has_value() || late || asked.expired(); });
  --pageWaits_;
  if (late && !answer->has_value())
    log_.write(fmt::format("web-view window '{}': the page gave no answer within {} s", name, kPageAnswerLimitSeconds));
  return std::move(*answer);
}

std::optional<std::string> WebViewWindows::doJavaScript(const std::string& name, const std::string& script) {
  auto answer = waitForPage<platform::WebViewWindow::JavaScriptOutcome>(
      name, [&](platform::WebViewWindow& view, auto done) { view.evaluateJavaScript(script, std::move(done)); });
  if (!answer) return std::nullopt;
  logJavaScriptFailure(name, answer->failure);
  return answer->value;
}

std::optional<bool> WebViewWindows::webViewFindText(const std::string& name, const std::string& text) {
  // Checked first so that none means only "no such window" at the start; a wait that ends without
  // an answer becomes false below.
  if (!findWindow(name)) return std::nullopt;
  return waitForPage<bool>(name, [&](platform::WebViewWindow& view, auto done) {
           view.findText(text, true, true, true, std::move(done));
         }).value_or(false);
}

std::string WebViewWindows::savePdf(const ScriptList& items) {
  auto item = [&](size_t i) -> std::optional<std::string> {
    // None marks an item left out, which keeps the default; an empty item that is present comes
    // back as "".
    if (i >= items.size()) return std::nullopt;
    return args::text(items, i);
  };
  const std::optional<std::string> path = items.empty() ? std::nullopt : std::optional(item(0).value_or(""));
  const std::string name = item(3).value_or("");
  std::string chosen;
  // The window is settled before the path is looked at, so an unknown name is an error even when
  // the path is empty.
  if (!name.empty()) {
    if (!findWindow(name)) return "Error : WebView not found";
    chosen = name;
  } else {
    for (const auto& [windowName, window] : nameToWindowDic_)
      if (window.view->isKey()) chosen = windowName;
    // With no key window, the first window in name order is taken.
    if (chosen.empty() && !nameToWindowDic_.empty()) chosen = nameToWindowDic_.begin()->first;
    if (chosen.empty()) return "Error : WebView not found";
  }
  // Leaves before the media type is changed, so a call without a path has no effect on the page.
  if (!path || path->empty()) return "";
  // The page keeps the media style after the command.
  if (const std::string medium = lowercased(item(1).value_or("screen")); !medium.empty())
    findWindow(chosen)->view->setMediaType(medium);

  platform::PageSaving saving;
  saving.path = outputPath(*path);
  saving.format = formatOf(saving.path);
  // When the item is given, any text other than "printbackgrounds" turns backgrounds off.
  if (auto backgrounds = item(2)) saving.printBackgrounds = lowercased(*backgrounds) == "printbackgrounds";
  // A brace decides the reading: "{{0, 0}, {300, 400}}" is a region, "800" a width limit of 800.
  // Text without a leading number becomes a limit of 0.
  if (auto limit = item(4)) {
    if (limit->find('{') != std::string::npos)
      saving.region = rectFromText(*limit);
    else
      saving.widthLimit = std::atoi(limit->c_str());
  }
  if (auto ratio = item(5)) saving.heightRatio = g_ascii_strtod(ratio->c_str(), nullptr);
  // A wait that ends without an answer counts as not written.
  const bool written = waitForPage<bool>(chosen, [&](platform::WebViewWindow& view, auto done) {
                         view.savePage(saving, std::move(done));
                       }).value_or(false);
  if (!written) log_.write(fmt::format("the page of web-view window '{}' could not be saved to {}", chosen, saving.path));
  return "";
}

// Sets the type without waiting for the pages. An unknown name does nothing, and the form without
// a name reaches just the windows that exist at the time.
void WebViewWindows::setMedia(const std::string& medium, const std::string& name) {
  if (!name.empty()) {
    if (Window* window = findWindow(name)) window->view->setMediaType(lowercased(medium));
    return;
  }
  for (auto& [windowName, window] : nameToWindowDic_) window.view->setMediaType(lowercased(medium));
}

}  // namespace quillet
