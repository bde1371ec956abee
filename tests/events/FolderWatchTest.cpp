/*
 * Changes real files in a temporary folder and checks which "dofsevent" calls an in-process applet
 * makes for them. A test hands a "fseventfolderlist" to the applet's settings, touches files and
 * spins the main loop, because batches arrive only while it runs. The recorded calls pile up in
 * the fixture, so a test that checks a second round clears them first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/SettingsInterpreter.h"
#include "events/FolderWatch.h"
#include "support/HandlerCalls.h"
#include "support/TestApplet.h"

using namespace quillet;
using quillet::testing::HandlerCalls;
using quillet::testing::spinMainLoopFor;
using quillet::testing::spinMainLoopUntil;
using quillet::testing::TestApplet;
namespace fs = std::filesystem;

namespace {

// The handler returns nothing until the flag is set, which leaves the watch as it is. Once set,
// its reply carries an empty folder list, which ends the watch from inside the call it made.
const std::string kWatchScript = R"(
function dofsevent(paths)
  if stopWatching then return {fseventfolderlist = {}} end
end
function doStopWatchingOnNextEvent() stopWatching = true end
)";

// The temporary stream is closed at the end of the statement, so the file is complete on disk when
// this returns.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

// Changes are gathered over a shorter time than an applet's second; what is gathered together
// and when does not depend on its length.
constexpr double kLatency = 0.05;
// Longer than a batch takes to arrive, so that a second batch would be seen.
constexpr double kSettle = kLatency + 0.25;

// The applet is declared before the recorder, which needs it. The latency is set in the
// constructor, before a test can start a watch.
struct FolderWatchTest : ::testing::Test {
  TestApplet t{"Fixture.app", &kWatchScript};
  HandlerCalls recorded{t.app()};
  std::string root = quillet::testing::makeTemporaryFolder();
  FolderWatchTest() { t.app().component<FolderWatch>().latency = kLatency; }
  ~FolderWatchTest() override { fs::remove_all(root); }

  std::string folder(const std::string& name) {
    fs::create_directories(root + "/" + name);
    return root + "/" + name;
  }
  void watch(ScriptList folders) {
    t.app().settings().applySettingsValue(ScriptValue(ScriptRecord{{"fseventfolderlist", ScriptValue(std::move(folders))}}));
  }
  // The path lists of the "dofsevent" calls so far.
  std::vector<ScriptValue> batches() const {
    std::vector<ScriptValue> found;
    for (const auto& call : recorded.of("dofsevent")) found.push_back(call.args.at(0));
    return found;
  }
  // Waits for a batch, then long enough to see any second one.
  std::vector<ScriptValue> settledBatches() {
    spinMainLoopUntil([&] { return !batches().empty(); }, 10);
    spinMainLoopFor(kSettle);
    return batches();
  }
};

// Reported folders end in a slash, so an item "/tmp/r/second" is expected as "/tmp/r/second/".
ScriptValue paths(std::initializer_list<std::string> items) {
  ScriptList list;
  for (const auto& item : items) list.emplace_back(item + "/");
  return ScriptValue(std::move(list));
}

}  // namespace

TEST_F(FolderWatchTest, AFileInTheSecondFolderGivesOneCallWithThatFolder) {
  const std::string first = folder("first"), second = folder("second");
  touch(second + "/before");  // before the start: never reported
  watch({ScriptValue(first), ScriptValue(second)});
  touch(second + "/new");
  EXPECT_EQ(settledBatches(), std::vector<ScriptValue>{paths({second})});
}

TEST_F(FolderWatchTest, ABurstOfChangesIsOneCallInTheOrderFirstSeen) {
  const std::string sub = folder("tree/sub"), other = folder("other");
  watch({ScriptValue(root + "/tree"), ScriptValue(other)});
  touch(sub + "/a");
  touch(other + "/b");
  fs::create_directory(root + "/tree/new");
  touch(root + "/tree/new/c");
  touch(sub + "/d");
  // Folders are reported, not files: "a" gives sub, "b" gives other, making "new" gives tree, and
  // "c" gives tree/new. The later "d" adds nothing, since sub is already in the list.
  EXPECT_EQ(settledBatches(), std::vector<ScriptValue>{paths({sub, other, root + "/tree", root + "/tree/new"})});
}

TEST_F(FolderWatchTest, FoldersCreatedLaterAreWatchedAndRemovedOnesDropped) {
  const std::string tree = folder("tree");
  watch({ScriptValue(tree)});
  EXPECT_EQ(t.app().component<FolderWatch>().watchedDirectoryCount(), 1u);
  fs::create_directories(tree + "/a/b");
  ASSERT_FALSE(settledBatches().empty());
  // The tree itself, "a" and "b". Both levels were made in one go, so "b" may exist before "a" is
  // watched and must still be found.
  EXPECT_EQ(t.app().component<FolderWatch>().watchedDirectoryCount(), 3u);

  // Without this the wait would end at once on the batch already recorded.
  recorded.calls.clear();
  touch(tree + "/a/b/file");
  EXPECT_EQ(settledBatches(), std::vector<ScriptValue>{paths({tree + "/a/b"})});

  recorded.calls.clear();
  fs::remove_all(tree + "/a");
  EXPECT_FALSE(settledBatches().empty());
  EXPECT_EQ(t.app().component<FolderWatch>().watchedDirectoryCount(), 1u);

  recorded.calls.clear();
  fs::create_directories(root + "/outside");
  // The new place is still below the fixture's root, so the destructor removes it too.
  fs::rename(tree, root + "/outside/tree");  // the root itself moved away: no crash
  spinMainLoopFor(kSettle);
}

TEST_F(FolderWatchTest, AnEmptyListStopsAndANewListReplaces) {
  const std::string first = folder("first"), second = folder("second");
  watch({ScriptValue(first)});
  watch({ScriptValue(second)});
  touch(first + "/x");
  touch(second + "/y");
  EXPECT_EQ(settledBatches(), std::vector<ScriptValue>{paths({second})});

  recorded.calls.clear();
  watch({});
  EXPECT_FALSE(t.app().component<FolderWatch>().isWatching());
  touch(second + "/z");
  // No batch is expected, so a fixed time is spun instead of waiting for one.
  spinMainLoopFor(kSettle);
  EXPECT_TRUE(batches().empty());
}

TEST_F(FolderWatchTest, AHandlerMayStopTheWatchThatCalledIt) {
  const std::string first = folder("first");
  watch({ScriptValue(first)});
  // This only sets the script's flag. The watch goes on until the next batch is handled, and that
  // batch is still delivered, hence exactly one below.
  t.app().callScriptHandler("doStopWatchingOnNextEvent", {});
  touch(first + "/x");
  ASSERT_EQ(settledBatches().size(), 1u);
  EXPECT_FALSE(t.app().component<FolderWatch>().isWatching());
}
