// Web-view windows of a running applet on the linux backend: real GTK windows with WebKit pages
// on a private X server, placed, moved and closed.
#include "support/DesktopWithBusFixture.h"  // first: it includes GoogleTest before Xlib

#include <X11/Xutil.h>
#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <fmt/format.h>

#include "support/AppletProcess.h"
#include "support/MainLoopWait.h"

namespace {

using nlohmann::json;
using quillet::testing::AppletLaunch;
using quillet::testing::AppletProcess;
using quillet::testing::iterateMainLoopUntil;

const std::string kScript = R"lua(
function doOpen(name)
  return {webviewwindow = {name = name, html = "<p>hi</p>", visible = true, title = "Panel " .. name,
                           stylelist = {"titled", "closable"}, initialx = 30, initialy = 40,
                           initialwidth = 300, initialheight = 200}}
end
function doPage(name)
  return {webviewwindow = {name = name, html = "<title>Hello page</title><p>hi</p>", visible = true,
                           onloadjavascript = "document.title", onloadjavascriptdelay = 0, javascripthandler = "T"}}
end
function doJavaScriptResultT(name, result) return {} end
function doDidFinishLoadForFrame(name) return {} end
function doMove(name) return {webviewwindow = {name = name, x = 100}} end
function doWindowDidMove(name) return {} end
function doWindowWillClose(name) return {} end
function doVisible(name) return {result = quillet.getWindowVisible(name)} end

-- A page of the script's own origin whose frame of another origin tries the bridge too.
function doBridge(name)
  return {webviewwindow = {name = name, baseurl = "https://own.test/", visible = true,
    html = [[<title>b</title><iframe src="data:text/html,<script>Quillet.runHandler('Foreign', 'x')</script>"></iframe>]],
    onloadjavascript = "JSON.stringify([Quillet.runHandler('Save', {n: 2}), Quillet.runHandler('Nothing')])",
    onloadjavascriptdelay = 0.5, javascripthandler = "T"}}
end
function doHandlerFromJavaScriptSave(value) return {result = {saved = value.n * 10}} end
function doHandlerFromJavaScriptNothing(...) return {} end
function doHandlerFromJavaScriptForeign(value) return {result = "should not be called"} end

-- A page with the runtime's URLs in it; doRun runs JavaScript in it.
function doLinks(name)
  return {webviewwindow = {name = name, baseurl = "https://own.test/", visible = true, html = [[
    <img src="rawqlet:pic.png">
    <a id="q" href="qlet:open?file=a.txt&tag=1&tag=2">q</a>
    <a id="c" href="qlet:open?u=a:b">c</a>
    <a id="stop" href="https://own.test/stop">stop</a>]]}}
end
function doRun(name, script) return {webviewwindow = {name = name, javascript = script}} end
function doWebViewNavigationAction(url)
  return {webviewnavigationaction = {url = url, action = url:find("stop") and 0 or 1}}
end
function doRawURL(url) return {} end
function doURLopen(record) return {} end

-- The page keeps the script waiting for a while; the idle timer falls due meanwhile.
function doAsk(name)
  return {result = {quillet.doJavaScript{name, "const end = Date.now() + 400; while (Date.now() < end) {} 1 + 1"},
                    quillet.WebViewFindText{name, "hi"}, quillet.WebViewFindText{name, "HI"},
                    quillet.doJavaScript{name, "undefined"}, quillet.doJavaScript{"nosuch", "1"}}}
end
function doIdle() return {} end
function doSave(name, path, limit, ratio)
  return {result = quillet.savePdf{path, "print", "printbackgrounds", name, limit, ratio}}
end
)lua";

class WebKitWindows : public quillet::testing::DesktopWithBusFixture {
protected:
  void SetUp() override {
    DesktopWithBusFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    applet = std::make_unique<AppletProcess>(AppletLaunch{.fixture = "Fixture.app", .mainScript = &kScript, .backend = "linux"});
    applet->request({{"op", "result"}, {"record", {{"eventlist", {"windowdidmove", "windowwillclose"}}}}});
  }

