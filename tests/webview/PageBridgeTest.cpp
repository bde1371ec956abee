// What pages of web-view windows can do to the script: call handlers, follow the runtime's URLs,
// and have their navigations decided by it. The headless windows stand in for pages.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/SettingsInterpreter.h"

#include "platform/headless/HeadlessWebViews.h"
#include "support/HandlerCalls.h"
#include "support/TestApplet.h"
#include "webview/WebViewWindows.h"

using namespace quillet;
using quillet::platform::headless::HeadlessWebViews;
using quillet::platform::headless::HeadlessWebViewWindow;
using quillet::platform::headless::HeadlessWindowState;
using quillet::testing::HandlerCalls;
using quillet::testing::TestApplet;

namespace {

// Each handler shows one way of answering. Save returns n times ten, so n = 2 gives 20, and Plain
// returns no record. Count subtracts 2 because two arguments come with each call besides the
// page's value. In Lua 0 counts as true, so the "and 0 or 1" does give action 0 for a URL
// containing "stop" and 1 for the others.
const std::string kBridgeScript = R"lua(
function doHandlerFromJavaScriptSave(value) return {result = {saved = value.n * 10}} end
function doHandlerFromJavaScriptPlain(...) return "not a record" end
function doHandlerFromJavaScriptCount(...) return {result = select("#", ...) - 2} end
function doWebViewNavigationAction(url)
  return {webviewnavigationaction = {url = url, action = url:find("stop") and 0 or 1}}
end
)lua";

ScriptValue text(const char* s) { return ScriptValue(s); }
ScriptValue texts(std::initializer_list<const char*> items) {
  ScriptList list;
  for (const char* item : items) list.emplace_back(item);
  return ScriptValue(std::move(list));
}

// One window showing a page of https://own.test/, which the script loaded.
class PageBridgeTest : public ::testing::Test {
protected:
  // A failed ASSERT here keeps the test body from running, so the tests may use the page pointer
  // without checking it again.
  void SetUp() override {
    apply({{"eventlist", texts({"didfinishloadforframe"})}});
    apply({{"webviewwindow", ScriptValue(ScriptRecord{{"name", text("w")}, {"html", text("<p>Hello abc</p>")},
                                                      {"baseurl", text("https://own.test/")}})}});
    page = static_cast<HeadlessWebViews&>(*applet.app().platform().webViews).window("w");
    ASSERT_TRUE(page);
  }
  void apply(ScriptRecord record) { applet.app().settings().applySettingsValue(ScriptValue(std::move(record))); }

  // The applet has to be declared before the recorder, whose constructor takes the running app:
  // members are built in this order and destroyed in reverse.
  TestApplet applet{"Fixture.app", &kBridgeScript};
  HandlerCalls recorded{applet.app()};
  // Not owned: it points at the window that the headless platform holds under the name "w".
  HeadlessWebViewWindow* page = nullptr;
};

}  // namespace

