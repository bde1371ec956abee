/*
 * Checks how settings are kept in a property list file: where it lies, how changes are written and
 * merged, and what happens when it is damaged or cannot be written. Several UserDefaults objects
 * on one path act as separate processes that share nothing but the file. A change reaches the
 * others once synchronize has written it. Log lines are gathered in lines_, so the tests can also
 * tell whether a problem was reported.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "commands/ValuePrinting.h"
#include "library/FileIO.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/TestApplet.h"

using namespace quillet;
namespace fs = std::filesystem;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = quillet::testing::makeTemporaryFolder();
    // The quillet folder is not created here, so the first write has to make it.
    path_ = folder_ + "/quillet/app.plist";
    log_.setEchoToStderr(false);
    log_.addSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Needs the quillet folder to exist, because directory_iterator throws otherwise.
  std::vector<std::string> damagedCopies() const {
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(folder_ + "/quillet"))
      if (entry.path().filename().string().starts_with("app.plist.damaged-")) copies.push_back(entry.path().string());
    return copies;
  }

  std::string folder_, path_;
  SystemLog log_{"test"};
  std::vector<std::string> lines_;
};

// Builds a record of numbered keys: entries(3) holds key0 = 0, key1 = 1 and key2 = 2.
ScriptValue entries(int count) {
  ScriptRecord r;
  for (int i = 0; i < count; ++i) r.emplace("key" + std::to_string(i), ScriptValue::integer(i));
  return ScriptValue(std::move(r));
}

}  // namespace

TEST(UserDefaultsPath, FollowsTheConfigFolderAndKeepsTheNameInsideIt) {
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  // The value is copied because setenv may invalidate the pointer from getenv. The pointer itself
  // is still compared with null at the end, to tell an unset variable from an empty one.
  const std::string saved = previous ? previous : "";
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(UserDefaults::pathForBundleIdentifier("com.example.Clock"), "/cfg/quillet/com.example.Clock.plist");
  // Slashes become underscores, so the identifier stays a single file name and cannot climb out of
  // the folder.
  EXPECT_EQ(UserDefaults::pathForBundleIdentifier("../../etc/passwd"), "/cfg/quillet/.._.._etc_passwd.plist");
  EXPECT_EQ(UserDefaults::pathForBundleIdentifier(""), "/cfg/quillet/_.plist");
  ::setenv("XDG_CONFIG_HOME", "relative/path", 1);  // not absolute: ignored
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(UserDefaults::pathForBundleIdentifier("a"), "/home/someone/.config/quillet/a.plist");
  if (previous)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(UserDefaultsTest, WritesAndReadsBackInAnotherProcessView) {
  UserDefaults writer(path_, log_);
  EXPECT_EQ(writer.objectForKey("Dict"), std::nullopt);
  writer.setObjectForKey("Dict", entries(3));
  // A stored missing value is not the same as an absent key: it reads back as missing(), while a
  // key that was removed gives nullopt.
  writer.setObjectForKey("Other", ScriptValue::missing());
  EXPECT_TRUE(writer.synchronize());
  struct stat st {};
  ASSERT_EQ(::stat((folder_ + "/quillet").c_str(), &st), 0);
  // The mask leaves the permission bits, and 0700 lets only the owner into the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  UserDefaults reader(path_, log_);
  EXPECT_EQ(reader.objectForKey("Dict"), entries(3));
  EXPECT_EQ(reader.objectForKey("Other"), ScriptValue::missing());

  // The reader sees what the writer changes later.
  writer.setObjectForKey("Dict", entries(1));
  writer.removeObjectForKey("Other");
  EXPECT_TRUE(writer.synchronize());
  EXPECT_EQ(reader.objectForKey("Dict"), entries(1));
  EXPECT_EQ(reader.objectForKey("Other"), std::nullopt);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(UserDefaultsTest, WritingKeepsWhatAnotherProcessWroteUnderOtherKeys) {
  UserDefaults mine(path_, log_), theirs(path_, log_);
  mine.setObjectForKey("Mine", ScriptValue("a"));
  theirs.setObjectForKey("Theirs", ScriptValue("b"));
  EXPECT_TRUE(theirs.synchronize());
  // Not yet written: a re-read must not lose it.
  EXPECT_EQ(mine.objectForKey("Theirs"), ScriptValue("b"));
  EXPECT_EQ(mine.objectForKey("Mine"), ScriptValue("a"));
  // This write has to merge. Putting back only what this object set itself would drop the key that
  // the other one wrote in the meantime.
  EXPECT_TRUE(mine.synchronize());
  UserDefaults reader(path_, log_);
  EXPECT_EQ(reader.objectForKey("Mine"), ScriptValue("a"));
  EXPECT_EQ(reader.objectForKey("Theirs"), ScriptValue("b"));
}

TEST_F(UserDefaultsTest, DamagedFilesAreKeptAsideAndWhatCanBeReadIsRead) {
  UserDefaults writer(path_, log_);
  ScriptRecord many;
  // Fifty long values make Dict fill nearly the whole file, so the cut at half and the overwriting
  // at two thirds both fall inside it. As the values are all equal, those that survive can be
  // checked without knowing which they are.
  for (int i = 0; i < 50; ++i) many.emplace("k" + std::to_string(i), ScriptValue(std::string(40, 'x')));
  writer.setObjectForKey("Dict", ScriptValue(many));
  writer.setObjectForKey("Zlast", ScriptValue("z"));
  ASSERT_TRUE(writer.synchronize());
  const std::string whole = *readWholeFile(path_);

  struct Case {
    const char* what;
    std::string contents;
    bool somethingRead;
  };
  std::string overwritten = whole;
  // Sixteen bytes are exchanged for sixteen zeros, so the length stays the same. A zero byte is
  // not allowed in XML, so the damage is sure to be noticed.
  overwritten.replace(whole.size() * 2 / 3, 16, std::string(16, '\0'));
  const Case cases[] = {
      {"truncated in the middle", whole.substr(0, whole.size() / 2), true},
      {"truncated near the end", whole.substr(0, whole.size() - 12), true},
      {"overwritten in the middle", overwritten, true},
      {"not a property list", "garbage\n", false},
      {"empty", "", false},
      {"the root is not a dictionary", propertyListXml(ScriptValue(ScriptList{ScriptValue("x")})), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Copies and log lines of the row before are cleared, so the counts of one below belong to
    // this row alone.
    for (const auto& copy : damagedCopies()) fs::remove(copy);
    lines_.clear();
    ASSERT_TRUE(writeFileAtomically(path_, c.contents));

    UserDefaults reader(path_, log_);
    auto dict = reader.objectForKey("Dict");
    if (c.somethingRead) {
      ASSERT_TRUE(dict && dict->isRecord());
      EXPECT_GT(dict->record().size(), 0u);
      // A value that the damage cut through must be dropped whole, not returned shortened.
      for (const auto& [key, value] : dict->record()) EXPECT_EQ(value, ScriptValue(std::string(40, 'x')));
    } else {
      EXPECT_EQ(dict, std::nullopt);
    }
    // The damaged file is kept as it was, once, and the readable part takes its place.
    auto copies = damagedCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readWholeFile(copies[0]), c.contents);
    EXPECT_EQ(lines_.size(), 1u);
    EXPECT_TRUE(readPropertyListXml(*readWholeFile(path_)).complete);
    // This object opens the repaired file, so it must find the same Dict and set no second copy
    // aside.
    UserDefaults again(path_, log_);
    EXPECT_EQ(again.objectForKey("Dict"), dict);
    EXPECT_EQ(damagedCopies().size(), 1u);
  }
}

TEST_F(UserDefaultsTest, AFileThatCannotBeWrittenIsReportedAndChangesStayPending) {
  // The folder is made beforehand so that its permissions can be taken away before the first
  // write.
  fs::create_directories(folder_ + "/quillet");
  UserDefaults defaults(path_, log_);
  defaults.setObjectForKey("Dict", ScriptValue("v"));
  ::chmod((folder_ + "/quillet").c_str(), 0500);
  const bool asRoot = ::geteuid() == 0;  // root writes anyway
  EXPECT_EQ(defaults.synchronize(), asRoot);
  if (!asRoot) {
    EXPECT_EQ(lines_.size(), 1u);
  }
  ::chmod((folder_ + "/quillet").c_str(), 0700);
  // The value is not set again: the object must still hold it from the failed attempt.
  EXPECT_TRUE(defaults.synchronize());
  UserDefaults reader(path_, log_);
  EXPECT_EQ(reader.objectForKey("Dict"), ScriptValue("v"));
}

// Setting values to what the file holds leaves it as it is; what killed writes left goes at the
// next start; a file that cannot be written is logged with its path and reason.
TEST_F(UserDefaultsTest, WritesOnlyChangesAndClearsLeftovers) {
  {
    UserDefaults defaults(path_, log_);
    defaults.setObjectForKey("a", ScriptValue::integer(1));
    ASSERT_TRUE(defaults.synchronize());
  }
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  // Put there before the next object is made, because the constructor is what clears such
  // leftovers.
  writeFileAtomically(path_ + ".Zz9Yy8", "left by a killed write");
  {
    UserDefaults defaults(path_, log_);
    EXPECT_FALSE(fs::exists(path_ + ".Zz9Yy8"));
    defaults.setObjectForKey("a", ScriptValue::integer(1));
    ASSERT_TRUE(defaults.synchronize());
    struct stat after {};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    // Replacing the file through a temporary one would give it a new inode number, so an unchanged
    // number shows that setting an equal value wrote nothing.
    EXPECT_EQ(after.st_ino, before.st_ino);  // not rewritten
    // The folder is replaced by a file: the write fails and says why.
    fs::rename(folder_ + "/quillet", folder_ + "/away");
    writeFileAtomically(folder_ + "/quillet", "not a folder");
    // The value has to differ from the 1 in the file, or there would be nothing to write and so
    // nothing to fail.
    defaults.setObjectForKey("a", ScriptValue::integer(2));
    EXPECT_FALSE(defaults.synchronize());
  }
  // Stops the test here if nothing was logged, since back() on an empty vector is undefined.
  ASSERT_FALSE(lines_.empty());
  EXPECT_NE(lines_.back().find(path_ + " cannot be written: "), std::string::npos) << lines_.back();
}
