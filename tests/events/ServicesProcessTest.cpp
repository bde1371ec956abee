// Files, URLs and service requests reaching a running applet: from a later start of the same
// applet and from `quillet send` / `quillet service` on a session bus of the test's own, from the
// selected text of an X server of the test's own, and from the control channel.

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/AppletProcess.h"
#include "support/ChildProcess.h"
#include "support/SessionBusFixture.h"
#include "support/TestApplet.h"
#include "support/TestPaths.h"
// Xlib goes last: its macros (None, Bool, Status) clash with names of the headers above.
// clang-format off
#include "support/DesktopWithBusFixture.h"
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillet::testing::AppletLaunch;
using quillet::testing::AppletProcess;
using quillet::testing::callOf;
using quillet::testing::ChildProcess;

struct Outcome {
  int status;
  std::string output;
  std::string error;
};

// argv[0] is looked up on the PATH.
Outcome runProgram(std::vector<std::string> argv, std::vector<std::string> environment = {}) {
  if (gchar* found = g_find_program_in_path(argv[0].c_str())) {
    argv[0] = found;
    g_free(found);
  }
  ChildProcess child(std::move(argv), std::move(environment));
  const int status = child.waitForExit().value_or(-1);
  child.readFor(0.1);
  return {status, child.output(), child.standardError()};
}

Outcome runQuillet(std::vector<std::string> args, std::vector<std::string> environment = {}) {
  args.insert(args.begin(), quillet::testing::quilletBinary());
  return runProgram(std::move(args), std::move(environment));
}

// Files of the test's own: one that exists, one deleted, a folder and a bundle.
struct OpenedFiles {
  // root is declared first because the paths after it are built from it.
  std::string root = quillet::testing::makeTemporaryFolder();
  std::string file = root + "/notes.txt", deleted = root + "/gone.txt", folder = root + "/folder",
              bundle = root + "/Other.app";
  OpenedFiles() {
    std::ofstream(file) << "x";
    // The file is created and then removed, so its path is well formed but leads to nothing.
    std::ofstream(deleted) << "x";
    fs::remove(deleted);
    fs::create_directories(folder);
    fs::create_directories(bundle + "/Contents");
    // The ".app" folder gets an Info.plist inside Contents, so that it stands for a bundle and not
    // a plain folder.
    std::ofstream(bundle + "/Contents/Info.plist") << "<plist/>";
  }
  ~OpenedFiles() { fs::remove_all(root); }
  std::vector<std::string> all() const { return {file, deleted, folder, bundle}; }
  // What the handlers should receive for all(): the deleted file is dropped, the plain folder
  // gains a trailing slash, and the bundle is passed like a file, without one.
  json corrected() const { return json::array({file, folder + "/", bundle}); }
};

class ServicesOnTheBus : public quillet::testing::SessionBusFixture {
protected:
  // The applet's first copy, once it is served on the bus.
  std::unique_ptr<AppletProcess> startApplet(std::vector<std::string> opened = {}) {
    auto applet = std::make_unique<AppletProcess>(AppletLaunch{.fixture = "Services.app", .opened = std::move(opened)});
    EXPECT_TRUE(applet->waitForEvent(callOf("dorun")));
    return applet;
  }
};

