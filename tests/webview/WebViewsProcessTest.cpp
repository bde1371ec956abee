// Web-view windows of a running applet on the headless backend, seen and handled by the driver.
#include <gtest/gtest.h>

#include "support/AppletProcess.h"

namespace {

using nlohmann::json;
using quillet::testing::AppletLaunch;
using quillet::testing::AppletProcess;

// Each handler answers with a record that the applet applies. Opening and deleting the window are
// therefore effects of the returned tables, not of calls made inside the handlers.
const std::string kScript = R"(
function doOpen(name) return {webviewwindow = {name = name, html = "<p>hi</p>", visible = true, title = "Panel"}} end
function doWindowDidMove(name) return {} end
function doWindowWillClose(name) return {webviewwindow = {name = name, delete = true}} end
function doVisible(name) return {result = quillet.getWindowVisible(name)} end
)";

TEST(WebViewsHeadless, TheDriverMovesAndClosesAWindow) {
  AppletProcess p(AppletLaunch{.fixture = "Fixture.app", .mainScript = &kScript});
  // The events have to be asked for before the window is moved or closed, or their handlers would
  // not be called.
  p.request({{"op", "result"}, {"record", {{"eventlist", {"windowdidmove", "windowwillclose"}}}}});
  p.request({{"op", "call"}, {"handler", "doOpen"}, {"args", {"panel"}}});
  json shown = p.request({{"op", "webviews"}});
  ASSERT_EQ(shown["windows"].size(), 1u) << shown.dump();
  EXPECT_EQ(shown["windows"][0]["name"], "panel");
  EXPECT_EQ(shown["windows"][0]["html"], "<p>hi</p>");
  EXPECT_EQ(shown["windows"][0]["title"], "Panel");
  EXPECT_EQ(shown["windows"][0]["visible"], true);
  EXPECT_EQ(p.request({{"op", "state"}})["state"]["webViewWindows"]["names"], json({"panel"}));

  // The reply says just that the move was accepted; the handler's call comes as a separate event
  // and has to be waited for.
  EXPECT_EQ(p.request({{"op", "movewebview"}, {"name", "panel"}, {"x", 50}})["ok"], true);
  ASSERT_TRUE(p.waitForEvent([](const json& e) {
    return e["event"] == "call" && e["handler"] == "dowindowdidmove" && e["args"][0] == "panel";
  })) << p.standardError();
  EXPECT_EQ(p.request({{"op", "webviews"}})["windows"][0]["frame"]["x"], 50);

  // The script deletes the window from the close's own handler.
  EXPECT_EQ(p.request({{"op", "closewebview"}, {"name", "panel"}})["ok"], true);
  // Waits for the handler's return, not its call, because the deletion is in the record it
  // returns.
  ASSERT_TRUE(p.waitForReturn("dowindowwillclose")) << p.standardError();
  EXPECT_TRUE(p.request({{"op", "webviews"}})["windows"].empty());

  // A window already gone, a missing name and a name that is a number each get an error answer,
  // and the applet goes on serving requests.
  for (const json& bad : {json{{"op", "closewebview"}, {"name", "panel"}}, json{{"op", "movewebview"}},
                          json{{"op", "movewebview"}, {"name", 3}}}) {
    const json answer = p.request(bad);
    EXPECT_EQ(answer["ok"], false) << bad.dump();
    EXPECT_TRUE(answer.contains("error")) << bad.dump();
  }
}

}  // namespace
