#include <gtest/gtest.h>

#include "webview/TrustedPages.h"

using quillet::TrustedPages;

TEST(TrustedPages, OnlyPagesAndFramesOfWhatTheScriptLoadedMayCall) {
  TrustedPages pages("/apps/Clock.app");
  pages.addLoadedURL("https://Own.test:443/panel/index.html?x=1");
  pages.addLoadedURL("file:///home/u/pages/main.html");
  const struct {
    const char* page;
    const char* frameOrigin;
    bool may;
  } cases[] = {
      {"https://own.test/other.html", "https://own.test", true},
      {"https://own.test/", "https://elsewhere.test", false},  // a third-party frame
      {"https://own.test/", "null", false},                    // an opaque frame inside a page with an origin
      {"https://own.test:8443/", "https://own.test:8443", false},
      {"http://own.test/", "http://own.test", false},
      {"https://elsewhere.test/", "https://elsewhere.test", false},  // followed a link away
      {"file:///home/u/pages/sub/b.html", "null", true},
      {"file:///home/u/pages/../secret.html", "null", false},
      {"file:///home/u/pagesx/a.html", "null", false},
      {"file:///apps/Clock.app/Contents/Resources/p.html", "file://", true},
      {"file:///apps/Clock.application/p.html", "null", false},
      {"about:blank", "null", true},
      {"about:blank", "https://elsewhere.test", false},
      {"data:text/html,hi", "null", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pages.mayCall(c.page, c.frameOrigin, {}), c.may) << c.page << " " << c.frameOrigin;
}

// Every frame without an origin states "null", the page's own and those a frame of another site
// made: in a page without an origin they may call only while no foreign document has loaded.
TEST(TrustedPages, OpaqueFramesOfAPageWithoutAnOriginMayCallOnlyWhileNoForeignFrameHasLoaded) {
  TrustedPages pages("/apps/Clock.app");
  pages.addLoadedURL("https://own.test/");
  pages.addLoadedURL("file:///home/u/pages/main.html");
  const std::string bundlePage = "file:///apps/Clock.app/Contents/Resources/p.html";
  const struct {
    std::string page;
    std::vector<std::string> frameURLs;
    bool may;
  } cases[] = {
      {bundlePage, {}, true},
      {bundlePage, {"file:///apps/Clock.app/Contents/Resources/frame.html", "data:text/html,hi", "about:srcdoc"}, true},
      {bundlePage, {"file:///home/u/pages/other.html", "blob:null/1234"}, true},
      {bundlePage, {"http://127.0.0.1:18082/evil.html", "data:text/html,x"}, false},
      // A site the script loaded elsewhere is still another origin than a file's.
      {bundlePage, {"https://own.test/frame.html"}, false},
      {bundlePage, {"file:///home/u/Downloads/x.html"}, false},
      {"about:blank", {"data:text/html,hi"}, true},
      {"about:blank", {"https://elsewhere.test/"}, false},
      // A page of an origin never let opaque frames call.
      {"https://own.test/", {}, false},
  };
  for (const auto& c : cases) {
    std::string frames;
    for (const auto& url : c.frameURLs) frames += " " + url;
    EXPECT_EQ(pages.mayCall(c.page, "null", c.frameURLs), c.may) << c.page << " with" << frames;
    EXPECT_EQ(pages.mayCall(c.page, "file://", c.frameURLs), c.may) << c.page << " with" << frames;
  }
}

// The origin a frame's document gives it: an empty one (about:) is judged by the frame that made it.
TEST(TrustedPages, AFramesDocumentGivesItTheEnginesOrigin) {
  const struct {
    const char* document;
    const char* origin;
  } cases[] = {
      {"https://Own.test:443/frame.html?x=1", "https://own.test"},
      {"http://127.0.0.1:8765/f.html", "http://127.0.0.1:8765"},
      {"data:text/html,<p>hi</p>", "null"},
      {"file:///home/u/pages/a.html", "null"},
      {"about:srcdoc", ""},
      {"About:blank", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(quillet::documentOrigin(c.document), c.origin) << c.document;
}