TEST_F(ServicesOnTheBus, ALaterStartHandsItsFilesToTheRunningCopyAndEnds) {
  auto applet = startApplet();
  OpenedFiles files;
  std::vector<std::string> args{"run", applet->bundlePath()};
  for (const auto& f : files.all()) args.push_back(f);
  args.push_back("quillettest:page?x=1");
  const auto handed = runQuillet(args);
  EXPECT_EQ(handed.status, 0);
  // It says what it did, in one line.
  EXPECT_EQ(handed.error, fmt::format("quillet: Services already runs (pid {}); {} items were handed to it\n",
                                      applet->pid(), files.all().size() + 1));
  const auto opened = applet->waitForEvent(callOf("doopenfile"));
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["args"][0], files.corrected());
  const auto url = applet->waitForEvent(callOf("doopenurl"));
  ASSERT_TRUE(url);
  EXPECT_EQ((*url)["args"][0], "quillettest:page?x=1");

  // A start with nothing to open raises "reopen" in the running copy.
  const auto reopened = runQuillet({"run", applet->bundlePath()});
  EXPECT_EQ(reopened.status, 0);
  EXPECT_EQ(reopened.error, fmt::format("quillet: Services already runs (pid {}); it was asked to reopen\n", applet->pid()));
  EXPECT_TRUE(applet->waitForEvent(callOf("doreopen")));
  // A start that asked for a control channel expected to be the applet: it hands nothing over.
  const auto controlled = runQuillet({"run", "--control", "stdio", applet->bundlePath(), "quillettest:never"});
  EXPECT_EQ(controlled.status, 2);
  EXPECT_EQ(controlled.error, fmt::format("quillet: Services already runs (pid {}); the control channel needs a start "
                                          "of its own\n", applet->pid()));
  EXPECT_EQ(applet->request({{"op", "state"}})["state"]["settings"]["runServiceCount"], 2);
}

TEST_F(ServicesOnTheBus, AURLOfADeclaredSchemeReachesTheRunningCopyThroughXdgOpen) {
  gchar* xdgOpen = g_find_program_in_path("xdg-open");
  if (!xdgOpen) GTEST_SKIP() << "xdg-utils is not installed";
  g_free(xdgOpen);
  auto applet = startApplet();
  const std::string folder = quillet::testing::makeTemporaryFolder();
  // These variables move the desktop's configuration and data into the temporary folder, so the
  // install and the default handler set below do not touch the user's own.
  const std::vector<std::string> desktop{"XDG_CONFIG_HOME=" + folder + "/config", "XDG_DATA_HOME=" + folder + "/data",
                                         "XDG_DATA_DIRS=" + folder + "/none", // xdg-open as on GNOME, where it hands
                                         // the URL to `gio open`.
                                         "XDG_CURRENT_DESKTOP=GNOME", "DISPLAY="};
  ASSERT_EQ(runQuillet({"install", applet->bundlePath()}, desktop).status, 0);
  // Makes the installed desktop entry the default for the scheme. Without it xdg-open would have
  // no handler to pass the URL to.
  ASSERT_EQ(runProgram({"xdg-mime", "default", "test.quillet.services.desktop", "x-scheme-handler/quillettest"}, desktop)
                .status,
            0);
  // The path runs from xdg-open through the desktop entry to a second start of the applet, which
  // hands the URL to the running copy.
  EXPECT_EQ(runProgram({"xdg-open", "quillettest:from-xdg?x=1"}, desktop).status, 0);
  const auto url = applet->waitForEvent(callOf("doopenurl"));
  ASSERT_TRUE(url);
  EXPECT_EQ((*url)["args"][0], "quillettest:from-xdg?x=1");
  fs::remove_all(folder);
}

// The absence of an event can only be shown by waiting for it. The last wait of 1.5 s is well
// beyond the 0.4 s at which the event would come.
TEST_F(ServicesOnTheBus, AnOpenAtTheStartKeepsTheStartEventAway) {
  OpenedFiles files;
  auto applet = startApplet({files.file});
  const auto opened = applet->waitForEvent(callOf("doopenfile"));
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["args"][0], json::array({files.file}));
  // The start event comes 0.4 s after the start, or never.
  EXPECT_FALSE(applet->waitForEvent(callOf("dorunwithnoservicenoopenfilenoopenurl"), 1.5));
}