// A query key maps to a list of its values, so tag=1&tag=2 arrives as {"1", "2"}. The handler's
// name is lower-cased while rawURL keeps the spelling of the page. A second "?" in the query
// leaves rawURL alone in the record, and a rawqlet: URL is passed as plain text instead of a
// record.
TEST_F(PageBridgeTest, TheRuntimesURLsCallTheScriptAndNeverNavigate) {
  const struct {
    const char* url;
    const char* handler;  // none: no call
    ScriptList args;
  } cases[] = {
      {"qlet:open?file=a.txt&tag=1&tag=2", "dourlopen",
       {ScriptValue(ScriptRecord{{"file", texts({"a.txt"})}, {"tag", texts({"1", "2"})},
                                 {"rawURL", text("qlet:open?file=a.txt&tag=1&tag=2")}})}},
      {"QLET:Open?x=1", "dourlopen", {ScriptValue(ScriptRecord{{"x", texts({"1"})}, {"rawURL", text("QLET:Open?x=1")}})}},
      {"quillet:show", "dourlshow", {ScriptValue(ScriptRecord{{"rawURL", text("quillet:show")}})}},
      {"qlet:open?a=1?b=2", "dourlopen", {ScriptValue(ScriptRecord{{"rawURL", text("qlet:open?a=1?b=2")}})}},
      // An unencoded second ":" in the query: taken over, and nothing called.
      {"qlet:open?u=a:b", nullptr, {}},
      {"rawqlet:images/one.png", "dorawurl", {text("rawqlet:images/one.png")}},
  };
  for (const auto& c : cases) {
    recorded.calls.clear();
    EXPECT_FALSE(page->navigate(c.url)) << c.url;
    page->requestRuntimeURL(c.url);
    const size_t expected = c.handler ? 2 : 0;  // the navigation and the request each call once
    // This has to be fatal: for a row without a handler it guarantees an empty list, so the loop
    // below never compares with a null name.
    ASSERT_EQ(recorded.calls.size(), expected) << c.url;
    for (const auto& call : recorded.calls) {
      EXPECT_EQ(call.handler, c.handler) << c.url;
      EXPECT_EQ(call.args, c.args) << c.url;
    }
  }
  recorded.calls.clear();
  // An ordinary address is followed, and no handler hears of it, since navigation decisions are
  // not in the event list that SetUp applied.
  EXPECT_TRUE(page->navigate("https://own.test/next.html"));
  EXPECT_TRUE(recorded.calls.empty());
}

// The expected values hold the word first and wrapping last, with direction and case sensitivity
// between them. A key left out counts as true. The word is form-decoded, so a+b%21 becomes "a b!",
// and of two words the first is used.
TEST_F(PageBridgeTest, FindTextURLsSearchThePage) {
  using Search = HeadlessWindowState::Search;
  const struct {
    const char* url;
    std::optional<Search> search;
  } cases[] = {
      {"findtext:?word=abc&direction=0&caseSensitive=no", Search{"abc", false, false, true}},
      {"findtext:?word=a+b%21&wrap=NO&direction=+001", Search{"a b!", true, true, false}},
      {"FINDTEXT:x?word=abc&word=def&caseSensitive=t", Search{"abc", true, true, true}},
      {"findtext:word=abc", std::nullopt},
      {"findtext:?direction=0", std::nullopt},
      {"findtext:?word=a:b", std::nullopt},
  };
  for (const auto& c : cases) {
    // Searches pile up in the window's state, so each row is judged by the growth. A URL without a
    // usable word adds none, yet it still must not navigate.
    const size_t before = page->state().searches.size();
    EXPECT_FALSE(page->navigate(c.url)) << c.url;
    if (c.search) {
      ASSERT_EQ(page->state().searches.size(), before + 1) << c.url;
      EXPECT_EQ(page->state().searches.back(), *c.search) << c.url;
    } else {
      EXPECT_EQ(page->state().searches.size(), before) << c.url;
    }
  }
  // This line comes from the first row: components are logged as lists, even where a key occurs
  // once.
  EXPECT_TRUE(applet.logged(R"(queryComponents = {"caseSensitive":["no"],"direction":["0"],"word":["abc"]})"));
  EXPECT_TRUE(recorded.calls.empty());
}

TEST_F(PageBridgeTest, TheScriptsVerdictDecidesANavigation) {
  // The script is asked about navigations once this event is listed; the other tests leave it out.
  apply({{"eventlist", texts({"webviewnavigationaction"})}});
  EXPECT_FALSE(page->navigate("https://own.test/stop"));
  EXPECT_TRUE(page->navigate("https://own.test/go"));
  // A verdict to go on is used once; the one that refused stays until the next navigation there.
  const auto& verdicts = applet.app().component<WebViewWindows>().navigationActionResultDic;
  // The dictionary is keyed by the full URL, so the two verdicts do not touch each other.
  EXPECT_FALSE(verdicts.contains("https://own.test/go"));
  EXPECT_TRUE(verdicts.contains("https://own.test/stop"));
  // about:blank is never asked about.
  recorded.calls.clear();
  EXPECT_TRUE(page->navigate("about:blank"));
  EXPECT_TRUE(recorded.calls.empty());
  // A refused runtime URL is not followed either.
  EXPECT_FALSE(page->navigate("qlet:go"));
  // Here the navigation alone makes the call; there is no separate request as in the test of the
  // runtime's URLs.
  EXPECT_EQ(recorded.of("dourlgo").size(), 1u);
}

