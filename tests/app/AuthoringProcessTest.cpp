// A new author's path through the quillet program: a new bundle, its check, a run, install and
// uninstall, a bundle without a script, a script fixed while the applet waits, and the control
// channel's answers to a driver that guesses.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/DocPages.h"
#include "support/AppletProcess.h"
#include "support/ChildProcess.h"
#include "support/CodeTables.h"
#include "support/TestApplet.h"
#include "support/TestPaths.h"

using nlohmann::json;
using quillet::testing::AppletLaunch;
using quillet::testing::AppletProcess;
using quillet::testing::ChildProcess;
using quillet::testing::makeTemporaryFolder;
using quillet::testing::quilletBinary;
namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status;
  std::string output, error;
};

// quillet with args, run in folder, with XDG folders of the test's own under it.
Outcome runQuillet(const std::string& folder, std::vector<std::string> args) {
  std::string command = "cd '" + folder + "' && exec '" + quilletBinary() + "'";
  for (const auto& a : args) command += " '" + a + "'";
  ChildProcess child({"/bin/sh", "-c", command},
                     {"XDG_CONFIG_HOME=" + folder + "/config", "XDG_DATA_HOME=" + folder + "/data"});
  auto status = child.waitForExit(30);
  child.readFor(0);
  return {status.value_or(-1), child.output(), child.standardError()};
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

struct AuthoringProcessTest : ::testing::Test {
  std::string folder = makeTemporaryFolder();
  ~AuthoringProcessTest() override { fs::remove_all(folder); }
};

}  // namespace

TEST_F(AuthoringProcessTest, NewWritesABundleThatChecksAndRunsWithAMenuAndItsHandler) {
  Outcome made = runQuillet(folder, {"new", "Pocket Timer", "--id", "org.example.pocket"});
  ASSERT_EQ(made.status, 0) << made.error;
  const fs::path bundle = fs::path(folder) / "Pocket Timer.app";
  EXPECT_NE(readFile(bundle / "Contents/Info.plist").find("<string>org.example.pocket</string>"), std::string::npos);
  EXPECT_EQ(runQuillet(folder, {"new", "Pocket Timer"}).status, 1) << "an existing bundle is never overwritten";
  EXPECT_EQ(runQuillet(folder, {"new", "../Out"}).status, 2);

  Outcome checked = runQuillet(folder, {"check", bundle.string()});
  EXPECT_EQ(checked.status, 0) << checked.error;
  EXPECT_NE(checked.output.find("doSelectMenuItem"), std::string::npos) << checked.output;
  EXPECT_NE(checked.output.find("0 flagged"), std::string::npos) << checked.output;

  AppletProcess p(AppletLaunch{.fixture = bundle.string()});
  ASSERT_TRUE(p.waitForReturn("dorun"));
  json item = p.request({{"op", "state"}})["state"]["statusItem"];
  EXPECT_EQ(item["title"], "Pocket Timer");
  EXPECT_EQ(item["menu"]["items"][0]["title"], "Say hello");
  EXPECT_TRUE(p.request({{"op", "choose"}, {"path", {"Say hello"}}})["ok"]);
  ASSERT_TRUE(p.waitForReturn("doselectmenuitem"));
  EXPECT_EQ(p.request({{"op", "state"}})["state"]["statusItem"]["title"], "Pocket Timer ×1");
}