TEST_F(ServicesOnTheBus, ServiceRequestsAnswerTheReplacementThatTheSettingsKeep) {
  auto applet = startApplet();
  const std::string id = "test.quillet.services";
  // The exit status is 0 with a replacement to print and 1 when the request was served but there
  // is none. Requests that cannot be made end with 2 in the later tests.
  EXPECT_EQ(runQuillet({"service", id, "--url", "https://example.org/"}).status, 1);  // no replacement yet
  const auto hello = runQuillet({"service", id, "--text", "hello"});
  EXPECT_EQ(hello.status, 0);
  EXPECT_EQ(hello.output, "HELLO\n");
  // doTextService returns no "replacestring" this time: the one kept still answers.
  EXPECT_EQ(runQuillet({"service", id, "--text", "other"}).output, "HELLO\n");
  OpenedFiles files;
  std::vector<std::string> args{"service", id, "--files"};
  for (const auto& f : files.all()) args.push_back(f);
  // The file request ends with 0 as well, since the replacement kept from the first text answers
  // it too.
  EXPECT_EQ(runQuillet(args).status, 0);
  // This call comes from the "--url" request at the start of the test, which reached the script
  // although it had no replacement to give.
  EXPECT_TRUE(applet->waitForEvent(callOf("doopenurl")));
  const auto fileService = applet->waitForEvent(callOf("dofileservice"));
  ASSERT_TRUE(fileService);
  EXPECT_EQ((*fileService)["args"][0], files.corrected());
  // The four requests were one URL, two texts and one list of files.
  EXPECT_EQ(applet->request({{"op", "state"}})["state"]["settings"]["runServiceCount"], 4);
}

