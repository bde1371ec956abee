// The everyday actions of a running applet: the selections as text, URLs and files opened with
// their default applications (text typed into the focused window is tested with the other made-up
// input). On the headless backend, which records each; on the linux backend, with xclip as the other program on the test's X
// server and a desktop entry of the test's own as the default application.

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/AppletProcess.h"
#include "support/ChildProcess.h"
#include "support/ScopedEnv.h"
#include "support/TestApplet.h"
// Xlib goes last: its macros clash with names of the headers above.
#include "support/DesktopWithBusFixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillet::testing::AppletLaunch;
using quillet::testing::AppletProcess;
using quillet::testing::ChildProcess;
using quillet::testing::ScopedEnv;

json actionReply(AppletProcess& applet, const char* eventClass, const char* id, const json& parameter) {
  const json answer = applet.request({{"op", "send"}, {"class", eventClass}, {"event", id}, {"param", parameter}});
  EXPECT_TRUE(answer["ok"]) << answer;
  return answer.value("reply", json());
}

bool loggedAfter(AppletProcess& applet, size_t from, const std::string& part) {
  for (size_t i = from; i < applet.events.size(); ++i)
    if (applet.events[i]["event"] == "log" && applet.events[i]["line"].get<std::string>().find(part) != std::string::npos)
      return true;
  return false;
}

TEST(DesktopActionsHeadless, SelectionsAreTheApplet_sAndOtherPrograms_Text) {
  AppletProcess applet("Lifecycle.app");
  const json missing = {{"$", "missing"}};
  EXPECT_EQ(actionReply(applet, "Clip", "GetV", nullptr), missing);
  EXPECT_EQ(actionReply(applet, "Clip", "SetV", "copied ✓"), nullptr);
  EXPECT_EQ(actionReply(applet, "Clip", "SetP", 42), nullptr);  // a number by its text
  EXPECT_EQ(applet.request({{"op", "pasteboard"}}).value("clipboard", json()), "copied ✓");
  EXPECT_EQ(actionReply(applet, "Clip", "GetP", nullptr), "42");
  applet.request({{"op", "pasteboard"}, {"primary", "selected elsewhere"}});
  EXPECT_EQ(actionReply(applet, "Clip", "GetP", nullptr), "selected elsewhere");
  EXPECT_EQ(actionReply(applet, "Clip", "GetV", nullptr), "copied ✓");
  EXPECT_FALSE(applet.request({{"op", "pasteboard"}, {"clipboard", 1}})["ok"]);
}

TEST(DesktopActionsHeadless, URLsNeedASchemeAndPathsAreTakenFromTheHomeFolder) {
  const std::string home = quillet::testing::makeTemporaryFolder();
  fs::create_directories(home + "/docs");
  std::ofstream(home + "/notes.txt") << "n";
  std::ofstream(home + "/docs/a b.txt") << "a";
  ScopedEnv homeEnv("HOME", home);
  AppletProcess applet("Lifecycle.app");
  struct Case {
    const char* id;
    std::string given;
    int answer;
    std::string launched;  // "" for nothing launched, with a log line
  };
  const Case cases[] = {
      {"URL_", "https://example.org/a?b=1&c", 1, "openURL https://example.org/a?b=1&c"},
      {"URL_", "myscheme:x y", 1, "openURL myscheme:x y"},
      {"URL_", "example.org/page", 0, ""},
      {"URL_", "", 0, ""},
      {"File", "~/notes.txt", 1, "openFile " + home + "/notes.txt"},
      {"File", "notes.txt", 1, "openFile " + home + "/notes.txt"},
      {"File", "docs/a b.txt", 1, "openFile " + home + "/docs/a b.txt"},
      {"File", home + "/docs", 1, "openFile " + home + "/docs"},
      {"File", "~/absent.txt", 0, ""},
      {"File", "", 0, ""},
  };
  for (const auto& c : cases) {
    const size_t before = applet.request({{"op", "banners"}})["launched"].size();
    const size_t events = applet.events.size();
    EXPECT_EQ(actionReply(applet, "Open", c.id, c.given), c.answer) << c.given;
    const json launched = applet.request({{"op", "banners"}})["launched"];
    if (c.launched.empty()) {
      EXPECT_EQ(launched.size(), before) << c.given;
      EXPECT_TRUE(loggedAfter(applet, events, "nothing was opened")) << c.given;
    } else {
      ASSERT_EQ(launched.size(), before + 1) << c.given;
      EXPECT_EQ(launched.back(), c.launched);
    }
  }
  fs::remove_all(home);
}

