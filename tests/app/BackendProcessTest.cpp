#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/AppletProcess.h"

using quillet::testing::AppletProcess;

// The headless runtime draws nothing, talks to no X server and fetches nothing until asked: the
// libraries of the desktop backend, of text drawing, of GTK and of http stay unmapped.
TEST(BackendProcess, AHeadlessRunMapsNoDesktopOrHttpLibrary) {
  AppletProcess p("Lifecycle.app");
  ASSERT_TRUE(p.waitForReturn("dorunwithnoservicenoopenfilenoopenurl"));
  std::ifstream maps("/proc/" + std::to_string(p.pid()) + "/maps");
  std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  ASSERT_NE(all.find("liblua5.4"), std::string::npos);  // the maps were read
  for (const char* library : {"libquillet-linux", "libquillet-gtk-menus", "libquillet-http", "libX11", "libxcb",
                              "libpango", "libcairo", "libharfbuzz", "libfreetype", "libfontconfig", "libgtk",
                              "libsoup", "libgnutls", "libsqlite3"})
    EXPECT_EQ(all.find(library), std::string::npos) << library;
}
