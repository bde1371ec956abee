// `cmake --install` into a folder of the test's own: the programs, every module the build makes,
// the manual pages, the reference pages and the examples land under the prefix; the manual
// renders and names everything the runtime's tables hold; the installed quillet runs on the
// desktop with the modules it finds there.
#include "support/DesktopWithBusFixture.h"  // first: it includes GoogleTest before Xlib

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/DocPages.h"
#include "support/AppletProcess.h"
#include "support/ChildProcess.h"
#include "support/MainLoopWait.h"
#include "support/CodeTables.h"
#include "support/TestApplet.h"
#include "support/TestPanel.h"
#include "support/TestPaths.h"

namespace quillet::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names of the files in a folder.
std::set<std::string> fileNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A prefix with the build installed into it.
std::string installedPrefix(std::string* error) {
  const std::string prefix = makeTemporaryFolder();
  ChildProcess install({cmakeCommand(), "--install", buildFolder(), "--prefix", prefix}, {});
  const auto status = install.waitForExit(60);
  if (status != 0) *error = install.standardError();
  return prefix;
}

struct Rendered {
  std::optional<int> status;
  std::string text, warnings;
};

// The page as man shows it, as plain text at 80 columns.
Rendered rendered(const fs::path& page) {
  ChildProcess man({"/usr/bin/env", "man", "-l", page.string()}, {"MANWIDTH=80", "LC_ALL=C.UTF-8", "MANPAGER=cat"});
  const auto status = man.waitForExit(60);
  man.readFor(0);
  return {status, man.output(), man.standardError()};
}

std::string upperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

class InstalledTree : public ::testing::Test {
protected:
  void SetUp() override {
    std::string error;
    prefix = installedPrefix(&error);
    ASSERT_TRUE(error.empty()) << error;
  }
  void TearDown() override { fs::remove_all(prefix); }

  Rendered manual(const std::string& name) { return rendered(prefix / "share/man/man1" / name); }

  fs::path prefix;
};

TEST_F(InstalledTree, HoldsTheProgramsEveryModuleTheManualsTheReferenceAndTheExamples) {
  for (const char* program : {"bin/quillet", "bin/earshot"})
    EXPECT_EQ(::access((prefix / program).c_str(), X_OK), 0) << program;
  // Every module the build makes, where the installed runtime looks for it.
  EXPECT_EQ(fileNames(prefix / "lib/quillet"), fileNames(fs::path(buildFolder()) / "lib/quillet"));
  EXPECT_EQ(fileNames(prefix / "share/man/man1"), (std::set<std::string>{"earshot.1", "quillet.1"}));
  std::set<std::string> pages;
  for (const auto& page : docPages()) {
    const std::string file = std::string(page.topic) + ".md";
    pages.insert(file);
    EXPECT_EQ(fileText(prefix / "share/doc/quillet" / file), page.text) << file;
  }
  pages.insert("examples");
  EXPECT_EQ(fileNames(prefix / "share/doc/quillet"), pages);
  for (const auto& example : fs::directory_iterator(examplesFolder())) {
    const fs::path script = fs::path("Contents/Resources/Scripts/main.scpt");
    const fs::path installed = prefix / "share/doc/quillet/examples" / example.path().filename() / script;
    EXPECT_EQ(fileText(installed), fileText(example.path() / script)) << installed;
  }
}

TEST_F(InstalledTree, TheManualRendersAndNamesEveryCommandSettingsKeyHandlerProgramCommandAndTopic) {
  const Rendered page = manual("quillet.1");
  ASSERT_EQ(page.status, 0) << page.warnings;
  EXPECT_EQ(page.warnings, "") << "roff warnings";
  const struct {
    const char* table;
    Names (*names)();
  } tables[] = {{"command", commandNames}, {"settings key", settingsKeyNames}, {"handler", handlerNames}};
  for (const auto& table : tables)
    for (const auto& name : table.names())
      EXPECT_NE(page.text.find(name), std::string::npos) << "the manual does not name the " << table.table << " " << name;
  for (const auto& command : programCommands())
    EXPECT_NE(page.text.find("quillet " + command + " "), std::string::npos) << "quillet " << command;
  // Each page of the reference is a section of its own, but for the notes of the developers and
  // Earshot's, which is earshot(1).
  for (const auto& topic : docPages()) {
    if (topic.topic == "development" || topic.topic == "earshot") continue;
    EXPECT_NE(page.text.find("\n" + upperCase(docPageTitle(topic)) + "\n"), std::string::npos)
        << "no section " << topic.topic;
  }
}

TEST_F(InstalledTree, EarshotsManualRendersItsPage) {
  const Rendered page = manual("earshot.1");
  ASSERT_EQ(page.status, 0) << page.warnings;
  EXPECT_EQ(page.warnings, "");
  for (const char* text : {"earshot - show every broadcast", "earshot [--stdout]", "dontPrintSameNotification"})
    EXPECT_NE(page.text.find(text), std::string::npos) << text;
}

// The desktop backend, the image module and the status item: what the installed program finds of
// itself is what the build's finds.
class InstalledDesktop : public DesktopWithBusFixture {
protected:
  void SetUp() override {
    DesktopWithBusFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    prefix = installedPrefix(&error);
    ASSERT_TRUE(error.empty()) << error;
  }
  void TearDown() override {
    if (!prefix.empty()) fs::remove_all(prefix);
    DesktopWithBusFixture::TearDown();
  }

  fs::path prefix;
};

TEST_F(InstalledDesktop, TheInstalledQuilletShowsItsItemWithTheModulesUnderItsPrefix) {
  TestPanel panel(bus->address());
  ASSERT_TRUE(panel.connected());
  AppletProcess applet(AppletLaunch{.fixture = "Menus.app", .backend = "linux", .program = (prefix / "bin/quillet").string()});
  const std::string image = std::string(fixturesFolder()) + "/menubar/red-32x24.png";
  applet.request({{"op", "call"},
                  {"handler", "doReturn"},
                  {"args", json::array({{{"menubaritemtitle", "Installed"}, {"menubaritemimage", image}}})}});
  iterateMainLoopUntil([&] { return !panel.registrations().empty(); });
  EXPECT_FALSE(panel.registrations().empty()) << applet.standardError();
  const json item = applet.request({{"op", "state"}})["state"]["statusItem"];
  EXPECT_EQ(item["title"], "Installed");
  EXPECT_EQ(item["image"]["width"], 32) << item.dump() << applet.standardError();
  EXPECT_EQ(applet.standardError().find("is missing or damaged"), std::string::npos) << applet.standardError();
}

}  // namespace
}  // namespace quillet::testing
