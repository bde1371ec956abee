// A new author's path through the quillet program: a new bundle, its check, a run, install and
// uninstall, a bundle without a script, a script fixed while the applet waits, and the control
// channel's answers to a driver that guesses.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/AppletProcess.h"
#include "support/ChildProcess.h"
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
  // The exit status, or -1 if the program gave none within the time runQuillet() waits.
  int status;
  std::string output, error;
};

// quillet with args, run in folder, with XDG folders of the test's own under it.
Outcome runQuillet(const std::string& folder, std::vector<std::string> args) {
  // The shell is there for the change of folder, and exec puts quillet in its place, so the status
  // is quillet's own. Single quotes keep a name like "Pocket Timer" in one piece, so an argument
  // must not hold a single quote itself.
  std::string command = "cd '" + folder + "' && exec '" + quilletBinary() + "'";
  for (const auto& a : args) command += " '" + a + "'";
  ChildProcess child({"/bin/sh", "-c", command},
                     {"XDG_CONFIG_HOME=" + folder + "/config", "XDG_DATA_HOME=" + folder + "/data"});
  auto status = child.waitForExit(30);
  // Read once more after the exit, so that what the program wrote last is in the outcome.
  child.readFor(0);
  return {status.value_or(-1), child.output(), child.standardError()};
}

// A file that cannot be opened gives an empty text, so a check for some content then fails in the
// ordinary way.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream closes at the end of the statement, so the new text is in the file before
// the next program is started. Earlier content is replaced.
void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

struct AuthoringProcessTest : ::testing::Test {
  std::string folder = makeTemporaryFolder();
  // An AppletProcess is a local of the test body and is gone before this runs, so its bundle is
  // not deleted under it.
  ~AuthoringProcessTest() override { fs::remove_all(folder); }
};

}  // namespace

TEST_F(AuthoringProcessTest, NewWritesABundleThatChecksAndRunsWithAMenuAndItsHandler) {
  Outcome made = runQuillet(folder, {"new", "Pocket Timer", "--id", "org.example.pocket"});
  // Everything below needs the bundle, so there is no use in going on without it.
  ASSERT_EQ(made.status, 0) << made.error;
  const fs::path bundle = fs::path(folder) / "Pocket Timer.app";
  EXPECT_NE(readFile(bundle / "Contents/Info.plist").find("<string>org.example.pocket</string>"), std::string::npos);
  EXPECT_EQ(runQuillet(folder, {"new", "Pocket Timer"}).status, 1) << "an existing bundle is never overwritten";
  // A name that leads out of the folder is refused with 2, while a bundle that already exists
  // gives 1.
  EXPECT_EQ(runQuillet(folder, {"new", "../Out"}).status, 2);

  Outcome checked = runQuillet(folder, {"check", bundle.string()});
  EXPECT_EQ(checked.status, 0) << checked.error;
  EXPECT_NE(checked.output.find("doSelectMenuItem"), std::string::npos) << checked.output;
  EXPECT_NE(checked.output.find("0 flagged"), std::string::npos) << checked.output;

  // The new bundle is started by its full path, unlike the fixtures that other tests start by
  // name.
  AppletProcess p(AppletLaunch{.fixture = bundle.string()});
  // Handlers appear in events in lower case. The state is read only after the return, because
  // doRun's result is what sets the title and the menu.
  ASSERT_TRUE(p.waitForReturn("dorun"));
  json item = p.request({{"op", "state"}})["state"]["statusItem"];
  EXPECT_EQ(item["title"], "Pocket Timer");
  EXPECT_EQ(item["menu"]["items"][0]["title"], "Say hello");
  EXPECT_TRUE(p.request({{"op", "choose"}, {"path", {"Say hello"}}})["ok"]);
  // The count in the title comes from the handler, so the state may not be asked for before it has
  // returned.
  ASSERT_TRUE(p.waitForReturn("doselectmenuitem"));
  EXPECT_EQ(p.request({{"op", "state"}})["state"]["statusItem"]["title"], "Pocket Timer ×1");
}

