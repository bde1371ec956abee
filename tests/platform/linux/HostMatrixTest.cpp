// The status item on a real panel, as scripts/host-matrix plays it: the panel with its
// StatusNotifier plugin on a private X server and session bus, clicked with xdotool. Skipped
// where the panel is not installed.
#include <gtest/gtest.h>
#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/TestPaths.h"

namespace quillet::platform::linux_desktop {
namespace {

bool installed(const char* program) {
  g_autofree gchar* path = g_find_program_in_path(program);
  return path != nullptr;
}

TEST(HostMatrix, XfcePanelDeliversEveryGestureItCan) {
  for (const char* program : {"xfce4-panel", "xdotool", "Xvfb", "dbus-daemon", "xwd", "xwininfo", "convert"})
    if (!installed(program)) GTEST_SKIP() << program << " is not installed";
  if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/xfce4/panel/plugins/libsntray-xfce.so"))
    GTEST_SKIP() << "xfce4-sntray-plugin is not installed";
  g_autofree gchar* out = g_dir_make_tmp("host-matrix-XXXXXX", nullptr);
  ASSERT_TRUE(out);
  const std::string command = std::string("HOST_MATRIX_OUT=") + out + " QUILLET=" + quillet::testing::quilletBinary() + " " +
                              quillet::testing::examplesFolder() + "/../scripts/host-matrix xfce 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string lines;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) lines += buffer;
  pclose(pipe);
  std::filesystem::remove_all(out);
  // What this panel cannot deliver (the menu's opening and closing after the item appeared, a
  // left click without a menu, a right click) is in docs/hosts.md.
  for (const char* line : {"xfce shows yes\n", "xfce choice-after-change yes\n", "xfce choice-alone yes\n",
                           "xfce scroll-reaches-nothing yes\n", "xfce middle-click yes\n"})
    EXPECT_NE(lines.find(line), std::string::npos) << line << " in:\n" << lines;
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
