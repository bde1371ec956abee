#include "platform/linux/LinuxWorkspace.h"
#include "support/TestPaths.h"
#include "platform/linux/X11Fixture.h"  // first: it includes GoogleTest before Xlib

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/ScopedEnv.h"

namespace quillet::platform::linux_desktop {
namespace {

using quillet::testing::ScopedEnv;

const std::string kData = std::string(quillet::testing::fixturesFolder()) + "/platform/data";

// A process of this user that the test's windows claim as their owner.
struct Child {
  Child(const char* program, const char* argument) {
    pid = ::fork();
    if (pid == 0) {
      ::execl(program, program, argument, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Until the program runs, the child is a copy of the test.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    std::error_code ec;
    while (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == self) ::usleep(1000);
  }
  ~Child() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid_t pid;
};

class LinuxWorkspaceTest : public X11Fixture {
protected:
  // A top-level window of the driver with the class and owner given.
  Window window(const char* instance, const char* windowClass, std::optional<pid_t> pid) {
    Window w = XCreateSimpleWindow(d(), DefaultRootWindow(d()), 0, 0, 10, 10, 0, 0, 0);
    XClassHint hint{const_cast<char*>(instance), const_cast<char*>(windowClass)};
    XSetClassHint(d(), w, &hint);
    if (pid) {
      const long value = *pid;
      XChangeProperty(d(), w, driver->atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&value), 1);
    }
    return w;
  }
  ScopedEnv dataHome{"XDG_DATA_HOME", kData};
  ScopedEnv dataDirs{"XDG_DATA_DIRS", kData + "/no-such-folder"};
};

TEST_F(LinuxWorkspaceTest, ApplicationsOwningListedWindowsWithTheirDesktopEntries) {
  Child editor("/bin/sleep", "60"), byId("/bin/sleep", "60"), byProgram("/bin/sleep", "60"),
      unknown("/usr/bin/perl", "-esleep 60");
  const std::vector<long> windows = {
      long(window("editor", "QuilletEditor", editor.pid)),
      long(window("quillet-test-editor", "Whatever", byId.pid)),
      long(window("x", "Unknown", byProgram.pid)),  // not the link entry of that class: no application
      long(window("x", "Nothing", unknown.pid)),
      long(window("x", "QuilletEditor", std::nullopt)),  // no owner: left out
      long(window("second", "Other", editor.pid)),       // the same application again
  };
  setRootProperty("_NET_CLIENT_LIST", XA_WINDOW, windows);
  setRootProperty("_NET_ACTIVE_WINDOW", XA_WINDOW, {windows[2]});
  XSync(d(), False);

  LinuxWorkspace workspace(x, RunningApplication{"me", std::nullopt, 1, std::nullopt, false});
  const std::string editorEntry = kData + "/applications/quillet-test-editor.desktop";
  const std::string sleeperEntry = kData + "/applications/quillet-test-sleeper.desktop";
  const std::string perl = std::filesystem::canonical("/usr/bin/perl").string();
  const std::vector<RunningApplication> expected = {
      {"Editor", "quillet-test-editor", editor.pid, editorEntry, false},
      {"Editor", "quillet-test-editor", byId.pid, editorEntry, false},
      {"Sleeper", "quillet-test-sleeper", byProgram.pid, sleeperEntry, true},
      {std::filesystem::path(perl).filename().string(), std::nullopt, unknown.pid, perl, false},
  };
  EXPECT_EQ(workspace.runningApplications(), expected);

  // The active window need not be listed; an owner that is gone is left out.
  Child active("/bin/sleep", "60");
  const Window unlisted = window("x", "Unknown", active.pid);
  setRootProperty("_NET_ACTIVE_WINDOW", XA_WINDOW, {long(unlisted)});
  setRootProperty("_NET_CLIENT_LIST", XA_WINDOW, {long(window("x", "Unknown", 999999999))});
  XSync(d(), False);
  const RunningApplication sleeper{"Sleeper", "quillet-test-sleeper", active.pid, sleeperEntry, true};
  EXPECT_EQ(workspace.runningApplications(), std::vector<RunningApplication>{sleeper});
  EXPECT_EQ(workspace.currentApplication().localizedName, "me");
}

}  // namespace
}  // namespace quillet::platform::linux_desktop