TEST_F(AuthoringProcessTest, CheckFlagsHandlersNoEventCallsAndFailsOnALoadError) {
  ASSERT_EQ(runQuillet(folder, {"new", "Checked"}).status, 0);
  const fs::path script = fs::path(folder) / "Checked.app/Contents/Resources/Scripts/main.scpt";
  // One name that an event calls, one a letter short of such a name, one with nothing close to it,
  // and one that does not start with "do".
  writeFile(script, "function doRun() end\nfunction doSelectMenuItm() end\nfunction doTick() end\n"
                    "function helper() end\n");
  Outcome checked = runQuillet(folder, {"check", "Checked.app"});
  // Flagged names are only reported; they do not make the check fail.
  EXPECT_EQ(checked.status, 0);
  EXPECT_NE(checked.output.find("doSelectMenuItm: no event calls it; did you mean doSelectMenuItem?"),
            std::string::npos)
      << checked.output;
  EXPECT_NE(checked.output.find("doTick: no event calls it"), std::string::npos);
  EXPECT_EQ(checked.output.find("helper"), std::string::npos) << "only do… functions are handlers";
  // doRun, doSelectMenuItm and doTick count as handlers and helper does not; the last two of the
  // three are flagged.
  EXPECT_NE(checked.output.find("3 handlers, 2 flagged"), std::string::npos) << checked.output;

  // A script that cannot be loaded does fail the check, with 1, and the report is in the ordinary
  // output.
  writeFile(script, "function doRun(\n");
  Outcome broken = runQuillet(folder, {"check", "Checked.app"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.output.find("main.scpt:"), std::string::npos) << broken.output;
}

TEST_F(AuthoringProcessTest, ABundleWithoutReadableScriptIsRefusedWithOneLineNamingThePath) {
  ASSERT_EQ(runQuillet(folder, {"new", "Empty"}).status, 0);
  const fs::path scripts = fs::path(folder) / "Empty.app/Contents/Resources/Scripts";
  // The folder still holds a script, but under another name, so this also shows that no other file
  // is picked up in its place.
  fs::rename(scripts / "main.scpt", scripts / "main.lua");
  for (const char* command : {"run", "check", "install"}) {
    Outcome refused = runQuillet(folder, {command, "Empty.app"});
    EXPECT_EQ(refused.status, 2) << command;
    // Compares the whole error output, so a second line would fail it too. The path is given in
    // full although the command named the bundle relative to its folder.
    EXPECT_EQ(refused.error, "quillet: the applet has no readable script at " + (scripts / "main.scpt").string() + "\n")
        << command;
  }
}

TEST_F(AuthoringProcessTest, InstallWritesBothEntriesAtThisQuilletAndUninstallRemovesThem) {
  ASSERT_EQ(runQuillet(folder, {"new", "Linker", "--id", "org.example.linker"}).status, 0);
  const fs::path bundle = fs::path(folder) / "Linker.app";
  // A URL scheme in Info.plist.
  std::string plist = readFile(bundle / "Contents/Info.plist");
  // Replacing no characters inserts the text just before the outer dictionary closes. If the
  // marker were absent, the position would be out of range and replace would throw, so the test
  // cannot go on with an unchanged file.
  plist.replace(plist.find("</dict>\n</plist>"), 0,
                "\t<key>CFBundleURLTypes</key>\n\t<array><dict><key>CFBundleURLSchemes</key>"
                "<array><string>linker</string></array></dict></array>\n");
  writeFile(bundle / "Contents/Info.plist", plist);

  Outcome installed = runQuillet(folder, {"install", "Linker.app"});
  ASSERT_EQ(installed.status, 0) << installed.error;
  // Both folders come from the XDG variables that runQuillet() sets, so the entries of the user
  // running the tests are not touched.
  const std::string autostart = readFile(fs::path(folder) / "config/autostart/org.example.linker.desktop");
  const std::string entry = readFile(fs::path(folder) / "data/applications/org.example.linker.desktop");
  // The bundle's path is full and quoted, although install was given a relative one: a desktop
  // session starts the entry from a folder of its own.
  const std::string exec = "Exec=\"" + std::string(quilletBinary()) + "\" run \"" + bundle.string() + "\"";
  EXPECT_NE(autostart.find(exec), std::string::npos) << autostart;
  EXPECT_NE(entry.find(exec), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/linker;"), std::string::npos) << entry;
  EXPECT_NE(entry.find(exec + " %U\n"), std::string::npos) << entry;  // the opened URLs

  // Takes the bundle and not the identifier, and has to arrive at the same two file names as
  // install did.
  EXPECT_EQ(runQuillet(folder, {"uninstall", "Linker.app"}).status, 0);
  EXPECT_FALSE(fs::exists(fs::path(folder) / "config/autostart/org.example.linker.desktop"));
  EXPECT_FALSE(fs::exists(fs::path(folder) / "data/applications/org.example.linker.desktop"));
}

TEST_F(AuthoringProcessTest, AScriptFixedWhileTheAppletWaitsStartsIt) {
  const std::string broken = "function doRun() return {menubaritemtitle = 'Up'}\n";  // no "end"
  AppletProcess p("Lifecycle.app", &broken);
  // The fix may only be written once the broken script has been tried, or the applet might start
  // with the good one and prove nothing.
  ASSERT_TRUE(p.waitForEvent([](const json& e) {
    return e["event"] == "log" && e["line"].get<std::string>().find("could not be loaded") != std::string::npos;
  }));
  // The control channel answers even though no script is loaded, and there is no status item yet.
  EXPECT_TRUE(p.request({{"op", "state"}})["state"]["statusItem"].is_null());
  // Writing the file is the only step taken; no request tells the applet to load it again.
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
  // The id of the request and the id of the command must not be mixed up: 41 comes back as it was
  // sent, while "GetV" picks the command that reads the 7 stored above.
  json answer = p.request({{"op", "send"}, {"id", 41}, {"class", "Dict"}, {"event", "GetV"}, {"param", {"prefs", "x"}}});
  EXPECT_EQ(answer["id"], 41);
  EXPECT_EQ(answer["reply"], 7);
  // An unknown op is answered and not dropped, and the answer lists the ones that exist.
  json unknown = p.request({{"op", "select"}});
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_NE(unknown["error"].get<std::string>().find("the ops are state, call, result, send, quit"), std::string::npos)
      << unknown.dump();
  // Mistakes are event lines on the channel, with no flag.
  p.request({{"op", "result"}, {"record", {{"idlesek", 5}}}});
  auto said = p.waitForEvent([](const json& e) { return e["event"] == "diagnostic"; });
  // The lines below dereference the event, so the test must stop here if none came.
  ASSERT_TRUE(said);
  EXPECT_EQ((*said)["kind"], "unknown-key");
  EXPECT_NE((*said)["message"].get<std::string>().find("did you mean \"idlesec\""), std::string::npos);
}

TEST_F(AuthoringProcessTest, DiagnoseLogsMistakesAndWithoutItTheRuntimeIsQuiet) {
  ASSERT_EQ(runQuillet(folder, {"new", "Noisy"}).status, 0);
  // The misspelt key is the mistake to report. The quit key ends the applet by itself, so that
  // runQuillet() gets an exit status and does not wait out its time.
  writeFile(fs::path(folder) / "Noisy.app/Contents/Resources/Scripts/main.scpt",
            "function doRun() return {menubaritemtitel = 'x', quit = 1} end\n");
  Outcome told = runQuillet(folder, {"run", "--backend", "headless", "--diagnose", "Noisy.app"});
  // A reported mistake does not change the exit status.
  EXPECT_EQ(told.status, 0);
  EXPECT_NE(told.error.find("Diagnostic (unknown-key): unknown settings key \"menubaritemtitel\" (did you mean "
                            "\"menubaritemtitle\"?)"),
            std::string::npos)
      << told.error;
  Outcome quiet = runQuillet(folder, {"run", "--backend", "headless", "Noisy.app"});
  EXPECT_EQ(quiet.status, 0);
  // Looks only for the misspelt key, so other messages on the error stream do not matter.
  EXPECT_EQ(quiet.error.find("menubaritemtitel"), std::string::npos) << quiet.error;
}

TEST_F(AuthoringProcessTest, HelpPrintsEachTopicAndRefusesAnUnknownOne) {
  Outcome topics = runQuillet(folder, {"help"});
  EXPECT_EQ(topics.status, 0);
  EXPECT_NE(topics.output.find("cli commands control handlers hosts keys menus settings"), std::string::npos) << topics.output;
  Outcome keys = runQuillet(folder, {"help", "keys"});
  // rfind with position 0 can match only at the very start, so this checks that the topic opens
  // with its heading.
  EXPECT_EQ(keys.output.rfind("# Hot keys\n", 0), 0u) << keys.output.substr(0, 80);
  EXPECT_EQ(runQuillet(folder, {"help", "nope"}).status, 2);
}