// The last argument of "send" is a JSON list of parameters, and a returned value is printed as
// JSON. Storing a value returns nothing and so ends with 1, as in the service requests, although
// the value is stored.
TEST_F(ServicesOnTheBus, SendRunsTheApplet_sCommandsForOtherPrograms) {
  auto applet = startApplet();
  const std::string id = "test.quillet.services";
  EXPECT_EQ(runQuillet({"send", id, "Dict", "SetV", R"(["prefs","volume",3])"}).status, 1);  // no value
  const auto got = runQuillet({"send", id, "Dict", "GetV", R"(["prefs","volume"])"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(json::parse(got.output), 3);
  // A nested list and object must survive the way into the applet and back unchanged.
  EXPECT_EQ(runQuillet({"send", id, "Dict", "SetV", R"(["prefs","colours",["red",{"n":2}]])"}).status, 1);
  EXPECT_EQ(json::parse(runQuillet({"send", id, "Dict", "GetV", R"(["prefs","colours"])"}).output),
            json::parse(R"(["red",{"n":2}])"));
  // A missing value is printed as an object with the key "$", which keeps it apart from a stored
  // string or null.
  EXPECT_EQ(json::parse(runQuillet({"send", id, "Dict", "GetV", R"(["prefs","none"])"}).output),
            json::parse(R"({"$":"missing"})"));
  // Status 2 means that the command could not be delivered or run: here no applet has the id, and
  // in the next line the class is unknown.
  EXPECT_EQ(runQuillet({"send", "test.quillet.absent", "Dict", "GetV", R"(["prefs","volume"])"}).status, 2);
  EXPECT_EQ(runQuillet({"send", id, "Nope", "GetV"}).status, 2);
  // The script sees what other programs stored.
  EXPECT_EQ(applet->request({{"op", "send"}, {"class", "Dict"}, {"event", "GetV"}, {"param", {"prefs", "volume"}}})["reply"], 3);
}

TEST_F(ServicesOnTheBus, SendTakesACommand_sNameInAnyLetterCase) {
  auto applet = startApplet();
  const std::string id = "test.quillet.services";
  struct Sent {
    std::vector<std::string> words;
    int status;
    const char* output;  // the reply's JSON, "" for none
  };
  const Sent sent[] = {
      {{"DictsetValue", R"(["prefs","volume",4])"}, 1, ""},
      {{"dictgetvalue", R"(["prefs","volume"])"}, 0, "4"},
      {{"DICTGETVALUE", R"(["prefs","none"])"}, 0, R"({"$":"missing"})"},
      {{"textUtil", R"(["uppercasestring","abc"])"}, 0, R"("ABC")"},
      {{"currentAppInfoDic"}, 0, nullptr},   // no parameter
      {{"Dict", "GetV"}, 1, ""},  // two four-character words: a class and an ID, and no parameter
      {{"noSuchCommand", "[]"}, 2, ""},
      {{"DictgetValue", "not JSON"}, 2, ""},
  };
  for (const auto& s : sent) {
    std::vector<std::string> args{"send", id};
    args.insert(args.end(), s.words.begin(), s.words.end());
    const auto outcome = runQuillet(args);
    EXPECT_EQ(outcome.status, s.status) << s.words[0] << outcome.error;
    if (!s.output) continue;
    if (*s.output) {
      EXPECT_EQ(json::parse(outcome.output, nullptr, false), json::parse(s.output)) << s.words[0];
    } else {
      EXPECT_EQ(outcome.output, "") << s.words[0];
    }
  }
  EXPECT_NE(runQuillet({"send", id, "noSuchCommand"}).error.find("no command is named noSuchCommand"), std::string::npos);
  const auto me = runQuillet({"send", id, "currentAppInfoDic"});
  EXPECT_EQ(json::parse(me.output, nullptr, false).value("bundleIdentifier", ""), id) << me.output;
}

// On a bus that admits several users another may take the applet's name first, to catch what is
// sent to the applet and to answer in its place. The test plays that user as root (as in CI).
class ServicesOnASharedBus : public ServicesOnTheBus {
protected:
  ServicesOnASharedBus() { busUsers = quillet::testing::PrivateSessionBus::Users::Any; }
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
    ServicesOnTheBus::SetUp();
  }
};

TEST_F(ServicesOnASharedBus, NothingGoesToTheApplet_sNameWhenAnotherUserHoldsIt) {
  constexpr uid_t kNobody = 65534;
  AppletProcess squatter(AppletLaunch{.fixture = "Services.app", .user = kNobody});
  ASSERT_TRUE(squatter.waitForEvent(callOf("dorun"))) << squatter.standardError();
  // Its own start is over once it has heard that nothing was opened through it.
  ASSERT_TRUE(squatter.waitForEvent(callOf("dorunwithnoservicenoopenfilenoopenurl"))) << squatter.standardError();
  const size_t started = squatter.events.size();
  const std::string id = "test.quillet.services";
  OpenedFiles files;
  const std::vector<std::string> clients[] = {
      {"send", id, "Dict", "SetV", R"(["secrets","password","hunter2"])"},
      {"service", id, "--text", "hello"},
      {"console", id, "-e", "quillet.DictsetValue{'secrets', 'password', 'hunter2'}"},
      // A later start of the applet itself, with what it was given and with nothing.
      {"run", squatter.bundlePath(), files.file, "https://example.org/?token=abc"},
      {"run", squatter.bundlePath()},
  };
  for (const auto& args : clients) {
    const auto refused = runQuillet(args);
    EXPECT_EQ(refused.status, 2) << args[0];
    EXPECT_EQ(refused.output, "") << args[0];
    EXPECT_TRUE(refused.error.starts_with("quillet: the bus name test.quillet.services is held by user 65534, "
                                          "not by this user; "))
        << refused.error;
    EXPECT_EQ(std::count(refused.error.begin(), refused.error.end(), '\n'), 1) << refused.error;
  }
  EXPECT_EQ(squatter.request({{"op", "send"}, {"class", "Dict"}, {"event", "GetV"}, {"param", {"secrets", "password"}}})
                .value("reply", json()),
            json({{"$", "missing"}}));
  for (size_t i = started; i < squatter.events.size(); ++i)
    EXPECT_NE(squatter.events[i]["event"], "call") << squatter.events[i].dump();
}

TEST_F(ServicesOnTheBus, ASignalCutsShortASleepSentByAnotherProgram) {
  auto applet = startApplet();
  ChildProcess sender({quillet::testing::quilletBinary(), "send", "test.quillet.services", "Slee", "p___", "100000"}, {});
  // Most often the sleep is under way by then; a signal that comes first ends it as soon as it
  // begins, or the applet is gone before it does.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto signalled = std::chrono::steady_clock::now();
  kill(applet->pid(), SIGTERM);
  ASSERT_EQ(applet->waitForExit(), 0) << applet->standardError();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(2));
  EXPECT_EQ(applet->events.back()["event"], "quit");
  EXPECT_TRUE(applet->waitForEvent(callOf("doquit"), 0));
  // The sender is told that the command did not complete.
  const auto status = sender.waitForExit();
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0) << sender.output();
}

