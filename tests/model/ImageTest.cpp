/*
 * Checks how images are loaded, measured and scaled, starting from bytes, local paths, URLs and
 * application names. The pictures come from the menubar fixtures or from gdk-pixbuf's own savers,
 * and the downloads are answered by an HTTP server inside the test. The download test also raises
 * the stop request from a second thread, and has to clear it so that later tests can download
 * again.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "library/loop/ScriptInterrupt.h"
#include "menubar/AppIcon.h"
#include "menubar/MenubarFixtures.h"
#include "model/Image.h"
#include "support/LocalHttpServer.h"
#include "support/ScopedEnv.h"
#include "support/TestApplet.h"
#include "support/TestPaths.h"

using namespace quillet;
using quillet::testing::kMenubarFixtures;

namespace {

// A file that cannot be opened gives an empty string and no error, so an absent fixture shows up
// later as a failed decode.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Image bytes in another format, made by gdk-pixbuf's own savers.
std::string encoded(const char* format, int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  // The colour is packed as RGBA, so the last byte, ff, makes the picture opaque.
  gdk_pixbuf_fill(pixbuf, 0x336699ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr);
  g_object_unref(pixbuf);
  // The length is passed because image bytes may contain zeros. A format that cannot be saved
  // gives an empty string, and g_free accepts the null buffer of that case.
  std::string bytes = saved ? std::string(buffer, size) : std::string();
  g_free(buffer);
  return bytes;
}

using quillet::testing::LocalHttpServer;
using quillet::testing::ScopedEnv;

}  // namespace

TEST(Image, SizeLimitsOnlyShrinkAndGoWidthFirst) {
  struct Case {
    double w, h;
    float maxW, maxH;
    double wantW, wantH;
  };
  // Width is limited first, then height, and the ratio is kept. 32x24 within 16x8 becomes 16x12,
  // which is still too high, so it is scaled by 8/12 to 10.67x8. A limit of zero or less means no
  // limit: 64x32 with a height of 22 becomes 44x22. 10x10 within 16x16 is not enlarged.
  const Case cases[] = {
      {32, 24, 16, 0, 16, 12},       {32, 24, 16, 8, 32.0 / 3, 8}, {64, 32, 0, 22, 44, 22},
      {10, 10, 16, 16, 10, 10},      {32, 24, -5, -5, 32, 24},     {24, 32, 30, 16, 12, 16},
      {100, 50, 50, 50, 50, 25},
  };
  for (const auto& c : cases) {
    // Scaling only changes the two numbers, so no pixels are needed.
    Image image{nullptr, c.w, c.h};
    image.setSizeWithMaxWidth(c.maxW, c.maxH);
    EXPECT_DOUBLE_EQ(image.width, c.wantW) << c.w << "x" << c.h << " in " << c.maxW << "x" << c.maxH;
    EXPECT_DOUBLE_EQ(image.height, c.wantH) << c.w << "x" << c.h << " in " << c.maxW << "x" << c.maxH;
  }
}

TEST(Image, DecodesTheCommonFormats) {
  struct Case {
    const char* name;
    std::string bytes;
    double width, height;
  };
  const Case cases[] = {
      {"png", readFile(kMenubarFixtures + "red-32x24.png"), 32, 24},
      {"svg", readFile(kMenubarFixtures + "wide-40x20.svg"), 40, 20},
      {"jpeg", encoded("jpeg", 20, 10), 20, 10},
      {"ico", encoded("ico", 16, 16), 16, 16},
  };
  for (const auto& c : cases) {
    auto image = imageWithData(c.bytes);
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->width, c.width) << c.name;
    EXPECT_EQ(image->height, c.height) << c.name;
    EXPECT_TRUE(image->pixels) << c.name;
  }
}

TEST(Image, PathsFileUrlsAndTheHomeFolder) {
  const std::string home = quillet::testing::makeTemporaryFolder();
  std::filesystem::copy_file(kMenubarFixtures + "red-32x24.png", home + "/pic.png");
  // The "~" is expected to follow HOME, so ~/pic.png finds the copy made above.
  ScopedEnv env("HOME", home);
  EXPECT_TRUE(imageWithPathOrURL(kMenubarFixtures + "red-32x24.png"));
  EXPECT_TRUE(imageWithPathOrURL("file://" + kMenubarFixtures + "red-32x24.png"));
  EXPECT_TRUE(imageWithPathOrURL("~/pic.png"));
  std::filesystem::remove_all(home);
}

TEST(Image, WhatIsNotAnImageGivesNothing) {
  const std::string folder = quillet::testing::makeTemporaryFolder();
  // Sparse: a file far beyond the limit, refused before anything is read.
  const std::string huge = folder + "/huge.png";
  { std::ofstream(huge) << ""; }
  std::filesystem::resize_file(huge, uint64_t(1) << 30);
  const std::string fifo = folder + "/fifo.png";
  // Without this assertion, a FIFO that was not created would pass below as just another file that
  // does not exist.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string sources[] = {
      "",
      kMenubarFixtures,  // a directory
      kMenubarFixtures + "not-an-image.png",
      kMenubarFixtures + "no-such-file.png",
      huge,
      fifo,  // would block a plain read forever
      "file:///no/such/file.png",
      "file://%zz",
      "ftp://example.org/x.png",
  };
  for (const auto& source : sources) EXPECT_FALSE(imageWithPathOrURL(source)) << source;
  EXPECT_FALSE(imageWithData(""));
  // Not empty, yet with no signature of an image format, so this reaches further than the empty
  // string does.
  EXPECT_FALSE(imageWithData(std::string(100, '\0')));
  std::filesystem::remove_all(folder);
}

TEST(Image, DownloadsOverHttpFollowingRedirects) {
  const std::string png = readFile(kMenubarFixtures + "red-32x24.png");
  // The handler holds png by reference, so png is declared before the server and outlives it.
  // Returning nullopt leaves the request without an answer.
  LocalHttpServer server([&](const std::string& path) -> std::optional<std::string> {
    if (path == "/pic.png")
      return "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(png.size()) + "\r\n\r\n" + png;
    // The Location has no host, so it must be resolved against the URL that was asked for.
    if (path == "/moved") return std::string("HTTP/1.0 302 Found\r\nLocation: /pic.png\r\n\r\n");
    if (path == "/chunked") {
      char size[16];
      // Chunk sizes are written in hexadecimal without a prefix, and the chunk of size 0 ends the
      // body.
      std::snprintf(size, sizeof size, "%zx", png.size());
      return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + png + "\r\n0\r\n\r\n";
    }
    // Redirects to itself, so following redirects has to end at some point without an image.
    if (path == "/loop") return std::string("HTTP/1.0 301 Moved\r\nLocation: /loop\r\n\r\n");
    if (path == "/silent") return std::nullopt;
    return std::string("HTTP/1.0 404 Not Found\r\n\r\n");
  });
  for (const char* path : {"/pic.png", "/moved", "/chunked"}) {
    auto image = imageWithPathOrURL(server.url(path));
    ASSERT_TRUE(image) << path;
    EXPECT_EQ(image->width, 32) << path;
  }
  // A server that never answers is given up on after the time the caller allows.
  for (const char* path : {"/missing", "/loop", "/silent"}) EXPECT_FALSE(imageWithPathOrURL(server.url(path), 0.5)) << path;
  // Nor does a download hold the applet once it is asked to quit.
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    scriptInterrupt::requestStop();
  });
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(imageWithPathOrURL(server.url("/silent"), 60));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  stopper.join();
  // Cleared only after the join: a stop requested later than this would stay set and end the
  // downloads of other tests.
  scriptInterrupt::clearStop();
}

TEST(Image, ApplicationIconsThroughDesktopEntriesAndTheIconTheme) {
  ScopedEnv dataHome("XDG_DATA_HOME", kMenubarFixtures + "data");
  // The system folder stays in the list: decoding finds image types through its MIME database.
  ScopedEnv dataDirs("XDG_DATA_DIRS", kMenubarFixtures + "no-such-folder:/usr/share");
  struct Case {
    std::string name;
    bool found;
  };
  // An entry is found by name in either case, by the base name of its desktop file, or by that
  // file's full path. A name with folder parts, such as ../../etc/passwd, is not followed to a
  // file.
  const Case cases[] = {
      {"Mail", true},
      {"mail", true},
      {"quillet-test-mail", true},
      {"Sticky Notes", true},  // a scalable icon
      {kMenubarFixtures + "data/applications/quillet-test-mail.desktop", true},
      {"Hidden Thing", false},
      {"No Such Application", false},
      {"", false},
      {"../../etc/passwd", false},
  };
  for (const auto& c : cases) {
    auto icon = iconImageWithPath(c.name);
    EXPECT_EQ(bool(icon), c.found) << c.name;
    if (icon) {
      // Only the longer side has to be 32, so an icon that is not square passes too.
      EXPECT_EQ(std::max(icon->width, icon->height), 32) << c.name;
    }
  }
}