TEST_F(AuthoringProcessTest, CheckFlagsHandlersNoEventCallsAndFailsOnALoadError) {
  ASSERT_EQ(runQuillet(folder, {"new", "Checked"}).status, 0);
  const fs::path script = fs::path(folder) / "Checked.app/Contents/Resources/Scripts/main.scpt";
  writeFile(script, "function doRun() end\nfunction doSelectMenuItm() end\nfunction doTick() end\n"
                    "function helper() end\n");
  Outcome checked = runQuillet(folder, {"check", "Checked.app"});
  EXPECT_EQ(checked.status, 1) << "handlers flagged";
  EXPECT_NE(checked.output.find("doSelectMenuItm: no event calls it; did you mean doSelectMenuItem?"),
            std::string::npos)
      << checked.output;
  EXPECT_NE(checked.output.find("doTick: no event calls it"), std::string::npos);
  EXPECT_EQ(checked.output.find("helper"), std::string::npos) << "only do… functions are handlers";
  EXPECT_NE(checked.output.find("3 handlers, 2 flagged"), std::string::npos) << checked.output;

  writeFile(script, "function doRun(\n");
  Outcome broken = runQuillet(folder, {"check", "Checked.app"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.output.find("main.scpt:"), std::string::npos) << broken.output;
}

TEST_F(AuthoringProcessTest, CheckReadsTheScriptsHandlersRecordsAndCallsAndFailsOnWhatItFlags) {
  ASSERT_EQ(runQuillet(folder, {"new", "Checked"}).status, 0);
  const fs::path script = fs::path(folder) / "Checked.app/Contents/Resources/Scripts/main.scpt";
  const struct {
    const char* what;
    const char* source;
    int status;
    std::vector<std::string> said, unsaid;
  } cases[] = {
      {"the handlers of web-view windows, banners and accessibility notifications",
       "function doWindowWillClose(w) end\nfunction doWindowDidMove(w) end\nfunction doWindowDidResize(w) end\n"
       "function doDidFinishLoadForFrame(w) end\nfunction doJavaScriptResultSum(w, r) end\n"
       "function doWebViewNavigationAction(u) end\nfunction doFileURL(u) end\nfunction doURLopen(q) end\n"
       "function doRawURL(u) end\nfunction doHandlerFromJavaScriptSave(v) end\nfunction doNotificationClicked(r) end\n"
       "function doAXTitleChanged(a) end\nfunction doOpenURL(u) end\n",
       0,
       {"doURLopen: a page opens", "doWindowWillClose: the user closes", "doAXTitleChanged: an accessibility",
        "(Info.plist declares no URL scheme: service requests only)", "13 handlers, 0 flagged; 0 mistakes"},
       {"did you mean", "no event calls it"}},
      {"broadcasts doRun subscribes to",
       "function doRun() return {nsdistributednotificationlist = {'org.example.Ping', 'org.example.Pong'},\n"
       "  nsworkspacenotificationlist = {'NSWorkspaceDidWakeNotification', 'NSWorkspaceWillSleepNotification',\n"
       "    'NSWorkspaceDidActivateApplicationNotification'}, scnotificationlist = {'State:/Network/Global/IPv4',\n"
       "    'Setup:/System'}} end\n"
       "function doorg_example_Ping() end\nfunction doorg_example_Pong() end\n"
       "function doNSWorkspaceDidWakeNotification() end\nfunction doNSWorkspaceWillSleepNotification() end\n"
       "function doNSWorkspaceDidActivateApplicationNotification() end\n"
       "function doState__Network_Global_IPv4() end\nfunction doSetup__System() end\n",
       0,
       {"doorg_example_Ping: called for a broadcast", "doSetup__System: called for a broadcast", "8 handlers, 0 flagged"},
       {"no event calls it"}},
      {"misspelt settings keys, beside a known one or in what a handler returns",
       "function doRun() return {menubaritemtitel = 'x'} end\n"
       "function doIdle() local r = {idelsec = 5, menuitemlist = {'a'}} return r end\n",
       1,
       {"main.scpt:1: unknown settings key \"menubaritemtitel\" (did you mean \"menubaritemtitle\"?)",
        "main.scpt:2: unknown settings key \"idelsec\" (did you mean \"idlesec\"?)", "0 flagged; 2 mistakes"},
       {}},
      {"values of the wrong kind where the literal shows it",
       "function doRun() return {idlesec = 'soon', menuitemlist = 'One', hotkeylist = {name = 'A', keychar = 'a'},\n"
       "  menubaritemtitle = title, quit = false} end\n",
       1,
       {"main.scpt:1: settings key \"idlesec\" expects a number: the text \"soon\" reads as 0",
        "settings key \"menuitemlist\" expects a list of texts", "settings key \"hotkeylist\" expects a list of records",
        "3 mistakes"},
       {"menubaritemtitle\" expects", "quit\" expects"}},
      {"a command given several parameters instead of one list, and a name that is no command",
       "function doRun()\n  quillet.DictsetValue('prefs', 'x', 1)\n  quillet.DictsetValue{'prefs', 'x', 1}\n"
       "  quillet.send('Dict', 'GetV', {'prefs', 'x'})\n  quillet.DictGetValu{'prefs', 'x'}\nend\n",
       1,
       {"main.scpt:2: quillet.DictsetValue takes one parameter, here 3 were given",
        "main.scpt:5: quillet.DictGetValu is no command (did you mean quillet.DictgetValue?)", "2 mistakes"},
       {"main.scpt:3", "main.scpt:4"}},
      {"what strings and comments hold is not read",
       "-- return {menubaritemtitel = 'x'}\nlocal help = \"quillet.DictsetValue('a', 'b', 1)\"\n"
       "function doRun() return {menubaritemtitle = [[{idelsec = 1}]]} end\n",
       0, {"1 handler, 0 flagged; 0 mistakes"}, {"mistake in", "unknown"}},
      {"a handler no event calls", "function doSelectMenuIten(t, n) end\n", 1,
       {"doSelectMenuIten: no event calls it; did you mean doSelectMenuItem?", "1 handler, 1 flagged"}, {}},
  };
  for (const auto& c : cases) {
    writeFile(script, c.source);
    const Outcome checked = runQuillet(folder, {"check", "Checked.app"});
    EXPECT_EQ(checked.status, c.status) << c.what << "\n" << checked.output << checked.error;
    for (const auto& text : c.said)
      EXPECT_NE(checked.output.find(text), std::string::npos) << c.what << ": " << text << "\n" << checked.output;
    for (const auto& text : c.unsaid)
      EXPECT_EQ(checked.output.find(text), std::string::npos) << c.what << ": " << text << "\n" << checked.output;
  }
}

TEST_F(AuthoringProcessTest, ABundleWithoutReadableScriptIsRefusedWithOneLineNamingThePath) {
  ASSERT_EQ(runQuillet(folder, {"new", "Empty"}).status, 0);
  const fs::path scripts = fs::path(folder) / "Empty.app/Contents/Resources/Scripts";
  fs::rename(scripts / "main.scpt", scripts / "main.lua");
  for (const char* command : {"run", "check", "install"}) {
    Outcome refused = runQuillet(folder, {command, "Empty.app"});
    EXPECT_EQ(refused.status, 2) << command;
    EXPECT_EQ(refused.error, "quillet: the applet has no readable script at " + (scripts / "main.scpt").string() + "\n")
        << command;
  }
}

TEST_F(AuthoringProcessTest, InstallWritesBothEntriesAtThisQuilletAndUninstallRemovesThem) {
  ASSERT_EQ(runQuillet(folder, {"new", "Linker", "--id", "org.example.linker"}).status, 0);
  const fs::path bundle = fs::path(folder) / "Linker.app";
  // A URL scheme in Info.plist.
  std::string plist = readFile(bundle / "Contents/Info.plist");
  plist.replace(plist.find("</dict>\n</plist>"), 0,
                "\t<key>CFBundleURLTypes</key>\n\t<array><dict><key>CFBundleURLSchemes</key>"
                "<array><string>linker</string></array></dict></array>\n");
  writeFile(bundle / "Contents/Info.plist", plist);

  Outcome installed = runQuillet(folder, {"install", "Linker.app"});
  ASSERT_EQ(installed.status, 0) << installed.error;
  const std::string autostart = readFile(fs::path(folder) / "config/autostart/org.example.linker.desktop");
  const std::string entry = readFile(fs::path(folder) / "data/applications/org.example.linker.desktop");
  const std::string exec = "Exec=\"" + std::string(quilletBinary()) + "\" run \"" + bundle.string() + "\"";
  EXPECT_NE(autostart.find(exec), std::string::npos) << autostart;
  EXPECT_NE(entry.find(exec), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/linker;"), std::string::npos) << entry;
  EXPECT_NE(entry.find(exec + " %U\n"), std::string::npos) << entry;  // the opened URLs

  EXPECT_EQ(runQuillet(folder, {"uninstall", "Linker.app"}).status, 0);
  EXPECT_FALSE(fs::exists(fs::path(folder) / "config/autostart/org.example.linker.desktop"));
  EXPECT_FALSE(fs::exists(fs::path(folder) / "data/applications/org.example.linker.desktop"));
}

TEST_F(AuthoringProcessTest, AScriptFixedWhileTheAppletWaitsStartsIt) {
  const std::string broken = "function doRun() return {menubaritemtitle = 'Up'}\n";  // no "end"
  AppletProcess p("Lifecycle.app", &broken);
  ASSERT_TRUE(p.waitForEvent([](const json& e) {
    return e["event"] == "log" && e["line"].get<std::string>().find("could not be loaded") != std::string::npos;
  }));
  EXPECT_TRUE(p.request({{"op", "state"}})["state"]["statusItem"].is_null());
  writeFile(p.mainScriptPath(), "function doRun() return {menubaritemtitle = 'Up'} end\n");
  // The start's own calls returned nothing; the one after the fix returns the title.
  ASSERT_TRUE(p.waitForEvent(
      [](const json& e) { return e["event"] == "return" && e["handler"] == "dorun" && e.contains("result"); }));
  EXPECT_EQ(p.request({{"op", "state"}})["state"]["statusItem"]["title"], "Up");
}

TEST_F(AuthoringProcessTest, ControlChannelTakesTheCommandIdAsEventAndListsTheOps) {
  AppletProcess p("Lifecycle.app");
  // "event" names the command; the request's own "id" comes back untouched.
  p.request({{"op", "send"}, {"class", "Dict"}, {"event", "SetV"}, {"param", {"prefs", "x", 7}}});
  json answer = p.request({{"op", "send"}, {"id", 41}, {"class", "Dict"}, {"event", "GetV"}, {"param", {"prefs", "x"}}});
  EXPECT_EQ(answer["id"], 41);
  EXPECT_EQ(answer["reply"], 7);
  json unknown = p.request({{"op", "select"}});
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_NE(unknown["error"].get<std::string>().find("the ops are state, call, result, send, quit"), std::string::npos)
      << unknown.dump();
  // Mistakes are event lines on the channel, with no flag.
  p.request({{"op", "result"}, {"record", {{"idlesek", 5}}}});
  auto said = p.waitForEvent([](const json& e) { return e["event"] == "diagnostic"; });
  ASSERT_TRUE(said);
  EXPECT_EQ((*said)["kind"], "unknown-key");
  EXPECT_NE((*said)["message"].get<std::string>().find("did you mean \"idlesec\""), std::string::npos);
}

TEST_F(AuthoringProcessTest, DiagnoseLogsMistakesAndWithoutItTheRuntimeIsQuiet) {
  ASSERT_EQ(runQuillet(folder, {"new", "Noisy"}).status, 0);
  writeFile(fs::path(folder) / "Noisy.app/Contents/Resources/Scripts/main.scpt",
            "function doRun() return {menubaritemtitel = 'x', quit = 1} end\n");
  Outcome told = runQuillet(folder, {"run", "--backend", "headless", "--diagnose", "Noisy.app"});
  EXPECT_EQ(told.status, 0);
  EXPECT_NE(told.error.find("Diagnostic (unknown-key): unknown settings key \"menubaritemtitel\" (did you mean "
                            "\"menubaritemtitle\"?)"),
            std::string::npos)
      << told.error;
  Outcome quiet = runQuillet(folder, {"run", "--backend", "headless", "Noisy.app"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.error.find("menubaritemtitel"), std::string::npos) << quiet.error;
}

TEST_F(AuthoringProcessTest, HelpListsEveryTopicWithItsTitlePrintsEachPageAndRefusesAnUnknownOne) {
  Outcome topics = runQuillet(folder, {"help"});
  EXPECT_EQ(topics.status, 0);
  for (const auto& page : quillet::docPages()) {
    EXPECT_NE(topics.output.find(fmt::format("  {:<12} {}\n", page.topic, quillet::docPageTitle(page))), std::string::npos)
        << page.topic << " is not listed:\n" << topics.output;
    Outcome shown = runQuillet(folder, {"help", std::string(page.topic)});
    EXPECT_EQ(shown.status, 0) << page.topic;
    EXPECT_EQ(shown.output, page.text) << page.topic;
  }
  EXPECT_EQ(runQuillet(folder, {"help", "nope"}).status, 2);
}

TEST_F(AuthoringProcessTest, TheUsageShowsEveryProgramCommandWithItsOptions) {
  Outcome usage = runQuillet(folder, {"--help"});
  EXPECT_EQ(usage.status, 0);
  for (const auto& command : quillet::testing::programCommands())
    EXPECT_NE(usage.output.find("quillet " + command + " "), std::string::npos) << command << " is not in:\n" << usage.output;
  for (const char* option : {"--backend", "--control", "--diagnose", "--time-limit", "--id", "--object", "--info", "--text",
                             "--files", "--url", "--selection [--paste]"})
    EXPECT_NE(usage.output.find(option), std::string::npos) << option;
}