// The desktop's selections: the applet on the linux backend, xclip from Debian as the other
// programs, and a window of the test's own as the one the user pastes into.
class ServicesOnTheDesktop : public quillet::testing::DesktopWithBusFixture {
protected:
  void SetUp() override {
    DesktopWithBusFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    gchar* xclip = g_find_program_in_path("xclip");
    if (!xclip) GTEST_SKIP() << "xclip is not installed";
    g_free(xclip);
    user = XOpenDisplay(server->display().c_str());
    ASSERT_TRUE(user);
    applet = std::make_unique<AppletProcess>(AppletLaunch{.fixture = "Services.app", .backend = "linux"});
    ASSERT_TRUE(applet->waitForEvent(callOf("dorun")));
  }
  void TearDown() override {
    applet.reset();
    if (user) XCloseDisplay(user);
    DesktopWithBusFixture::TearDown();
  }
  // Another program selects text: xclip owns PRIMARY until the process ends.
  void select(const std::string& text) {
    const std::string file = folder + "/selected.txt";
    std::ofstream(file) << text;
    ASSERT_EQ(runProgram({"xclip", "-selection", "primary", "-i", file}).status, 0);
  }
  std::string clipboard() { return runProgram({"xclip", "-o", "-selection", "clipboard"}).output; }

  const std::string id = "test.quillet.services";
  std::string folder = quillet::testing::makeTemporaryFolder();
  Display* user = nullptr;
  std::unique_ptr<AppletProcess> applet;
};

TEST_F(ServicesOnTheDesktop, TheSelectedTextGoesToTheServiceAndTheReplacementComesBackOnTheClipboard) {
  EXPECT_EQ(runQuillet({"service", id, "--selection"}).status, 2);  // nothing is selected yet
  select("hello");
  const auto served = runQuillet({"service", id, "--selection"});
  EXPECT_EQ(served.status, 0);
  EXPECT_EQ(served.output, "HELLO\n");
  const auto call = applet->waitForEvent(callOf("dotextservice"));
  ASSERT_TRUE(call);
  EXPECT_EQ((*call)["args"][0], "hello");
  // The applet keeps serving the CLIPBOARD after the request, to any number of pastes.
  EXPECT_EQ(clipboard(), "HELLO");
  // A second read shows that the applet did not give the selection up after the first paste.
  EXPECT_EQ(clipboard(), "HELLO");
  // Another program takes the CLIPBOARD over; the applet's next replacement takes it back.
  const std::string other = folder + "/other.txt";
  std::ofstream(other) << "theirs";
  ASSERT_EQ(runProgram({"xclip", "-selection", "clipboard", "-i", other}).status, 0);
  EXPECT_EQ(clipboard(), "theirs");
  // The two bytes at the end are not valid UTF-8. Each is replaced by U+FFFD on its way to the
  // script, so the request is served and not refused.
  select("not UTF-8: \xff\xfe");
  // "HELLO" is the replacement kept from the first request, as this text is not what produced it.
  EXPECT_EQ(runQuillet({"service", id, "--selection"}).output, "HELLO\n");
  const auto badBytes = applet->waitForEvent(callOf("dotextservice"));
  ASSERT_TRUE(badBytes);
  EXPECT_EQ((*badBytes)["args"][0], "not UTF-8: \uFFFD\uFFFD");
  // The clipboard changes back from "theirs" although the replacement is the same text as before:
  // the applet has to claim it again on each request.
  EXPECT_EQ(clipboard(), "HELLO");
  fs::remove_all(folder);
}