  // The viewable top-level window with that title, if any.
  std::optional<Window> windowTitled(const std::string& title) {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (!XQueryTree(d(), DefaultRootWindow(d()), &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      if (!XGetWindowAttributes(d(), children[i], &attributes) || attributes.map_state != IsViewable) continue;
      char* name = nullptr;
      if (XFetchName(d(), children[i], &name) && name) {
        if (title == name) found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }
  std::optional<Window> waitForWindow(const std::string& title) {
    std::optional<Window> w;
    iterateMainLoopUntil([&] { return (w = windowTitled(title)).has_value(); }, 30);
    return w;
  }
  XWindowAttributes attributesOf(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(d(), w, &a);
    return a;
  }
  bool waitForCall(const char* handler, const char* name) {
    return applet
        ->waitForEvent([&](const json& e) { return e["event"] == "call" && e["handler"] == handler && e["args"][0] == name; }, 30)
        .has_value();
  }

  std::unique_ptr<AppletProcess> applet;
};

TEST_F(WebKitWindows, AWindowIsPlacedMovedAndClosed) {
  applet->request({{"op", "call"}, {"handler", "doOpen"}, {"args", {"w"}}});
  const auto window = waitForWindow("Panel w");
  ASSERT_TRUE(window) << applet->standardError();
  // No window manager draws a title bar here: the page is the whole frame.
  ASSERT_TRUE(iterateMainLoopUntil([&] {
    const auto a = attributesOf(*window);
    return a.x == 30 && a.y == 40 && a.width == 300 && a.height == 200;
  })) << attributesOf(*window).x << "," << attributesOf(*window).y << " " << attributesOf(*window).width << "x"
      << attributesOf(*window).height;

  applet->request({{"op", "call"}, {"handler", "doMove"}, {"args", {"w"}}});
  ASSERT_TRUE(waitForCall("dowindowdidmove", "w")) << applet->standardError();
  EXPECT_TRUE(iterateMainLoopUntil([&] { return attributesOf(*window).x == 100; }));

  // The close button of a window manager: WM_DELETE_WINDOW.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = *window;
  close.xclient.message_type = driver->atom("WM_PROTOCOLS");
  close.xclient.format = 32;
  close.xclient.data.l[0] = long(driver->atom("WM_DELETE_WINDOW"));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(d(), *window, False, NoEventMask, &close);
  XFlush(d());
  ASSERT_TRUE(waitForCall("dowindowwillclose", "w")) << applet->standardError();
  EXPECT_TRUE(iterateMainLoopUntil([&] { return !windowTitled("Panel w"); }));
  const json visible = applet->request({{"op", "call"}, {"handler", "doVisible"}, {"args", {"w"}}});
  EXPECT_EQ(applet->request({{"op", "state"}})["state"]["handlerResult"], 0) << visible.dump();
}

TEST_F(WebKitWindows, OnLoadJavaScriptAnswersWithThePagesTitle) {
  applet->request({{"op", "result"}, {"record", {{"eventlist", {"didfinishloadforframe", "javascriptresult"}}}}});
  applet->request({{"op", "call"}, {"handler", "doPage"}, {"args", {"p"}}});
  const auto result = applet->waitForEvent(
      [](const json& e) { return e["event"] == "call" && e["handler"] == "dojavascriptresultt"; }, 60);
  ASSERT_TRUE(result) << applet->standardError();
  EXPECT_EQ((*result)["args"][0], "p");
  EXPECT_EQ((*result)["args"][1], "Hello page");
  EXPECT_TRUE(waitForCall("dodidfinishloadforframe", "p")) << applet->standardError();
}

TEST_F(WebKitWindows, RunHandlerAnswersTheScriptsPageAndRefusesAFrameOfAnotherOrigin) {
  applet->request({{"op", "result"}, {"record", {{"eventlist", {"javascriptresult"}}}}});
  applet->request({{"op", "call"}, {"handler", "doBridge"}, {"args", {"b"}}});
  const auto save = applet->waitForEvent(
      [](const json& e) { return e["event"] == "call" && e["handler"] == "dohandlerfromjavascriptsave"; }, 60);
  ASSERT_TRUE(save) << applet->standardError();
  EXPECT_EQ((*save)["args"][0], json({{"n", 2}}));
  const auto result = applet->waitForEvent(
      [](const json& e) { return e["event"] == "call" && e["handler"] == "dojavascriptresultt"; }, 30);
  ASSERT_TRUE(result) << applet->standardError();
  // The second call's handler gave no "result": the page gets nothing (null in JSON).
  EXPECT_EQ((*result)["args"][1], R"([{"saved":20},null])");
  // The frame loaded before the page finished, so before the on-load JavaScript ran.
  auto seen = [&](auto match) { return std::ranges::any_of(applet->events, match); };
  EXPECT_TRUE(seen([](const json& e) {
    return e["event"] == "log" && e["line"] == "web-view window 'b': a frame of origin null in https://own.test may not call the script";
  })) << applet->standardError();
  EXPECT_FALSE(seen([](const json& e) { return e["event"] == "call" && e["handler"] == "dohandlerfromjavascriptforeign"; }));
}

TEST_F(WebKitWindows, TheRuntimesURLsInAPageCallTheScriptAndAVetoedLinkIsNotFollowed) {
  applet->request({{"op", "result"}, {"record", {{"eventlist", {"webviewnavigationaction", "javascriptresult"}}}}});
  applet->request({{"op", "call"}, {"handler", "doLinks"}, {"args", {"l"}}});
  const auto image = applet->waitForEvent([](const json& e) { return e["event"] == "call" && e["handler"] == "dorawurl"; }, 60);
  ASSERT_TRUE(image) << applet->standardError();
  EXPECT_EQ((*image)["args"][0], "rawqlet:pic.png");

  auto click = [&](const char* id) {
    applet->request({{"op", "call"}, {"handler", "doRun"}, {"args", {"l", fmt::format("document.getElementById('{}').click()", id)}}});
  };
  // The unencoded second ":" calls nothing; the next link shows that the first was dealt with.
  click("c");
  click("q");
  const auto open = applet->waitForEvent([](const json& e) { return e["event"] == "call" && e["handler"].get<std::string>().starts_with("dourl"); }, 30);
  ASSERT_TRUE(open) << applet->standardError();
  EXPECT_EQ((*open)["args"][0], json({{"file", {"a.txt"}}, {"tag", {"1", "2"}}, {"rawURL", "qlet:open?file=a.txt&tag=1&tag=2"}}));

  click("stop");
  const auto asked = applet->waitForEvent(
      [](const json& e) { return e["event"] == "call" && e["handler"] == "dowebviewnavigationaction" && e["args"][0] == "https://own.test/stop"; }, 30);
  ASSERT_TRUE(asked) << applet->standardError();
  applet->request({{"op", "call"}, {"handler", "doRun"}, {"args", {"l", "location.href"}}});
  const auto where = applet->waitForEvent([](const json& e) { return e["event"] == "call" && e["handler"] == "dojavascriptresult"; }, 30);
  ASSERT_TRUE(where) << applet->standardError();
  EXPECT_EQ((*where)["args"][1], "https://own.test/");
}

TEST_F(WebKitWindows, CommandsWaitForThePageWithoutEnteringTheScript) {
  applet->request({{"op", "result"}, {"record", {{"eventlist", {"didfinishloadforframe"}}, {"didfinishloadforframedelay", 0}}}});
  applet->request({{"op", "call"}, {"handler", "doOpen"}, {"args", {"w"}}});
  ASSERT_TRUE(waitForCall("dodidfinishloadforframe", "w")) << applet->standardError();
  applet->request({{"op", "result"}, {"record", {{"idlesec", 0.05}}}});
  ASSERT_TRUE(applet->waitForEvent([](const json& e) { return e["event"] == "call" && e["handler"] == "doidle"; }, 10));
  applet->request({{"op", "call"}, {"handler", "doAsk"}, {"args", {"w"}}}, 60);
  const auto ask = applet->waitForEvent([](const json& e) { return e["event"] == "call" && e["handler"] == "doask"; }, 1);
  ASSERT_TRUE(ask);
  const auto next = applet->waitForEvent([](const json& e) { return e["event"] == "call" || e["event"] == "return"; }, 1);
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["event"], "return");
  EXPECT_EQ((*next)["handler"], "doask") << next->dump();
  EXPECT_EQ((*next)["result"]["result"], json({"2", 1, 0, {{"$", "missing"}}, {{"$", "missing"}}})) << next->dump();
  // The idle timer goes on afterwards.
  EXPECT_TRUE(applet->waitForEvent([](const json& e) { return e["event"] == "call" && e["handler"] == "doidle"; }, 10));
}

// pdfinfo's "Pages" and "Page size" lines of a file.
std::string pdfFacts(const std::string& path) {
  gchar* out = nullptr;
  gint status = 0;
  const char* argv[] = {"pdfinfo", path.c_str(), nullptr};
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                    &status, nullptr))
    return "pdfinfo did not run";
  std::string facts;
  std::istringstream lines(out ? out : "");
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("Pages:") || line.starts_with("Page size:")) facts += line + "\n";
  g_free(out);
  return facts;
}

