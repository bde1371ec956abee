/*
 * Tests the desktop entry that starts an applet at login, above all that a bundle path reaches the
 * command line as one unchanged argument. The written Exec line is read back twice, by GLib's own
 * parsing and by splitExecLine, and both must give the same words. The fixture points
 * XDG_CONFIG_HOME at a temporary folder for each test, so the autostart entries of the person
 * running the tests are not touched. Other tests cover who owns an entry, which entries count as
 * active and where the file may be placed.
 */
#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "menubar/LoginItem.h"
#include "support/TestApplet.h"

using namespace quillet;

namespace {

// The Exec line as GLib itself turns it into arguments when it launches an entry: the key file's
// unescaping, "%%" to "%", then shell-style word splitting.
std::vector<std::string> launchArguments(const std::string& entryPath) {
  GKeyFile* file = g_key_file_new();
  std::vector<std::string> arguments;
  // A file that does not load, a missing Exec key or an unbalanced quote leads to an empty list,
  // which cannot match the expected three arguments.
  if (g_key_file_load_from_file(file, entryPath.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    std::string line = exec ? exec : "";
    g_free(exec);
    // One "%" is erased and the step moves past the one that remains, so "%%%%" becomes "%%".
    // Without the step the remaining one would pair up with the next and the whole row would
    // shrink to a single "%".
    for (size_t at = 0; (at = line.find("%%", at)) != std::string::npos; ++at) line.erase(at, 1);
    gchar** argv = nullptr;
    if (g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr)) {
      // The argument array ends with a null pointer, which stops the loop.
      for (gchar** a = argv; *a; ++a) arguments.emplace_back(*a);
      g_strfreev(argv);
    }
  }
  g_key_file_free(file);
  return arguments;
}

class LoginItemTest : public ::testing::Test {
protected:
  void SetUp() override {
    config_ = quillet::testing::makeTemporaryFolder();
    // The old value is copied before setenv, because the pointer from getenv may not stay valid
    // once the variable changes.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfig_ = old;
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  void TearDown() override {
    if (oldConfig_)
      ::setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(config_);
  }
  std::string config_;
  // Empty when the variable was not set before, so that TearDown removes it again; setting it to
  // an empty text would leave a different environment behind.
  std::optional<std::string> oldConfig_;
};

}  // namespace

TEST_F(LoginItemTest, NoBundlePathCanAddArguments) {
  // Each path holds something that one layer of the Exec syntax treats specially. An unescaped
  // quote would let the path with "--control stdio" end its argument early and add two more, a
  // single "%f" would be read as a field code, and a raw line break would end the key's value.
  const std::string paths[] = {
      "/Applications/Clock.app",
      "/home/me/My Applets/Clock.app",
      "/tmp/a\"b'c`d$HOME\\e.app",
      "/tmp/100% sure %f %u.app",
      "/tmp/x\" --control stdio \"y.app",
      "/tmp/semi;colon|pipe&amp<lt>gt~(paren)*?#.app",
      "/tmp/line\nbreak\ttab.app",
      "/tmp/$(touch pwned).app",
      "",
  };
  for (const auto& path : paths) {
    LoginItem item("org.example.clock", "Clock", path, "/opt/quillet dir/bin/quillet");
    if (path.empty()) {
      // An empty bundle path is refused, since there would be nothing to run.
      EXPECT_FALSE(item.setLaunchAutomaticallyOnLogin(true));
      continue;
    }
    ASSERT_TRUE(item.setLaunchAutomaticallyOnLogin(true)) << path;
    // The program's own path has a space in it, so the first argument depends on quoting too.
    const std::vector<std::string> expected{"/opt/quillet dir/bin/quillet", "run", path};
    EXPECT_EQ(launchArguments(item.entryPath()), expected) << path;
    EXPECT_EQ(splitExecLine(item.execLine()), expected) << path;
    EXPECT_TRUE(item.isLaunchAutomaticallyOnLogin()) << path;
    ASSERT_TRUE(item.setLaunchAutomaticallyOnLogin(false)) << path;
    // Every path uses the same identifier and so the same entry file. Its removal is checked here,
    // and the next round starts without one.
    EXPECT_FALSE(std::filesystem::exists(item.entryPath())) << path;
  }
}

TEST_F(LoginItemTest, TheEntryBelongsToThisBundleOnly) {
  // Both items share an identifier and therefore one entry file; the bundle path inside it is what
  // tells them apart.
  LoginItem clock("org.example.clock", "Clock", "/Apps/Clock.app", "/usr/bin/quillet");
  LoginItem otherCopy("org.example.clock", "Clock", "/Other/Clock.app", "/usr/bin/quillet");
  EXPECT_FALSE(clock.isLaunchAutomaticallyOnLogin());
  ASSERT_TRUE(otherCopy.setLaunchAutomaticallyOnLogin(true));
  EXPECT_FALSE(clock.isLaunchAutomaticallyOnLogin());
  // Removing leaves another copy's entry alone; adding takes the entry over.
  EXPECT_TRUE(clock.setLaunchAutomaticallyOnLogin(false));
  EXPECT_TRUE(otherCopy.isLaunchAutomaticallyOnLogin());
  ASSERT_TRUE(clock.setLaunchAutomaticallyOnLogin(true));
  EXPECT_TRUE(clock.isLaunchAutomaticallyOnLogin());
  EXPECT_FALSE(otherCopy.isLaunchAutomaticallyOnLogin());
}

TEST_F(LoginItemTest, SwitchedOffOrBrokenEntriesAreNotLoginItems) {
  LoginItem clock("org.example.clock", "Clock", "/Apps/Clock.app", "/usr/bin/quillet");
  ASSERT_TRUE(clock.setLaunchAutomaticallyOnLogin(true));
  const std::string path = clock.entryPath();
  std::string text;
  {
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The variants are the entry marked hidden, the entry switched off, an Exec line whose last
  // quote is never closed, and text that is no key file. The 30 is the length of the text being
  // replaced; if the entry lacked that line, find would return npos and replace would throw,
  // failing the test.
  const std::string variants[] = {
      text + "Hidden=true\n",
      std::string(text).replace(text.find("X-GNOME-Autostart-enabled=true"), 30, "X-GNOME-Autostart-enabled=false"),
      "[Desktop Entry]\nExec=\"/usr/bin/quillet\" run \"/Apps/Clock.app\n",
      "not a key file at all",
  };
  for (const auto& variant : variants) {
    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before the check reads it.
    std::ofstream(path, std::ios::trunc) << variant;
    EXPECT_FALSE(clock.isLaunchAutomaticallyOnLogin()) << variant;
  }
}

TEST_F(LoginItemTest, TheFileNameStaysInTheAutostartFolder) {
  EXPECT_EQ(desktopFileId("org.example.clock"), "org.example.clock");
  // Slashes and spaces become underscores while dots stay. Without a slash the name is a single
  // path component, so it cannot climb out of the folder, and an empty identifier gets a fixed
  // name.
  EXPECT_EQ(desktopFileId("../../.bashrc"), ".._.._.bashrc");
  EXPECT_EQ(desktopFileId("a/b c"), "a_b_c");
  EXPECT_EQ(desktopFileId(""), "quillet-applet");
  LoginItem evil("../../escape", "Evil", "/Apps/Evil.app", "/usr/bin/quillet");
  ASSERT_TRUE(evil.setLaunchAutomaticallyOnLogin(true));
  EXPECT_EQ(std::filesystem::path(evil.entryPath()).parent_path(), std::filesystem::path(config_) / "autostart");
  EXPECT_TRUE(std::filesystem::exists(evil.entryPath()));
}