TEST_F(ServicesOnTheDesktop, PasteTypesControlVIntoTheFocusedWindowWithoutTheHotKey_sModifiers) {
  EXPECT_EQ(runQuillet({"service", id, "--text", "hello", "--paste"}).status, 2);  // --paste needs --selection
  const Window window = XCreateSimpleWindow(user, DefaultRootWindow(user), 0, 0, 200, 100, 0, 0, 0);
  XSelectInput(user, window, KeyPressMask | ExposureMask);
  XMapWindow(user, window);
  XEvent event;
  // X refuses the input focus to a window that is not viewable, so the test waits for the first
  // Expose event before setting it.
  XWindowEvent(user, window, ExposureMask, &event);
  XSetInputFocus(user, window, RevertToParent, CurrentTime);
  // The desktop's hot key is still held when the command runs.
  XTestFakeKeyEvent(user, XKeysymToKeycode(user, XK_Super_L), True, CurrentTime);
  // The round trip makes sure that the server has handled the key press, so the loop below can
  // discard its event and only the applet's keys are counted later.
  XSync(user, False);
  while (XCheckWindowEvent(user, window, KeyPressMask, &event)) continue;
  select("hello");
  EXPECT_EQ(runQuillet({"service", id, "--selection", "--paste"}).status, 0);
  // After this round trip the events the server has already sent are in the queue, so the loop
  // below does not miss them.
  XSync(user, False);
  std::vector<std::pair<KeySym, unsigned>> typed;
  // Only key presses are collected, not releases. Mod4, the usual modifier of the Super key, stays
  // in the mask so that a Super key still held during the paste would show up.
  while (XCheckWindowEvent(user, window, KeyPressMask, &event))
    typed.emplace_back(XLookupKeysym(&event.xkey, 0), event.xkey.state & (ControlMask | ShiftMask | Mod4Mask));
  // The state of an X key event is the one just before the event. The press of Control therefore
  // has no modifier yet, and only the "v" carries ControlMask.
  const std::vector<std::pair<KeySym, unsigned>> expected{{XK_Control_L, 0}, {XK_v, ControlMask}};
  EXPECT_EQ(typed, expected);
  EXPECT_EQ(clipboard(), "HELLO");
  fs::remove_all(folder);
}

// Repeats the open and service requests over the control channel, with the replies and the
// "pasteboard" request taking the place of the commands' output and the X clipboard.
TEST(ServicesWithoutABus, TheControlChannelOpensAndRequestsServices) {
  AppletProcess applet("Services.app");
  // The clipboard is null, not an empty string, until a replacement has been put on it.
  EXPECT_EQ(applet.request({{"op", "pasteboard"}})["clipboard"], nullptr);
  OpenedFiles files;
  EXPECT_TRUE(applet.request({{"op", "open"}, {"files", files.all()}})["ok"]);
  const auto opened = applet.waitForEvent(callOf("doopenfile"));
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["args"][0], files.corrected());
  EXPECT_TRUE(applet.request({{"op", "open"}, {"url", "quillettest:x"}})["ok"]);
  EXPECT_TRUE(applet.waitForEvent(callOf("doopenurl")));
  EXPECT_EQ(applet.request({{"op", "service"}, {"text", "hello"}})["replacement"], "HELLO");
  EXPECT_EQ(applet.request({{"op", "pasteboard"}})["clipboard"], "HELLO");
  // A request without text, URL or files calls "doservice", and the kept replacement answers it.
  EXPECT_EQ(applet.request({{"op", "service"}})["replacement"], "HELLO");
  EXPECT_TRUE(applet.waitForEvent(callOf("doservice")));
  // "files" must be a list, and a request with neither files nor a URL is refused as well.
  EXPECT_FALSE(applet.request({{"op", "open"}, {"files", "notalist"}})["ok"]);
  EXPECT_FALSE(applet.request({{"op", "open"}})["ok"]);
  // Two opens and two service requests were counted; the two refused opens were not.
  EXPECT_EQ(applet.request({{"op", "state"}})["state"]["settings"]["runServiceCount"], 4);
}

}  // namespace