// Width and height from a PNG file's header.
std::pair<int, int> pngSize(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char header[24] = {};
  file.read(reinterpret_cast<char*>(header), sizeof header);
  auto at = [&](int i) { return int(header[i]) << 24 | int(header[i + 1]) << 16 | int(header[i + 2]) << 8 | int(header[i + 3]); };
  return {at(16), at(20)};
}

TEST_F(WebKitWindows, SavePdfWritesThePageAsPdfOrPicture) {
  if (!g_find_program_in_path("pdfinfo")) GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
  applet->request({{"op", "result"}, {"record", {{"eventlist", {"didfinishloadforframe"}}, {"didfinishloadforframedelay", 0}}}});
  applet->request({{"op", "call"}, {"handler", "doOpen"}, {"args", {"w"}}});
  ASSERT_TRUE(waitForCall("dodidfinishloadforframe", "w")) << applet->standardError();
  gchar* made = g_dir_make_tmp("quillet-save-XXXXXX", nullptr);
  ASSERT_TRUE(made);
  const std::string folder = made;
  g_free(made);
  auto save = [&](const std::string& file, const std::string& limit, const std::string& ratio) {
    applet->request({{"op", "call"}, {"handler", "doSave"}, {"args", {"w", folder + "/" + file, limit, ratio}}}, 60);
    return applet->request({{"op", "state"}})["state"]["handlerResult"];
  };
  // The whole page printed, on printer pages.
  EXPECT_EQ(save("whole.pdf", "", ""), "");
  EXPECT_NE(pdfFacts(folder + "/whole.pdf").find("Pages:           1"), std::string::npos) << pdfFacts(folder + "/whole.pdf");
  // At most 100 wide and half as high: from a picture of the 300 x 200 page.
  EXPECT_EQ(save("part.pdf", "100", "0.5"), "");
  EXPECT_NE(pdfFacts(folder + "/part.pdf").find("Page size:      100 x 50 pts"), std::string::npos) << pdfFacts(folder + "/part.pdf");
  EXPECT_EQ(save("page.png", "", ""), "");
  EXPECT_EQ(pngSize(folder + "/page.png"), std::make_pair(300, 200));
  EXPECT_EQ(save("region.png", "{{10, 20}, {30, 40}}", ""), "");
  EXPECT_EQ(pngSize(folder + "/region.png"), std::make_pair(30, 40));
  EXPECT_EQ(applet->request({{"op", "call"}, {"handler", "doSave"}, {"args", {"nosuch", folder + "/x.pdf", "", ""}}}).dump().size() > 0, true);
  EXPECT_EQ(applet->request({{"op", "state"}})["state"]["handlerResult"], "Error : WebView not found");
  std::filesystem::remove_all(folder);
}

}  // namespace