// The applet on the linux backend, on the test's X server and session bus.
class DesktopActionsOnTheDesktop : public quillet::testing::DesktopWithBusFixture {
protected:
  void startApplet() {
    applet = std::make_unique<AppletProcess>(AppletLaunch{.fixture = "Lifecycle.app", .backend = "linux"});
    ASSERT_TRUE(applet->waitForReturn("dorun"));
  }
  void TearDown() override {
    applet.reset();
    fs::remove_all(folder);
    DesktopWithBusFixture::TearDown();
  }
  // xclip as the other program: it reads a selection, or takes it over with a text and serves it
  // until another program takes it.
  std::string xclipOut(const char* selection) { return runXclip({"-o", "-selection", selection}); }
  void xclipIn(const char* selection, const std::string& text) {
    std::ofstream(folder + "/in.txt") << text;
    runXclip({"-i", "-selection", selection, folder + "/in.txt"});
  }
  std::string runXclip(std::vector<std::string> args) {
    gchar* xclip = g_find_program_in_path("xclip");
    if (!xclip) return "(xclip is not installed)";
    args.insert(args.begin(), xclip);
    g_free(xclip);
    ChildProcess child(args, {"DISPLAY=" + server->display()});
    EXPECT_EQ(child.waitForExit().value_or(-1), 0) << child.standardError();
    child.readFor(0.1);
    return child.output();
  }

  std::string folder = quillet::testing::makeTemporaryFolder();
  std::unique_ptr<AppletProcess> applet;
};

TEST_F(DesktopActionsOnTheDesktop, BothSelectionsGoBothWaysWithAnotherXClient) {
  gchar* xclip = g_find_program_in_path("xclip");
  if (!xclip) GTEST_SKIP() << "xclip is not installed";
  g_free(xclip);
  startApplet();
  if (HasFatalFailure()) return;
  const json missing = {{"$", "missing"}};
  EXPECT_EQ(actionReply(*applet, "Clip", "GetV", nullptr), missing);  // nobody owns it yet
  struct Selection {
    const char* xclipName;
    const char* setId;
    const char* getId;
  };
  for (const Selection s : {Selection{"clipboard", "SetV", "GetV"}, Selection{"primary", "SetP", "GetP"}}) {
    const std::string ours = std::string("Grüße from the applet ✓ ") + s.xclipName;
    EXPECT_EQ(actionReply(*applet, "Clip", s.setId, ours), nullptr);
    EXPECT_EQ(xclipOut(s.xclipName), ours) << s.xclipName;
    EXPECT_EQ(xclipOut(s.xclipName), ours) << s.xclipName;  // served as long as the applet holds it
    EXPECT_EQ(actionReply(*applet, "Clip", s.getId, nullptr), ours) << s.xclipName;  // its own, at once
    const std::string theirs = std::string("théirs\nline two ") + s.xclipName;
    xclipIn(s.xclipName, theirs);
    EXPECT_EQ(actionReply(*applet, "Clip", s.getId, nullptr), theirs) << s.xclipName;
  }
  // Each selection kept its own text.
  EXPECT_EQ(xclipOut("clipboard"), "théirs\nline two clipboard");
  // A text longer than one request carries comes in parts.
  std::string longText;
  while (longText.size() < (size_t(5) << 20)) longText += "ü" + std::to_string(longText.size()) + "\n";
  xclipIn("clipboard", longText);
  const json got = actionReply(*applet, "Clip", "GetV", nullptr);
  EXPECT_TRUE(got == longText) << got.dump().substr(0, 100);
}

// A desktop entry of the test's own is the default application of a URL scheme and of plain
// text: it writes the argument it is started with to a file.
TEST_F(DesktopActionsOnTheDesktop, URLsAndFilesOpenWithTheUser_sDefaultApplication) {
  const std::string data = folder + "/data", opened = folder + "/opened.txt", opener = folder + "/opener";
  fs::create_directories(data + "/applications");
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened << "'\n";
  ::chmod(opener.c_str(), 0755);
  std::ofstream(data + "/applications/quillet-test-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Opener\nExec=" << opener
      << " %u\nMimeType=x-scheme-handler/quillettest;text/plain;\n";
  std::ofstream(data + "/applications/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/quillettest=quillet-test-opener.desktop\n"
         "text/plain=quillet-test-opener.desktop\n";
  // A name a shell would take apart.
  const std::string file = folder + "/a note; $(echo x) 'q'.txt";
  std::ofstream(file) << "plain text\n";
  ScopedEnv dataHome("XDG_DATA_HOME", data);
  startApplet();
  if (HasFatalFailure()) return;

  const auto openedLines = [&](size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) {
      lines.clear();
      std::ifstream in(opened);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      ::usleep(50'000);
    }
    return lines;
  };
  const std::string url = "quillettest://open/it?q=a b&x='y'";
  EXPECT_EQ(actionReply(*applet, "Open", "URL_", url), 1);
  EXPECT_EQ(openedLines(1), std::vector<std::string>{url});
  EXPECT_EQ(actionReply(*applet, "Open", "File", file), 1);
  const auto lines = openedLines(2);
  ASSERT_EQ(lines.size(), 2u);
  // The file as GIO hands it on: its path, or its file: URI.
  GError* error = nullptr;
  gchar* path = lines[1].starts_with("file:") ? g_filename_from_uri(lines[1].c_str(), nullptr, &error)
                                              : g_strdup(lines[1].c_str());
  ASSERT_TRUE(path) << lines[1];
  EXPECT_EQ(std::string(path), file);
  g_free(path);
  // A scheme nothing handles starts nothing and says why.
  EXPECT_EQ(actionReply(*applet, "Open", "URL_", "quillet-unhandled-scheme:x"), 0);
}

}  // namespace
