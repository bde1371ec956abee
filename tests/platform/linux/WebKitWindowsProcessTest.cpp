// Web-view windows of a running applet on the linux backend: real GTK windows with WebKit pages
// on a private X server, placed, moved and closed.
#include "support/DesktopWithBusFixture.h"  // first: it includes GoogleTest before Xlib

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <regex>
#include <sstream>
#include <fmt/format.h>

#include "support/AppletProcess.h"
#include "support/LocalHttpServer.h"
#include "support/MainLoopWait.h"

namespace {

using nlohmann::json;
using quillet::testing::AppletLaunch;
using quillet::testing::AppletProcess;
using quillet::testing::iterateMainLoopUntil;
using quillet::testing::LocalHttpServer;

// Runs inside the applet. The tests call its "do..." functions by name, and a returned table
// either opens or changes a web-view window or carries a "result" that the test reads back
// afterwards. The handlers that return {} leave the runtime's default course alone, and the test
// watches for the call itself. Call events give handler names in lower case, so doWindowDidMove is
// awaited as "dowindowdidmove". A javascripthandler of "T" sends a script's answer to
// doJavaScriptResultT; a window without one, as in doLinks, reports under plain
// "dojavascriptresult".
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
function doFrame(name, active, own)
  local w = own.allWebViewWindowRecord[name]
  return {result = {w.x, w.y, w.width, w.height}}
end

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

-- A page without an origin: "html" without a base URL, or a file of the bundle.
function doOwnPage(name, kind, content)
  local window = {name = name, visible = true}
  if kind == "html" then window.html = content else window.url = content end
  return {webviewwindow = window}
end
function doHandlerFromJavaScriptReach(label) return {result = label} end

-- A page with the runtime's URLs in it; doRun runs JavaScript in it.
function doLinks(name)
  return {webviewwindow = {name = name, baseurl = "https://own.test/", visible = true, html = [[
    <img src="rawqlet:pic.png">
    <a id="q" href="qlet:open?file=a.txt&tag=1&tag=2">q</a>
    <a id="c" href="qlet:open?u=a:b">c</a>
    <a id="stop" href="https://own.test/stop">stop</a>]]}}
end
function doRun(name, script) return {webviewwindow = {name = name, javascript = script}} end
-- Navigations to ".../stop" are refused; one to ".../deep<n>" is too, after its handler has clicked
-- a link to ".../deep<n + 1>" from a command.
function doWebViewNavigationAction(url)
  local n = tonumber(url:match("^https?://[^/]+/deep(%d+)$"))
  if n then
    quillet.doJavaScript{"site", "document.getElementById('deep').href = 'deep" .. (n + 1) .. "'; document.getElementById('deep').click()"}
  end
  return {webviewnavigationaction = {url = url, action = (url:find("^https?://[^/]+/stop") or n) and 0 or 1}}
end
function doRawURL(url) return {} end
function doURLopen(record) return {} end

-- A page of the script's own origin with a picture from the runtime and a frame, made from its
-- "srcdoc" (the page's own origin) or from a "data" URL (an origin of its own), whose picture and
-- location change use the runtime's URLs, and which then navigates to a stop.
function doFramed(name, kind)
  local inner = "<script>function go() { location.href = 'qlet:frame?x=1';" ..
    " setTimeout(() => { location.href = 'https://own.test/stop?' + origin }, 300) }</script>" ..
    "<img src=rawqlet:frame.png onerror=go()>"
  local frame = kind == "srcdoc" and ('<iframe srcdoc="' .. inner .. '"></iframe>')
                                  or ('<iframe src="data:text/html,' .. inner .. '"></iframe>')
  return {webviewwindow = {name = name, baseurl = "https://own.test/", visible = true,
                           html = "<img src=rawqlet:main.png>" .. frame}}
end
function doURLframe(record) return {} end

-- A page of a site with links, for code that doJavaScript runs.
function doSite(url)
  return {webviewwindow = {name = "site", baseurl = url, visible = true,
                           html = [[<a id="stop" href="stop">stop</a><a id="go" href="go">go</a><a id="deep" href="deep1">deep</a>]]}}
end
function doAskPage(name, script) return {result = quillet.doJavaScript{name, script}} end
-- Asks a window's page from inside a call of the site's page.
function doHandlerFromJavaScriptPeek(name) return {result = quillet.doJavaScript{name, "document.body.innerHTML"}} end
function doHandlerFromJavaScriptSpin() while true do end end

-- The page keeps the script waiting for a while; the idle timer falls due meanwhile, and searches
-- the page for text it does not hold. The last search comes while the page is busy, so that the
-- idle timer's searches start before it has its answer.
function doAsk(name)
  idleFinds = {}
  local answers = {quillet.doJavaScript{name, "const end = Date.now() + 400; while (Date.now() < end) {} 1 + 1"},
                   quillet.WebViewFindText{name, "hi"}, quillet.WebViewFindText{name, "HI"},
                   quillet.doJavaScript{name, "undefined"}, quillet.doJavaScript{"nosuch", "1"},
                   quillet.doJavaScript{name, "noSuchFunction()"},
                   quillet.doJavaScript{name, "setTimeout(() => { const end = Date.now() + 400; while (Date.now() < end) {} }); 3"},
                   quillet.WebViewFindText{name, "hi"}}
  local finds = idleFinds
  idleFinds = nil
  return {result = {answers = answers, idleFinds = finds}}
end
function doIdle()
  if idleFinds then idleFinds[#idleFinds + 1] = quillet.WebViewFindText{"w", "zzz"} end
  return {}
end
-- Still waiting for the page when a quit comes.
function doAfterSecSlow(name) quillet.doJavaScript{name, "const end = Date.now() + 3000; while (Date.now() < end) {} 1"} end
function doQuitNow() return {quit = 1} end
function doQuit() return {} end
-- A page that never answers.
function doAfterSecSpin(name) quillet.doJavaScript{name, "while (true) {}"} end
-- Red on screen and blue on paper, through a rule and through a style sheet of another origin.
function doMedia(name)
  return {webviewwindow = {name = name, visible = true, initialwidth = 300, initialheight = 200, baseurl = "https://own.test/",
    html = [[<style>
      @media screen { body { background: rgb(255, 0, 0) } #rule { color: rgb(255, 0, 0) } }
      @media only print and (min-width: 1px) { body { background: rgb(0, 0, 255) } #rule { color: rgb(0, 0, 255) } }
    </style>
    <link rel="stylesheet" media="print" href="data:text/css,%23link%7Bcolor:rgb(0,0,255)%7D">
    <p id="rule">rule</p><p id="link">link</p>]]}}
end
function doColours(name)
  return {result = quillet.doJavaScript{name, "[...document.querySelectorAll('p')].map(p => getComputedStyle(p).color).join(' ')"}}
end
-- A borderless panel whose page is clear but for one red box.
function doOverlay(name)
  return {webviewwindow = {name = name, stylelist = {"borderless"}, opaque = false, drawsbackground = false,
    initialx = 100, initialy = 100, initialwidth = 200, initialheight = 150, visible = true,
    html = [[<html style="background: transparent"><body style="margin: 0; background: transparent">
      <div style="position: absolute; left: 20px; top: 20px; width: 50px; height: 50px; background: rgb(255, 0, 0)"></div>
    </body></html>]]}}
end
function doTall(name)
  return {webviewwindow = {name = name, visible = true, initialwidth = 300, initialheight = 200, stylelist = {"borderless"},
    html = [[<body style="margin: 0"><div style="height: 2500px; background: #c00"></div></body>]]}}
end
function doPolicy(policy) quillet.setActivationPolicy(policy) return {} end
function doHide(name) return {webviewwindow = {name = name, visible = false}} end
function doShow(name) return {webviewwindow = {name = name, visible = true}} end
function doClosesPage(name)
  return {webviewwindow = {name = name, html = "<p>hi</p>", visible = true, title = "Panel " .. name,
                           shouldclosewithwindow = true}}
end
function doContent(name) return {result = quillet.doJavaScript{name, "document.body ? document.body.innerHTML : ''"}} end
function doSave(name, path, limit, ratio)
  return {result = quillet.savePdf{path, "print", "printbackgrounds", name, limit, ratio}}
end
)lua";

class WebKitWindows : public quillet::testing::DesktopWithBusFixture {
protected:
  void SetUp() override {
    DesktopWithBusFixture::SetUp();
    // A skip or fatal failure in the base class returns from that function alone, so it has to be
    // looked up here. Otherwise an applet would be started without the desktop it needs.
    if (IsSkipped() || HasFatalFailure()) return;
    // A home folder of the test's own, whose desktop folder is not "~/Desktop".
    gchar* made = g_dir_make_tmp("quillet-home-XXXXXX", nullptr);
    // g_dir_make_tmp gives null on failure. The assertion leaves home empty then, which TearDown
    // allows for.
    ASSERT_TRUE(made);
    home = made;
    g_free(made);
    // HOME has to be changed before the applet starts, because a process takes its environment
    // over at its start. "~" in the script's paths then means this folder.
    homeVariable = std::make_unique<quillet::testing::ScopedEnv>("HOME", home);
    std::filesystem::create_directories(home + "/config");
    std::filesystem::create_directories(home + "/Bureau");
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the applet can read it. SavePdfWritesThePageAsPdfOrPicture relies on the entry: it
    // expects a file saved to "~/Desktop" in "~/Bureau".
    std::ofstream(home + "/config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
    applet = std::make_unique<AppletProcess>(
        AppletLaunch{.fixture = "Fixture.app", .mainScript = &kScript, .configFolder = home + "/config", .backend = "linux"});
    // The script is told of window moves and closings once it has asked for them in an event list.
    // Tests that wait for other events send a list of their own.
    applet->request({{"op", "result"}, {"record", {{"eventlist", {"windowdidmove", "windowwillclose"}}}}});
  }
  // GoogleTest runs this even after SetUp failed or skipped, so each step must cope with members
  // that were not set. The applet goes first, while its home folder and display still exist, and
  // the base class comes last.
  void TearDown() override {
    applet.reset();
    homeVariable.reset();
    // An empty home means that SetUp stopped before the folder was made, and there is nothing to
    // remove.
    if (!home.empty()) std::filesystem::remove_all(home);
    DesktopWithBusFixture::TearDown();
  }

  // The viewable top-level window with that title, if any.
  std::optional<Window> windowTitled(const std::string& title) {
    // Looks at direct children of the root window, which is enough as long as no window manager
    // puts the applet's windows into frames of its own.
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (!XQueryTree(d(), DefaultRootWindow(d()), &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      // A window that exists but is not mapped is passed over. This lets the same function tell
      // both that a window has appeared and that it has gone from the screen.
      if (!XGetWindowAttributes(d(), children[i], &attributes) || attributes.map_state != IsViewable) continue;
      char* name = nullptr;
      if (XFetchName(d(), children[i], &name) && name) {
        if (title == name) found = children[i];
        // Xlib allocates the name for the caller, so it is freed whether or not it matched.
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }
  std::optional<Window> waitForWindow(const std::string& title) {
    std::optional<Window> w;
    // The lambda stores its latest answer in w, so a timeout leaves w empty and callers have to
    // test it before use.
    iterateMainLoopUntil([&] { return (w = windowTitled(title)).has_value(); }, 30);
    return w;
  }
  XWindowAttributes attributesOf(Window w) {
    // Zeroed first, so a failed query yields a frame of zeros rather than leftover memory. The
    // position is relative to the parent, which here is the root, so x and y are screen
    // coordinates.
    XWindowAttributes a{};
    XGetWindowAttributes(d(), w, &a);
    return a;
  }
  bool waitForCall(const char* handler, const char* name) {
    return applet
        ->waitForEvent([&](const json& e) { return e["event"] == "call" && e["handler"] == handler && e["args"][0] == name; }, 30)
        .has_value();
  }

  void call(const char* handler, json args) {
    applet->request({{"op", "call"}, {"handler", handler}, {"args", std::move(args)}});
  }
  // Whether the window's _NET_WM_STATE asks to be left out of the taskbar and the pager.
  std::pair<bool, bool> skipsTaskbarAndPager(Window w) {
    const auto states = driver->property32(w, "_NET_WM_STATE", XA_ATOM);
    auto has = [&](const char* name) { return std::ranges::find(states, driver->atom(name)) != states.end(); };
    return {has("_NET_WM_STATE_SKIP_TASKBAR"), has("_NET_WM_STATE_SKIP_PAGER")};
  }
  // Sends what a window manager's close button sends: WM_DELETE_WINDOW.
  void pressCloseButton(Window w) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = w;
    close.xclient.message_type = driver->atom("WM_PROTOCOLS");
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(driver->atom("WM_DELETE_WINDOW"));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(d(), w, False, NoEventMask, &close);
    XFlush(d());
  }
  json content(const char* name) {
    call("doContent", {name});
    const auto returned = applet->waitForReturn("docontent", 30);
    return returned ? (*returned)["result"].value("result", json()) : json();
  }

  std::string home;
  std::unique_ptr<quillet::testing::ScopedEnv> homeVariable;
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
  // Moved by someone else (a window manager, the user): the applet's own record follows.
  // Read from the call's own return: a window event's handler may run between two requests.
  auto frameInRecord = [&] {
    applet->request({{"op", "call"}, {"handler", "doFrame"}, {"args", {"w"}}});
    const auto returned = applet->waitForReturn("doframe");
    return returned ? (*returned)["result"].value("result", json()) : json();
  };
  EXPECT_EQ(frameInRecord(), json({100, 40, 300, 200}));
  XMoveWindow(d(), *window, 250, 60);
  XFlush(d());
  json frame;
  EXPECT_TRUE(iterateMainLoopUntil([&] { return (frame = frameInRecord()) == json({250, 60, 300, 200}); })) << frame.dump();

  pressCloseButton(*window);
  ASSERT_TRUE(waitForCall("dowindowwillclose", "w")) << applet->standardError();
  EXPECT_TRUE(iterateMainLoopUntil([&] { return !windowTitled("Panel w"); }));
  const json visible = applet->request({{"op", "call"}, {"handler", "doVisible"}, {"args", {"w"}}});
  EXPECT_EQ(applet->request({{"op", "state"}})["state"]["handlerResult"], 0) << visible.dump();
}

TEST_F(WebKitWindows, TheActivationPolicyKeepsTheWindowsOutOfTheTaskbarAndPager) {
  call("doPolicy", {"LSUIElement"});
  call("doOpen", {"a"});
  const auto a = waitForWindow("Panel a");
  ASSERT_TRUE(a) << applet->standardError();
  EXPECT_EQ(skipsTaskbarAndPager(*a), std::pair(true, true));
  // Regular: a window shown again, and a new one, are listed.
  call("doHide", {"a"});
  ASSERT_TRUE(iterateMainLoopUntil([&] { return !windowTitled("Panel a"); }));
  call("doPolicy", {"NSApplicationActivationPolicyRegular"});
  call("doShow", {"a"});
  call("doOpen", {"b"});
  for (const char* title : {"Panel a", "Panel b"}) {
    const auto w = waitForWindow(title);
    ASSERT_TRUE(w) << title;
    EXPECT_EQ(skipsTaskbarAndPager(*w), std::pair(false, false)) << title;
  }
}

TEST_F(WebKitWindows, ClosingAWindowEndsItsPageOnlyWhenTheRecordSaysSo) {
  call("doOpen", {"keeps"});
  call("doClosesPage", {"ends"});
  for (const char* name : {"keeps", "ends"}) {
    const auto w = waitForWindow(std::string("Panel ") + name);
    ASSERT_TRUE(w) << name << applet->standardError();
    // Loaded a moment after it shows.
    ASSERT_TRUE(iterateMainLoopUntil([&] { return content(name) == "<p>hi</p>"; }, 30)) << name;
    pressCloseButton(*w);
    ASSERT_TRUE(waitForCall("dowindowwillclose", name)) << name;
  }
  // The empty page takes the place of the closed one a moment after the close.
  json ended;
  EXPECT_TRUE(iterateMainLoopUntil([&] { return (ended = content("ends")) == ""; }, 30)) << ended.dump();
  EXPECT_EQ(content("keeps"), "<p>hi</p>");
}

// The page's onloadjavascript is "document.title", so the title has to travel from the loaded page
// to doJavaScriptResultT as its second argument, after the window's name.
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

// The on-load JavaScript calls two handlers and turns their answers into one JSON text, so that
// text shows what runHandler returned to the page. The frame inside the page comes from a "data"
// URL and therefore has an origin of its own, written "null".
TEST_F(WebKitWindows, RunHandlerAnswersTheScriptsPageAndRefusesAFrameOfAnotherOrigin) {
  applet->request({{"op", "result"}, {"record", {{"eventlist", {"javascriptresult"}}}}});
  applet->request({{"op", "call"}, {"handler", "doBridge"}, {"args", {"b"}}});
  const auto save = applet->waitForEvent(
      [](const json& e) { return e["event"] == "call" && e["handler"] == "dohandlerfromjavascriptsave"; }, 60);
  ASSERT_TRUE(save) << applet->standardError();
  // The page's object {n: 2} arrives as a table. The handler multiplies n by 10, which makes the
  // "saved":20 expected in the page's answer below.
  EXPECT_EQ((*save)["args"][0], json({{"n", 2}}));
  const auto result = applet->waitForEvent(
      [](const json& e) { return e["event"] == "call" && e["handler"] == "dojavascriptresultt"; }, 30);
  ASSERT_TRUE(result) << applet->standardError();
  // The second call's handler gave no "result": the page gets nothing (null in JSON).
  EXPECT_EQ((*result)["args"][1], R"([{"saved":20},null])");
  // The frame loaded before the page finished, so before the on-load JavaScript ran.
  auto seen = [&](auto match) { return std::ranges::any_of(applet->events, match); };
  // The refusal in the log proves that the frame did try. Without it, the missing call checked
  // next could just mean that the frame had not run.
  EXPECT_TRUE(seen([](const json& e) {
    return e["event"] == "log" && e["line"] == "web-view window 'b': a frame of origin null in https://own.test may not call the script";
  })) << applet->standardError();
  EXPECT_FALSE(seen([](const json& e) { return e["event"] == "call" && e["handler"] == "dohandlerfromjavascriptforeign"; }));
}

// A document that calls the bridge as label, then tells the site at done/label that it has.
std::string reporting(const std::string& done, const std::string& label) {
  return fmt::format(R"(<script>Quillet.runHandler("Reach", "{1}"); new Image().src = "{0}{1}";</script>)", done, label);
}

// A page that reports as label, then makes its frames, each given by its attributes.
std::string framing(const std::string& done, const std::string& label, const json& frames) {
  std::string list = frames.dump();
  for (size_t at = 0; (at = list.find("</", at)) != std::string::npos; at += 3) list.replace(at, 2, "<\\/");
  return reporting(done, label) + "<script>for (const attributes of " + list +
         ") { const frame = document.createElement('iframe');"
         " for (const [key, value] of Object.entries(attributes)) frame.setAttribute(key, value);"
         " document.documentElement.appendChild(frame); }</script>";
}

json dataFrame(const std::string& document) {
  gchar* escaped = g_uri_escape_string(document.c_str(), nullptr, FALSE);
  json frame{{"src", std::string("data:text/html,") + escaped}};
  g_free(escaped);
  return frame;
}

// Pages without an origin: their own frames without one state "null" as the engine does for
// every opaque frame, those a frame of another site makes too. Once such a frame has loaded, only
// the main frame reaches the script.
TEST_F(WebKitWindows, OnlyThePagesOwnFramesReachTheScript) {
  std::mutex mutex;
  std::set<std::string> asked;  // the site's paths asked for
  std::string site;
  // "/<case>/foreign.html" makes data:, srcdoc, sandboxed and CSP-sandboxed frames, each of
  // which tries the bridge; "/<case>/done/<label>" is where a document reports that it has.
  LocalHttpServer server([&](const std::string& path) -> std::optional<std::string> {
    std::lock_guard lock(mutex);
    asked.insert(path);
    const std::string done = site + path.substr(0, path.find('/', 1)) + "/done/";
    std::string headers = "Content-Type: text/html\r\n", body;
    if (path.ends_with("/foreign.html")) {
      body = framing(done, "foreign",
                     {dataFrame(reporting(done, "foreign data")),
                      {{"srcdoc", reporting(done, "foreign srcdoc")}},
                      {{"sandbox", "allow-scripts"}, {"srcdoc", reporting(done, "foreign sandboxed srcdoc")}},
                      {{"src", "csp.html"}}});
    } else if (path.ends_with("/csp.html")) {
      headers += "Content-Security-Policy: sandbox allow-scripts\r\n";
      body = reporting(done, "foreign csp sandbox");
    }
    return fmt::format("HTTP/1.0 200 OK\r\n{}Content-Length: {}\r\n\r\n{}", headers, body.size(), body);
  });
  site = server.url("");

  const std::vector<std::string> foreignFrames = {"foreign", "foreign data", "foreign srcdoc", "foreign sandboxed srcdoc",
                                                  "foreign csp sandbox"};
  const struct {
    const char* name;
    const char* kind;  // "html" without a base URL, or a "file" of the bundle
    bool foreign;      // holds a frame of the site
    std::vector<std::string> ownFrames;
  } cases[] = {
      {"html", "html", false, {"own data", "own srcdoc"}},
      {"file", "file", false, {"own file", "own data", "own srcdoc"}},
      {"htmlforeign", "html", true, {}},
      {"fileforeign", "file", true, {}},
  };
  const std::string resources = applet->bundlePath() + "/Contents/Resources/";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string done = site + "/" + c.name + "/done/";
    json frames = json::array();
    for (const auto& label : c.ownFrames) {
      if (label == "own file") {
        std::ofstream(resources + c.name + "-frame.html") << reporting(done, label);
        frames.push_back({{"src", std::string(c.name) + "-frame.html"}});
      } else if (label == "own data") {
        frames.push_back(dataFrame(reporting(done, label)));
      } else {
        frames.push_back({{"srcdoc", reporting(done, label)}});
      }
    }
    if (c.foreign) frames.push_back({{"src", site + "/" + c.name + "/foreign.html"}});
    std::string content = framing(done, "main", frames);
    if (std::string(c.kind) == "file") {
      std::ofstream(resources + c.name + ".html") << content;
      gchar* uri = g_filename_to_uri((resources + c.name + ".html").c_str(), nullptr, nullptr);
      content = uri;
      g_free(uri);
    }
    const size_t start = applet->events.size();
    applet->request({{"op", "call"}, {"handler", "doOwnPage"}, {"args", {c.name, c.kind, content}}});

    std::vector<std::string> labels = c.ownFrames;
    labels.push_back("main");
    if (c.foreign) labels.insert(labels.end(), foreignFrames.begin(), foreignFrames.end());
    auto allDone = [&] {
      std::lock_guard lock(mutex);
      return std::ranges::all_of(labels, [&](const std::string& label) {
        gchar* escaped = g_uri_escape_string(label.c_str(), nullptr, FALSE);
        const bool seen = asked.contains("/" + std::string(c.name) + "/done/" + escaped);
        g_free(escaped);
        return seen;
      });
    };
    // Reading the applet's events meanwhile, so that it never waits for the test.
    for (int i = 0; i < 600 && !allDone(); ++i) applet->waitForEvent([](const json&) { return false; }, 0.1);
    ASSERT_TRUE(allDone()) << applet->standardError();
    // Once every frame has loaded, the main frame still reaches the script.
    applet->request({{"op", "call"}, {"handler", "doRun"}, {"args", {c.name, "Quillet.runHandler('Reach', 'main later')"}}});
    ASSERT_TRUE(applet->waitForEvent([](const json& e) {
      return e["event"] == "call" && e["handler"] == "dohandlerfromjavascriptreach" && e["args"][0] == "main later";
    }, 30)) << applet->standardError();

    std::set<std::string> reached;
    for (auto e = applet->events.begin() + long(start); e != applet->events.end(); ++e)
      if ((*e)["event"] == "call" && (*e)["handler"] == "dohandlerfromjavascriptreach") reached.insert((*e)["args"][0]);
    std::set<std::string> expected(c.ownFrames.begin(), c.ownFrames.end());
    expected.insert({"main", "main later"});
    EXPECT_EQ(reached, expected);
  }
}

// A value over the limit is answered with an error, without a call, and the page goes on.
TEST_F(WebKitWindows, AValueOverTheLimitIsRefusedAndThePageGoesOn) {
  applet->request({{"op", "result"},
                   {"record", {{"eventlist", {"didfinishloadforframe", "javascriptresult"}}, {"didfinishloadforframedelay", 0}}}});
  applet->request({{"op", "call"}, {"handler", "doOpen"}, {"args", {"v"}}});
  ASSERT_TRUE(waitForCall("dodidfinishloadforframe", "v")) << applet->standardError();
  const size_t start = applet->events.size();
  applet->request({{"op", "call"}, {"handler", "doRun"}, {"args", {"v", R"js(
    const big = new XMLHttpRequest();
    big.open("POST", "quillet-bridge://call/Reach", false);
    big.send(JSON.stringify("x".repeat(9 * 1024 * 1024)));
    JSON.stringify([big.status, Quillet.runHandler("Reach", "small")]))js"}}});
  const auto result = applet->waitForEvent(
      [](const json& e) { return e["event"] == "call" && e["handler"] == "dojavascriptresult"; }, 60);
  ASSERT_TRUE(result) << applet->standardError();
  EXPECT_EQ((*result)["args"][1], R"([413,"small"])");
  std::vector<json> reached;
  bool logged = false;
  const std::string refusal =
      "web-view window 'v': a value of more than 8388608 bytes from about:blank is not passed to the script";
  for (auto e = applet->events.begin() + long(start); e != applet->events.end(); ++e) {
    if ((*e)["event"] == "call" && (*e)["handler"] == "dohandlerfromjavascriptreach") reached.push_back((*e)["args"][0]);
    if ((*e)["event"] == "log") logged = logged || (*e)["line"] == refusal;
  }
  EXPECT_EQ(reached, std::vector<json>{"small"});
  EXPECT_TRUE(logged) << applet->standardError();
}

TEST_F(WebKitWindows, TheRuntimesURLsInAPageCallTheScriptAndAVetoedLinkIsNotFollowed) {
  applet->request({{"op", "result"}, {"record", {{"eventlist", {"webviewnavigationaction", "javascriptresult"}}}}});
  applet->request({{"op", "call"}, {"handler", "doLinks"}, {"args", {"l"}}});
  const auto image = applet->waitForEvent([](const json& e) { return e["event"] == "call" && e["handler"] == "dorawurl"; }, 60);
  ASSERT_TRUE(image) << applet->standardError();
  // A "rawqlet" URL reaches the script whole, as one string, while a "qlet" URL is taken apart
  // into a record, as the link "q" shows below.
  EXPECT_EQ((*image)["args"][0], "rawqlet:pic.png");

  auto click = [&](const char* id) {
    applet->request({{"op", "call"}, {"handler", "doRun"}, {"args", {"l", fmt::format("document.getElementById('{}').click()", id)}}});
  };
  // The unencoded second ":" calls nothing; the next link shows that the first was dealt with.
  click("c");
  click("q");
  // Waits for any handler starting with "dourl" rather than for doURLopen with the right record. A
  // call wrongly made for link "c" would come first and fail the comparison below.
  const auto open = applet->waitForEvent([](const json& e) { return e["event"] == "call" && e["handler"].get<std::string>().starts_with("dourl"); }, 30);
  ASSERT_TRUE(open) << applet->standardError();
  // Each query name maps to a list of its values in order, even when there is one: tag=1&tag=2
  // gives {"1", "2"} and file=a.txt gives {"a.txt"}. The untouched URL is added as rawURL.
  EXPECT_EQ((*open)["args"][0], json({{"file", {"a.txt"}}, {"tag", {"1", "2"}}, {"rawURL", "qlet:open?file=a.txt&tag=1&tag=2"}}));

  // doWebViewNavigationAction answers action 0 for this address and 1 for others, so the link is
  // put to the script and then turned down.
  click("stop");
  const auto asked = applet->waitForEvent(
      [](const json& e) { return e["event"] == "call" && e["handler"] == "dowebviewnavigationaction" && e["args"][0] == "https://own.test/stop"; }, 30);
  ASSERT_TRUE(asked) << applet->standardError();
  // Asked after the verdict: the address is still the baseurl given by doLinks, so the page has
  // stayed where it was.
  applet->request({{"op", "call"}, {"handler", "doRun"}, {"args", {"l", "location.href"}}});
  const auto where = applet->waitForEvent([](const json& e) { return e["event"] == "call" && e["handler"] == "dojavascriptresult"; }, 30);
  ASSERT_TRUE(where) << applet->standardError();
  EXPECT_EQ((*where)["args"][1], "https://own.test/");
}

// The engine does not say which frame asks for a runtime URL: a frame of another origin anywhere
// in the page keeps the whole page from them.
TEST_F(WebKitWindows, AFrameOfAnotherOriginCannotUseTheRuntimesURLs) {
  applet->request({{"op", "result"}, {"record", {{"eventlist", {"webviewnavigationaction"}}}}});
  const struct {
    const char* frame;
    bool answered;
  } cases[] = {{"srcdoc", true}, {"data", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    // The events of both cases pile up in one list. Counting from this index keeps the calls of
    // the first case out of the second.
    const size_t start = applet->events.size();
    // The kind of frame is also the window's name, so each case opens its own window and the log
    // line below can be matched by name.
    applet->request({{"op", "call"}, {"handler", "doFramed"}, {"args", {c.frame, c.frame}}});
    // The frame's last step: by then its picture and its location change have been dealt with.
    const auto stopped = applet->waitForEvent([](const json& e) {
      return e["event"] == "call" && e["handler"] == "dowebviewnavigationaction" &&
             e["args"][0].get<std::string>().starts_with("https://own.test/stop?");
    }, 60);
    ASSERT_TRUE(stopped) << applet->standardError();
    auto count = [&](auto match) { return std::count_if(applet->events.begin() + long(start), applet->events.end(), match); };
    auto calls = [&](const char* handler, const json& first) {
      return count([&](const json& e) { return e["event"] == "call" && e["handler"] == handler && e["args"][0] == first; });
    };
    EXPECT_EQ(calls("dorawurl", "rawqlet:frame.png"), c.answered ? 1 : 0);
    // The query x=1 becomes {"x": {"1"}}, with the whole URL beside it as rawURL.
    EXPECT_EQ(calls("dourlframe", json({{"x", {"1"}}, {"rawURL", "qlet:frame?x=1"}})), c.answered ? 1 : 0);
    // A refused runtime URL does not reach the script's verdict on navigations either.
    EXPECT_EQ(calls("dowebviewnavigationaction", "qlet:frame?x=1"), c.answered ? 1 : 0);
    // The page's own picture may come before the frame: it is answered then.
    if (c.answered) {
      EXPECT_EQ(calls("dorawurl", "rawqlet:main.png"), 1);
    }
    // Every refusal in the page, logged once.
    auto logged = [&](const std::string& text) {
      return count([&](const json& e) { return e["event"] == "log" && e["line"].get<std::string>().find(text) != std::string::npos; });
    };
    // The "data" frame tries at least twice, with its picture and with its location change, and
    // still a single line is expected. The general text is counted as well as the full one below,
    // so a refusal in other words would show too.
    EXPECT_EQ(logged("may not call the script"), c.answered ? 0 : 1);
    EXPECT_EQ(logged("web-view window 'data': a page of https://own.test holding a frame of origin null may not call the script"),
              c.answered ? 0 : 1);
  }
}

// The events between the last call of handler and its return: the calls made while it ran and
// their returns, in order (log lines left out).
std::vector<json> eventsInside(const std::vector<json>& events, const std::string& handler) {
  auto call = std::find_if(events.rbegin(), events.rend(), quillet::testing::callOf(handler));
  if (call == events.rend()) return {};
  std::vector<json> inside;
  for (auto e = call.base(); e != events.end(); ++e) {
    if ((*e)["event"] == "return" && (*e)["handler"] == handler) return inside;
    if ((*e)["event"] != "log") inside.push_back(*e);
  }
  return {};  // it has not returned
}

// Whether every call among events returns before the calls around it do.
bool wellNested(const std::vector<json>& events) {
  std::vector<std::string> open;
  for (const json& e : events) {
    if (e["event"] == "call") open.push_back(e["handler"]);
    if (e["event"] != "return") continue;
    if (open.empty() || open.back() != e["handler"]) return false;
    open.pop_back();
  }
  return open.empty();
}

TEST_F(WebKitWindows, CommandsWaitForThePageWhileOtherHandlersRun) {
  applet->request({{"op", "result"}, {"record", {{"eventlist", {"didfinishloadforframe"}}, {"didfinishloadforframedelay", 0}}}});
  applet->request({{"op", "call"}, {"handler", "doOpen"}, {"args", {"w"}}});
  ASSERT_TRUE(waitForCall("dodidfinishloadforframe", "w")) << applet->standardError();
  applet->request({{"op", "result"}, {"record", {{"idlesec", 0.05}}}});
  ASSERT_TRUE(applet->waitForEvent([](const json& e) { return e["event"] == "call" && e["handler"] == "doidle"; }, 10));
  applet->request({{"op", "call"}, {"handler", "doAsk"}, {"args", {"w"}}}, 60);
  const auto ask = applet->waitForReturn("doask", 60);
  ASSERT_TRUE(ask) << applet->standardError();
  EXPECT_EQ((*ask)["result"]["result"]["answers"],
            json({"2", 1, 0, {{"$", "missing"}}, {{"$", "missing"}}, {{"$", "missing"}}, "3", 1}))
      << ask->dump();
  // The idle timer fell due while the page kept the script waiting: its handler ran then, inside
  // doAsk, and each of its searches got its own answer.
  const std::vector<json> inside = eventsInside(applet->events, "doask");
  EXPECT_TRUE(std::ranges::any_of(inside, quillet::testing::callOf("doidle"))) << json(inside).dump();
  EXPECT_TRUE(wellNested(inside)) << json(inside).dump();
  const json idleFinds = (*ask)["result"]["result"]["idleFinds"];
  EXPECT_FALSE(idleFinds.empty());
  EXPECT_TRUE(std::ranges::all_of(idleFinds, [](const json& found) { return found == 0; })) << idleFinds.dump();
  // A script that throws answers missing, and the log says why.
  EXPECT_TRUE(std::ranges::any_of(applet->events, [](const json& e) {
    return e["event"] == "log" && e.value("line", "").starts_with("web-view window 'w': the JavaScript failed: ") &&
           e.value("line", "").find("noSuchFunction") != std::string::npos;
  })) << applet->standardError();
  // The idle timer goes on afterwards.
  EXPECT_TRUE(applet->waitForEvent([](const json& e) { return e["event"] == "call" && e["handler"] == "doidle"; }, 10));
}

// A page of the site's own, served on a local port, whose paths it records as they are asked for.
class WebKitWindowsWithSite : public WebKitWindows {
protected:
  void SetUp() override {
    WebKitWindows::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    applet->request({{"op", "result"},
                     {"record", {{"eventlist", {"webviewnavigationaction", "didfinishloadforframe"}}, {"didfinishloadforframedelay", 0}}}});
    applet->request({{"op", "call"}, {"handler", "doSite"}, {"args", {server.url("/")}}});
    ASSERT_TRUE(waitForCall("dodidfinishloadforframe", "site")) << applet->standardError();
  }
  bool wasAsked(const std::string& path) {
    std::lock_guard lock(mutex);
    return asked.contains(path);
  }
  // doJavaScript in a window's page: the command's answer, or the error its handler ended with.
  json askPage(const std::string& window, const std::string& script) {
    applet->request({{"op", "call"}, {"handler", "doAskPage"}, {"args", {window, script}}}, 60);
    const auto returned = applet->waitForReturn("doaskpage", 60);
    if (!returned) return "no return";
    return returned->contains("error") ? (*returned)["error"] : (*returned)["result"]["result"];
  }

  std::mutex mutex;
  std::set<std::string> asked;
  LocalHttpServer server{[this](const std::string& path) -> std::optional<std::string> {
    std::lock_guard lock(mutex);
    asked.insert(path);
    return std::string("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\nok");
  }};
};

// What doJavaScript's code starts is answered by the script at once, while the command waits.
TEST_F(WebKitWindowsWithSite, CallsAndNavigationsFromDoJavaScriptsCodeGetTheScriptsAnswer) {
  const struct {
    const char* script;
    const char* handler;  // called while the command waits
    json answer;
  } cases[] = {
      {"JSON.stringify(Quillet.runHandler('Save', {n: 4}))", "dohandlerfromjavascriptsave", R"({"saved":40})"},
      {"document.getElementById('stop').click(); 'clicked'", "dowebviewnavigationaction", "clicked"},
      {"document.getElementById('go').click(); 'clicked'", "dowebviewnavigationaction", "clicked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(askPage("site", c.script), c.answer) << applet->standardError();
    const std::vector<json> inside = eventsInside(applet->events, "doaskpage");
    EXPECT_TRUE(std::ranges::any_of(inside, quillet::testing::callOf(c.handler))) << json(inside).dump();
  }
  // The navigation the script allowed went ahead; the one it refused, decided before, never did.
  EXPECT_TRUE(iterateMainLoopUntil([&] { return wasAsked("/go"); }, 30));
  EXPECT_FALSE(wasAsked("/stop"));
}

// Handlers that run while a command waits may wait for pages in turn: without end, the time limit
// and the page's own wait for the script are what stop them.
TEST_F(WebKitWindowsWithSite, WaitsInsideWaitsEnd) {
  applet->request({{"op", "call"}, {"handler", "doOpen"}, {"args", {"w"}}});
  ASSERT_TRUE(waitForCall("dodidfinishloadforframe", "w")) << applet->standardError();
  const size_t start = applet->events.size();
  auto logged = [&](const std::string& line) {
    return std::count_if(applet->events.begin() + long(start), applet->events.end(),
                         [&](const json& e) { return e["event"] == "log" && e["line"] == line; });
  };

  // Each refused navigation to ".../deep<n>" clicks the next from a command, which waits inside the
  // one before: the 17th wait is not begun, and every click stays refused.
  EXPECT_EQ(askPage("site", "document.getElementById('deep').click(); 1"), "1");
  std::vector<std::string> deep;
  for (const json& e : eventsInside(applet->events, "doaskpage"))
    if (e["event"] == "call" && e["handler"] == "dowebviewnavigationaction") deep.push_back(e["args"][0]);
  ASSERT_EQ(deep.size(), 16u);
  EXPECT_EQ(deep.back(), server.url("/deep16"));
  EXPECT_EQ(logged("web-view window 'site': a command waits for a page inside 16 others; it is not asked"), 1);

  // The page's own call waits for the handler: asking that page meanwhile gives missing at once, with
  // a log line; another window's page answers.
  EXPECT_EQ(askPage("site", "JSON.stringify(Quillet.runHandler('Peek', 'site'))"), R"({"$":"missing"})");
  EXPECT_EQ(logged("web-view window 'site': the page waits for the script's answer to runHandler and cannot answer a "
                   "command meanwhile"),
            1);
  EXPECT_EQ(askPage("site", "JSON.stringify(Quillet.runHandler('Peek', 'w'))"), R"("<p>hi</p>")");

  // A handler that runs away inside the wait ends at the waiting handler's time limit, and so
  // does the waiting handler.
  applet->request({{"op", "result"}, {"record", {{"handlertimelimitsec", 0.3}}}});
  const json stopped = askPage("site", "Quillet.runHandler('Spin'); 'spun'");
  EXPECT_EQ(stopped.value("number", 0), -2700) << stopped.dump();
  const std::vector<json> inside = eventsInside(applet->events, "doaskpage");
  const auto spin = std::ranges::find_if(inside, [](const json& e) { return e["event"] == "return"; });
  ASSERT_NE(spin, inside.end());
  EXPECT_EQ((*spin)["handler"], "dohandlerfromjavascriptspin");
  EXPECT_EQ((*spin)["error"]["number"], -2700) << *spin;
  for (int i = 1; i <= 17; ++i) EXPECT_FALSE(wasAsked("/deep" + std::to_string(i))) << i;
}

TEST_F(WebKitWindows, AQuitDuringAPageWaitIsServedAtOnce) {
  applet->request({{"op", "result"}, {"record", {{"eventlist", {"didfinishloadforframe"}}, {"didfinishloadforframedelay", 0}}}});
  applet->request({{"op", "call"}, {"handler", "doOpen"}, {"args", {"w"}}});
  ASSERT_TRUE(waitForCall("dodidfinishloadforframe", "w")) << applet->standardError();
  applet->request({{"op", "result"}, {"record", {{"doaftersec", {{"handler", "Spin"}, {"sec", 0.01}, {"userinfo", "w"}}}}}});
  ASSERT_TRUE(applet->waitForEvent(quillet::testing::callOf("doaftersecspin")));
  const auto asked = std::chrono::steady_clock::now();
  applet->request({{"op", "quit"}});
  ASSERT_EQ(applet->waitForExit(), 0) << applet->standardError();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  const auto spin = applet->waitForReturn("doaftersecspin", 0);
  ASSERT_TRUE(spin);
  EXPECT_EQ((*spin)["error"]["number"], -2700) << *spin;
}

// A quit that a handler asks for while another waits for a page: the waiting handler is stopped,
// and the quit sequence (doQuit, the script stored) comes after it has ended.
TEST_F(WebKitWindows, AQuitAskedInsideAPageWaitComesAfterTheWaitingHandler) {
  applet->request({{"op", "result"}, {"record", {{"eventlist", {"didfinishloadforframe", "quit"}}, {"didfinishloadforframedelay", 0}}}});
  applet->request({{"op", "call"}, {"handler", "doOpen"}, {"args", {"w"}}});
  ASSERT_TRUE(waitForCall("dodidfinishloadforframe", "w")) << applet->standardError();
  applet->request({{"op", "result"}, {"record", {{"doaftersec", {{"handler", "Slow"}, {"sec", 0.01}, {"userinfo", "w"}}}}}});
  ASSERT_TRUE(applet->waitForEvent(quillet::testing::callOf("doaftersecslow")));
  applet->request({{"op", "call"}, {"handler", "doQuitNow"}});
  ASSERT_EQ(applet->waitForExit(), 0) << applet->standardError();
  const auto slow = applet->waitForReturn("doaftersecslow", 0);
  ASSERT_TRUE(slow);
  EXPECT_TRUE((*slow)["error"]["message"].get<std::string>().ends_with("stopped: the applet is quitting")) << *slow;
  EXPECT_TRUE(applet->waitForEvent(quillet::testing::callOf("doquit"), 0)) << "doQuit comes after doAfterSecSlow";
}

// What a saved file is: "pdf, <n> pages, <width> x <height> pts[ (<paper>)]" as pdfinfo states
// it, or "<image format>, <width> x <height>" as gdk-pixbuf reads it.
std::string savedFileFacts(const std::string& path) {
  gchar* out = nullptr;
  gint status = 0;
  const char* argv[] = {"pdfinfo", path.c_str(), nullptr};
  // pdfinfo is tried first and its exit status decides: for a file that is not a PDF it fails, and
  // the file is then read as a picture. Its error output is dropped because that failure is
  // expected.
  if (g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                   nullptr, &out, nullptr, &status, nullptr) &&
      g_spawn_check_wait_status(status, nullptr)) {
    std::string pages, size;
    std::istringstream lines(out ? out : "");
    for (std::string line; std::getline(lines, line);) {
      // The search starts behind the label, 6 characters for "Pages:" and 10 for "Page size:", and
      // skips the padding, so "Pages:      3" gives "3".
      if (line.starts_with("Pages:")) pages = line.substr(line.find_first_not_of(' ', 6));
      if (line.starts_with("Page size:")) size = line.substr(line.find_first_not_of(' ', 10));
    }
    g_free(out);
    return fmt::format("pdf, {} pages, {}", pages, size);
  }
  // The output has to be freed on this path too. It may still be null here, which g_free accepts.
  g_free(out);
  int width = 0, height = 0;
  // Identifies the file from its content, not its extension, so a PDF named ".jpeg" is not
  // mistaken for a picture. The format belongs to gdk-pixbuf and is not freed; its name, below, is
  // a copy and is.
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
  if (!format) return "nothing readable";
  gchar* name = gdk_pixbuf_format_get_name(format);
  const std::string facts = fmt::format("{}, {} x {}", name, width, height);
  g_free(name);
  return facts;
}

TEST_F(WebKitWindows, SavePdfWritesThePageAsPdfOrPicture) {
  // Without pdfinfo every PDF would count as "nothing readable", so the test is skipped rather
  // than failed.
  if (!g_find_program_in_path("pdfinfo")) GTEST_SKIP() << "pdfinfo (poppler-utils) is not installed";
  applet->request({{"op", "result"}, {"record", {{"eventlist", {"didfinishloadforframe"}}, {"didfinishloadforframedelay", 0}}}});
  applet->request({{"op", "call"}, {"handler", "doTall"}, {"args", {"t"}}});
  ASSERT_TRUE(waitForCall("dodidfinishloadforframe", "t")) << applet->standardError();
  // The page is 300 x 2500, shown in a window of 300 x 200.
  struct Case {
    const char* path;  // "~" is the test's home folder
    // Either a greatest width or a rectangle "{{x, y}, {width, height}}". A width of 100 narrows
    // the 300-wide page to 100, while 800 leaves it at 300.
    const char* limit;
    // Height divided by width, and it can shorten the result but not lengthen the page: 100 x 0.5
    // gives 50, 300 x 1.5 gives 450, 300 x 0.1 gives 30, but 300 x 20 = 6000 stops at the page's
    // 2500.
    const char* ratio;
    const char* written;  // where the file is, "" when it is path
    // Has to match the whole text. The printed page alone may name a paper, A4 or letter; the
    // others must end after "pts" or the size.
    const char* facts;    // a regular expression
  } const cases[] = {
      // The whole page printed on paper.
      {"~/whole.pdf", "", "", "", R"(pdf, 3 pages, [0-9.]+ x [0-9.]+ pts \((A4|letter)\))"},
      // From a picture of the whole page, not of the window.
      {"~/limited.pdf", "100", "0.5", "", "pdf, 1 pages, 100 x 50 pts"},
      {"~/narrow.pdf", "800", "1.5", "", "pdf, 1 pages, 300 x 450 pts"},
      {"~/ratio.pdf", "", "20", "", "pdf, 1 pages, 300 x 2500 pts"},
      {"~/region.pdf", "{{10, 20}, {30, 40}}", "", "", "pdf, 1 pages, 30 x 40 pts"},
      {"~/page.png", "", "", "", "png, 300 x 2500"},
      {"~/region.png", "{{10, 20}, {30, 40}}", "", "", "png, 30 x 40"},
      // The rectangle as given, also where it leaves the page.
      {"~/edge.png", "{{250, 2400}, {100, 200}}", "", "", "png, 100 x 200"},
      {"~/page.jpg", "", "0.1", "", "jpeg, 300 x 30"},
      {"~/page.tiff", "{{0, 0}, {64, 32}}", "", "", "tiff, 64 x 32"},
      // Any other extension is a PDF under that name.
      {"~/page.jpeg", "{{0, 0}, {64, 32}}", "", "", "pdf, 1 pages, 64 x 32 pts"},
      // "~/Desktop" is the desktop folder, wherever that is.
      {"~/Desktop/on desktop.png", "{{0, 0}, {10, 10}}", "", "~/Bureau/on desktop.png", "png, 10 x 10"},
  };
  // The applet expands "~" itself, but the file functions used here do not, so the test does the
  // same with its own home folder.
  auto inHome = [&](const std::string& path) { return path.starts_with("~") ? home + path.substr(1) : path; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    applet->request({{"op", "call"}, {"handler", "doSave"}, {"args", {"t", c.path, c.limit, c.ratio}}}, 60);
    // savePdf answers with an empty text on success and with a message otherwise, as the unknown
    // window at the end shows.
    EXPECT_EQ(applet->request({{"op", "state"}})["state"]["handlerResult"], "") << applet->standardError();
    const std::string facts = savedFileFacts(inHome(*c.written ? c.written : c.path));
    EXPECT_TRUE(std::regex_match(facts, std::regex(c.facts))) << facts;
  }
  // Nothing is left beside the files.
  for (const auto& entry : std::filesystem::directory_iterator(home))
    EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();

  // A failed save must leave no file behind, not even an empty one.
  applet->request({{"op", "call"}, {"handler", "doSave"}, {"args", {"nosuch", home + "/x.pdf", "", ""}}});
  EXPECT_EQ(applet->request({{"op", "state"}})["state"]["handlerResult"], "Error : WebView not found");
  EXPECT_FALSE(std::filesystem::exists(home + "/x.pdf"));
}

// The colour in the middle of a PNG file, or of the first page of a PDF file, as "r,g,b".
std::string colourInTheMiddle(const std::string& path) {
  std::string picture = path;
  if (path.ends_with(".pdf")) {
    // pdftoppm adds ".png" to the name it is given, so "print.pdf" becomes "print.pdf-page.png".
    // With -singlefile it stops after the first page and puts no page number into the name.
    picture = path + "-page";
    const char* argv[] = {"pdftoppm", "-png", "-r", "20", "-singlefile", path.c_str(), picture.c_str(), nullptr};
    gint status = 0;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr, &status, nullptr) ||
        !g_spawn_check_wait_status(status, nullptr))
      return "pdftoppm failed";
    picture += ".png";
  }
  GdkPixbuf* pixels = gdk_pixbuf_new_from_file(picture.c_str(), nullptr);
  if (!pixels) return "nothing readable";
  // Goes down by whole rows and then across by whole pixels; a 300 x 200 picture is read at row
  // 100, column 150. Rows may be padded at their end, so the step between them is the rowstride,
  // not the width times the channels.
  const guchar* p = gdk_pixbuf_read_pixels(pixels) + gdk_pixbuf_get_height(pixels) / 2 * gdk_pixbuf_get_rowstride(pixels) +
                    gdk_pixbuf_get_width(pixels) / 2 * gdk_pixbuf_get_n_channels(pixels);
  // Formatted before the picture is released, because p points into its memory.
  const std::string colour = fmt::format("{},{},{}", p[0], p[1], p[2]);
  g_object_unref(pixels);
  return colour;
}

TEST_F(WebKitWindows, SetMediaShowsAndSavesThePageAsThatMedium) {
  applet->request({{"op", "result"}, {"record", {{"eventlist", {"didfinishloadforframe"}}, {"didfinishloadforframedelay", 0}}}});
  applet->request({{"op", "call"}, {"handler", "doMedia"}, {"args", {"m"}}});
  ASSERT_TRUE(waitForCall("dodidfinishloadforframe", "m")) << applet->standardError();
  // Gives the computed colours of the paragraphs "rule" and "link", joined by a space. The first
  // follows the @media rules in the page, the second the linked style sheet of another origin.
  auto colours = [&] {
    applet->request({{"op", "call"}, {"handler", "doColours"}, {"args", {"m"}}}, 60);
    return applet->request({{"op", "state"}})["state"]["handlerResult"];
  };
  // On screen the linked sheet does not apply, so the second paragraph keeps the default black. In
  // print both are blue.
  const std::string screen = "rgb(255, 0, 0) rgb(0, 0, 0)", print = "rgb(0, 0, 255) rgb(0, 0, 255)";
  ASSERT_EQ(colours(), screen);
  // Each step: the parameter of setMedia (none: the page loaded again), and what the page shows.
  const struct {
    // A list names the medium and the window, a bare text the medium alone. The round brackets in
    // json("PRINT") matter: json{"PRINT"} would make a list of one.
    std::optional<json> parameter;
    // Refers to screen or print above, which outlive the table. A step for the unknown window
    // "nosuch" leaves the page as it was, capitals are accepted, and an empty text goes back to
    // the screen medium.
    const std::string& shows;
  } steps[] = {
      {json{"print", "m"}, print},
      {json{"screen", "m"}, screen},
      {json{"print", "nosuch"}, screen},
      {json("PRINT"), print},
      // The medium holds for the next page.
      {std::nullopt, print},
      {json(""), screen},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.parameter ? step.parameter->dump() : "loaded again");
    if (step.parameter) {
      applet->request({{"op", "send"}, {"class", "PGSN"}, {"event", "Medi"}, {"param", *step.parameter}});
    } else {
      applet->request({{"op", "call"}, {"handler", "doMedia"}, {"args", {"m"}}});
      // Without this wait the colours could be read from the old page, which shows the right ones
      // anyway.
      ASSERT_TRUE(waitForCall("dodidfinishloadforframe", "m")) << applet->standardError();
    }
    EXPECT_EQ(colours(), step.shows);
  }

  // savePdf shows the page as its media style, on paper as in a picture, and the page keeps it.
  if (!g_find_program_in_path("pdftoppm")) GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
  const struct {
    const char* file;
    const char* media;
    const char* colour;
  } savings[] = {
      {"screen.pdf", "screen", "255,0,0"},
      {"print.pdf", "print", "0,0,255"},
      {"print.png", "print", "0,0,255"},
      {"default.png", "", "255,0,0"},
  };
  for (const auto& saving : savings) {
    SCOPED_TRACE(saving.file);
    const std::string path = home + "/" + saving.file;
    applet->request({{"op", "send"}, {"class", "PGSN"}, {"event", "sPDF"},
                     {"param", *saving.media ? json{path, saving.media, "printbackgrounds", "m"} : json(path)}}, 60);
    EXPECT_EQ(colourInTheMiddle(path), saving.colour);
  }
  // The last step above set the screen medium. Saving as print in between must not have changed
  // what the window shows.
  EXPECT_EQ(colours(), screen);
}

// The colour of a pixel of the screen as the user sees it, "r,g,b".
std::string screenColourAt(Display* display, int x, int y) {
  // An image of the root window takes in the windows on top of it, so this reads the panel or the
  // desktop, whichever is visible at that point.
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return "no image";
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  // Assumes 8 bits per colour with red highest: 0xff0000 gives "255,0,0".
  return fmt::format("{},{},{}", (pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
}

TEST_F(WebKitWindows, ATransparentPanelShowsTheDesktopWhereItsPageDrawsNothing) {
  if (!g_find_program_in_path("xsetroot")) GTEST_SKIP() << "xsetroot (x11-xserver-utils) is not installed";
  // No compositor runs here: the X server alone decides what shows.
  const char* argv[] = {"xsetroot", "-solid", "rgb:00/ff/00", nullptr};
  gint status = 0;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                           nullptr, &status, nullptr) &&
              g_spawn_check_wait_status(status, nullptr));
  // Makes sure that the desktop is green before the panel opens. The same point lies inside the
  // red box later, so it also shows that nothing red was there beforehand.
  ASSERT_EQ(screenColourAt(d(), 150, 150), "0,255,0");
  applet->request({{"op", "result"}, {"record", {{"eventlist", {"didfinishloadforframe"}}, {"didfinishloadforframedelay", 0}}}});
  applet->request({{"op", "call"}, {"handler", "doOverlay"}, {"args", {"o"}}});
  ASSERT_TRUE(waitForCall("dodidfinishloadforframe", "o")) << applet->standardError();
  // The box is at (20, 20) and 50 x 50 inside the window at (100, 100), 200 x 150.
  const struct {
    // Screen coordinates, written as the window's corner plus a place in the page. The box covers
    // 120 to 169 both ways, so 121 is just inside its corner, 105 lies before it, (145, 200) below
    // it, and (295, 245) near the panel's far corner.
    int x, y;
    const char* colour;
  } points[] = {
      {100 + 45, 100 + 45, "255,0,0"}, {100 + 21, 100 + 21, "255,0,0"}, {100 + 5, 100 + 5, "0,255,0"},
      {100 + 150, 100 + 100, "0,255,0"}, {100 + 195, 100 + 145, "0,255,0"}, {100 + 45, 100 + 100, "0,255,0"},
  };
  // The page is drawn a moment after its load.
  iterateMainLoopUntil([&] {
    // The result of this wait is not used. The loop below reads the points once more, so a failure
    // names the point and the colour found there.
    return std::ranges::all_of(points, [&](const auto& p) { return screenColourAt(d(), p.x, p.y) == p.colour; });
  }, 10);
  for (const auto& p : points) EXPECT_EQ(screenColourAt(d(), p.x, p.y), p.colour) << p.x << "," << p.y;
}

}  // namespace
