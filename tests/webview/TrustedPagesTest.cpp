/*
 * Checks which page and frame pairs may call into the script, and which origin string a document's
 * URL yields. The first test gives one TrustedPages object an app folder and two loaded URLs, then
 * asks it about pairs; the second calls documentOrigin alone. Both walk tables whose failure
 * messages name the row's input.
 */
#include <gtest/gtest.h>

#include "webview/TrustedPages.h"

using quillet::TrustedPages;

TEST(TrustedPages, OnlyPagesAndFramesOfWhatTheScriptLoadedMayCall) {
  TrustedPages pages("/apps/Clock.app");
  pages.addLoadedURL("https://Own.test:443/panel/index.html?x=1");
  // A loaded file admits its own folder and what lies below it: sub/b.html passes, while
  // ../secret.html and the sibling folder pagesx do not.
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
  for (const auto& c : cases) EXPECT_EQ(pages.mayCall(c.page, c.frameOrigin), c.may) << c.page << " " << c.frameOrigin;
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
