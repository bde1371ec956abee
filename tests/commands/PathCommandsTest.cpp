/*
 * Exercises the textPath command by sending it lists of items through the registry and comparing
 * each reply with an exact value. One table covers operations on path text alone; the other tests
 * work on files inside a temporary folder that SetUp creates and TearDown deletes. Replies come in
 * distinct kinds: a text or list, 1 or 0 for file operations, the missing value, and no reply at
 * all when the path item is absent.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/TextCommandTestSupport.h"

using namespace quillet;
using namespace quillet::testing;
namespace fs = std::filesystem;

namespace {

class PathCommands : public TextCommandTest {
protected:
  void SetUp() override {
    TextCommandTest::SetUp();
    // canonical gives an absolute path without symbolic links, so paths built by at() still match
    // a reply if the temporary folder is reached through a link.
    root_ = fs::canonical(makeTemporaryFolder()).string();
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, so a cleanup problem neither fails
    // the test nor skips the base TearDown.
    fs::remove_all(root_, ignored);
    TextCommandTest::TearDown();
  }
  std::string at(std::string_view relative) const { return root_ + "/" + std::string(relative); }
  void write(std::string_view relative) const {
    // An ofstream does not create folders, so write("d/sub/x") needs d/sub made first. The stream
    // is a temporary and closes at the end of its statement, so the file is complete before a
    // command looks at it.
    fs::create_directories(fs::path(at(relative)).parent_path());
    std::ofstream(at(relative)) << "x";
  }
  // Directory listings have no fixed order, so lists are sorted by text before comparing. Any
  // other reply passes through unchanged and then shows up as it is in the failed comparison.
  std::optional<ScriptValue> sortedList(std::optional<ScriptValue> reply) {
    if (reply && reply->isList()) {
      auto& list = reply->list();
      std::sort(list.begin(), list.end(), [](const ScriptValue& a, const ScriptValue& b) { return a.text() < b.text(); });
    }
    return reply;
  }

  std::string root_;
};

}  // namespace

TEST_F(PathCommands, PathTextOperations) {
  struct Case {
    // An initializer_list only refers to its items. They live as long as the cases array because
    // each row is brace-initialised in place; a row copied out of the table must not outlive it.
    std::initializer_list<ScriptValue> items;
    std::optional<ScriptValue> reply;
  };
  // Only the last extension counts: "/a/b.tar.gz" gives "gz", and removing it leaves "/a/b.tar".
  // Operation names match in any letter case. "/" has no last name to extend, so the reply is
  // missing, and a single text "b" works like a list of one.
  const Case cases[] = {
      {{"pathExtension", "/a/b.tar.gz"}, "gz"},
      {{"stringbydeletingpathextension", "/a/b.tar.gz"}, "/a/b.tar"},
      {{"lastpathcomponent", "/a/b/"}, "b"},
      {{"stringbydeletinglastpathcomponent", "/a/b"}, "/a"},
      {{"stringbyappendingpathcomponent", "/a/", "/b"}, "/a/b"},
      {{"stringbyappendingpathextension", "/a/b", "txt"}, "/a/b.txt"},
      {{"stringbyappendingpathextension", "/", "txt"}, kMissing},
      {{"stringsbyappendingpaths", "/a", texts({"b", "c/"})}, texts({"/a/b", "/a/c"})},
      {{"stringsbyappendingpaths", "/a", "b"}, texts({"/a/b"})},
      {{"isabsolutepath", "~/x"}, integer(1)},
      {{"isabsolutepath", "x"}, integer(0)},
      {{"stringbystandardizingpath", "/a/./b//c/../d"}, "/a/b/d"},
      {{"lastpathcomponent", "~"}, "~"},  // no tilde expansion unless the operation says so
      {{"explode", "/a"}, kMissing},
      {{"exists"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(send("textPath", c.items), c.reply) << args::text(ScriptList(c.items), 0);
}

TEST_F(PathCommands, FileOperationsAnswerOneOrZero) {
  // The steps below build on each other: the second copy answers 0 because g.txt is already there,
  // and the second remove because h.txt is gone.
  write("f.txt");
  EXPECT_EQ(send("textPath", {"exists", at("f.txt")}), integer(1));
  EXPECT_EQ(send("textPath", {"isdirectory", at("f.txt")}), integer(0));
  EXPECT_EQ(send("textPath", {"isdirectory", root_}), integer(1));
  EXPECT_EQ(send("textPath", {"copy", at("f.txt"), at("g.txt")}), integer(1));
  EXPECT_EQ(send("textPath", {"copy", at("f.txt"), at("g.txt")}), integer(0));
  EXPECT_EQ(send("textPath", {"move", at("g.txt"), at("h.txt")}), integer(1));
  EXPECT_EQ(send("textPath", {"remove", at("h.txt")}), integer(1));
  EXPECT_EQ(send("textPath", {"remove", at("h.txt")}), integer(0));
  EXPECT_EQ(send("textPath", {"createdirectory", at("new/folder")}), integer(1));
  // A folder that already exists counts as success.
  EXPECT_EQ(send("textPath", {"createdirectory", at("new/folder")}), integer(1));
  EXPECT_EQ(send("textPath", {"createdirectory", at("f.txt/below")}), integer(0));
  EXPECT_EQ(send("textPath", {"seticon", at("f.txt"), at("no-image.png")}), integer(0));
  // The explicit length 2 keeps the NUL and the "x" after it. Cut at the NUL, the path would name
  // the existing f.txt and answer 1.
  EXPECT_EQ(send("textPath", {"exists", std::string(at("f.txt")) + std::string("\0x", 2)}), integer(0));
}

TEST_F(PathCommands, ContentsOfDirectoryWithAndWithoutOptions) {
  write("d/.hidden");
  write("d/file");
  write("d/sub/x");
  write("d/.hiddensub/x");
  EXPECT_EQ(sortedList(send("textPath", {"contentsofdirectory", at("d")})),
            texts({".hidden", ".hiddensub", "file", "sub"}));
  // With an options text the reply holds full paths instead of bare names. Options match in any
  // letter case, unknown words filter nothing, and FileOnly wins when FolderOnly is given too.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"SkipsHiddenFiles FolderOnly", {at("d/sub")}},
      {"skipshiddenfiles dironly", {at("d/sub")}},
      {"folderonly", {at("d/.hiddensub"), at("d/sub")}},
      {"FileOnly FolderOnly", {at("d/.hidden"), at("d/file")}},
      {"whatever", {at("d/.hidden"), at("d/.hiddensub"), at("d/file"), at("d/sub")}},
  };
  for (const auto& [options, paths] : cases) {
    ScriptList expected(paths.begin(), paths.end());
    EXPECT_EQ(sortedList(send("textPath", {"contentsofdirectory", at("d"), options})), ScriptValue(expected)) << options;
  }
  EXPECT_EQ(send("textPath", {"contentsofdirectory", at("none")}), kMissing);
  // With options, a folder that does not exist gives an empty list, not the missing value.
  EXPECT_EQ(send("textPath", {"contentsofdirectory", at("none"), "folderonly"}), texts({}));
}

TEST_F(PathCommands, DuplicateAndTrashAnswerAtOnce) {
  write("a.txt");
  write("b.txt");
  EXPECT_EQ(send("textPath", {"duplicate", texts({at("a.txt").c_str(), at("b.txt").c_str()})}), kMissing);
  EXPECT_EQ(send("textPath", {"duplicate", at("a.txt")}), kMissing);
  // The reply does not tell when the copies are done, so the test polls for up to 20 seconds.
  // a.txt is duplicated twice, hence both "(copy)" and "(copy 2)".
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline &&
         !(fs::exists(at("a (copy).txt")) && fs::exists(at("a (copy 2).txt")) && fs::exists(at("b (copy).txt"))))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(at("a (copy).txt")));
  EXPECT_TRUE(fs::exists(at("a (copy 2).txt")));
  EXPECT_TRUE(fs::exists(at("b (copy).txt")));
  EXPECT_EQ(send("textPath", {"movetotrash", at("none")}), kMissing);
}

TEST_F(PathCommands, LongAndNulPaths) {
  const std::string longPath = "/" + std::string(100'000, 'p');
  EXPECT_EQ(send("textPath", {"exists", longPath}), integer(0));
  EXPECT_EQ(send("textPath", {"createdirectory", longPath}), integer(0));
  EXPECT_EQ(send("textPath", {"contentsofdirectory", longPath}), kMissing);
  EXPECT_EQ(send("textPath", {"lastpathcomponent", longPath}), ScriptValue(longPath.substr(1)));
  // Cut at the NUL, this path would be the temporary folder itself and remove would delete it; the
  // last check proves the folder survived.
  const std::string withNul = root_ + std::string("\0/etc", 5);
  EXPECT_EQ(send("textPath", {"remove", withNul}), integer(0));
  EXPECT_TRUE(fs::exists(root_));
}