// The answer is the "result" of the returned record, written as JSON. Text that is no JSON counts
// as no argument, so Count gives 0, whereas the JSON null is an argument and gives 1. A handler
// the script does not define gives no answer.
TEST_F(PageBridgeTest, RunHandlerGivesThePageTheResultOfThisCallOnly) {
  const struct {
    const char* name;
    std::optional<std::string> value;
    std::optional<std::string> answer;
  } cases[] = {
      {"Save", R"({"n":2})", R"({"saved":20})"},
      {"Plain", R"("x")", std::nullopt},  // no record: no result, not the one before
      {"Count", std::nullopt, "0"},       // no value: no argument
      {"Count", "null", "1"},
      {"Count", "not json", "0"},
      {"Missing", "1", std::nullopt},
  };
  // The rows share one page and their order matters: Plain follows Save, so a result left over
  // from Save would show up as Plain's answer.
  for (const auto& c : cases)
    EXPECT_EQ(page->callHandler(c.name, {c.value}, "https://own.test"), c.answer) << c.name << " " << c.value.value_or("-");
}

// A page's value is read only for a caller that may call, and one too large reaches no handler.
TEST_F(PageBridgeTest, AValueIsReadOnlyForACallerThatMayCallAndATooLargeOneIsRefused) {
  const struct {
    const char* frameOrigin;
    // The second member, when set, marks a value that was too large to hand over; the text is then
    // absent.
    platform::PageValue value;
    // True for the oversized value as well: its caller has the page's own origin, so the value is
    // asked for and its size found out only then.
    bool read;
    std::optional<std::string> answer;
    const char* logged;
  } cases[] = {
      {"https://elsewhere.test", {R"({"n":2})"}, false, std::nullopt,
       "a frame of origin https://elsewhere.test in https://own.test"},
      {"null", {R"({"n":2})"}, false, std::nullopt, "a frame of origin null in https://own.test"},
      {"https://own.test", {std::nullopt, true}, true, std::nullopt,
       "web-view window 'w': a value of more than 8388608 bytes from https://own.test/ is not passed to the script"},
      {"https://own.test", {R"({"n":3})"}, true, R"({"saved":30})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frameOrigin);
    recorded.calls.clear();
    // The counter runs over the whole life of the window, so the rows compare differences.
    const int readBefore = page->state().pageValuesRead;
    EXPECT_EQ(page->callHandler("Save", c.value, c.frameOrigin), c.answer);
    EXPECT_EQ(page->state().pageValuesRead - readBefore, c.read ? 1 : 0);
    // The handler runs exactly where an answer is expected; both a refused frame and an oversized
    // value stop before the script.
    EXPECT_EQ(recorded.calls.size(), c.answer ? 1u : 0u);
    if (c.logged) {
      EXPECT_TRUE(applet.logged(c.logged)) << c.logged;
    }
  }
}

TEST_F(PageBridgeTest, AFrameOfAnotherOriginIsRefusedAndLoggedOnce) {
  // The second refusal is the point: it must be refused like the first but add no further line to
  // the log.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(page->callHandler("Save", {R"({"n":2})"}, "https://elsewhere.test"), std::nullopt);
  EXPECT_TRUE(recorded.calls.empty());
  // The lines are counted, because applet.logged would pass just as well with the message there
  // twice.
  const auto lines = std::ranges::count_if(applet.logLines, [](const std::string& line) {
    return line.find("web-view window 'w': a frame of origin https://elsewhere.test in https://own.test may not call the script") !=
           std::string::npos;
  });
  EXPECT_EQ(lines, 1);
}
