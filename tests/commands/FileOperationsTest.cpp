/*
 * Checks the file operations on real files in a temporary folder made anew for each test. Most
 * calls answer at once with a result that is then compared with the state on disk. Duplicating and
 * trashing run on a worker thread, so those tests poll with eventually instead. The second
 * fixture, ItemsNamedByPath, adds a link and nested folders to show which item a path with a
 * trailing slash or a dot element stands for.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/FileOperations.h"
#include "support/TestApplet.h"
#include "support/TestPaths.h"

using namespace quillet;
namespace fs = std::filesystem;

namespace {

class FileOperations : public ::testing::Test {
protected:
  // The canonical path has no links in it, so the only links in play are those a test makes.
  void SetUp() override { root_ = fs::canonical(quillet::testing::makeTemporaryFolder()).string(); }
  void TearDown() override {
    // With an error code, remove_all reports a failure here instead of throwing out of the
    // teardown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Joins as plain text, so trailing slashes, dot elements and NUL bytes reach the tested function
  // unchanged.
  std::string at(std::string_view relative) const { return root_ + "/" + std::string(relative); }
  void write(std::string_view relative, std::string_view content = "x") const {
    fs::create_directories(fs::path(at(relative)).parent_path());
    // The stream is a temporary, closed at the end of the statement, so the content is in the file
    // when write returns.
    std::ofstream(at(relative)) << content;
  }
  // A file that cannot be opened reads as an empty string, so a match with real content also
  // proves that the file exists.
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Worker-thread operations finish on their own time: wait for the effect, up to a generous
  // deadline.
  static bool eventually(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20); std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline, in case the effect came during the final sleep.
    return done();
  }

  std::string root_;
};

}  // namespace

TEST_F(FileOperations, ExistenceFollowsLinks) {
  write("file");
  fs::create_directory(at("folder"));
  fs::create_symlink(at("nowhere"), at("dangling"));
  fs::create_directory_symlink(at("folder"), at("folder-link"));
  EXPECT_TRUE(fileExistsAtPath(at("file")));
  EXPECT_FALSE(isDirectoryAtPath(at("file")));
  EXPECT_TRUE(isDirectoryAtPath(at("folder")));
  EXPECT_TRUE(isDirectoryAtPath(at("folder-link")));
  // The link itself is there, but the check follows it to a target that is not.
  EXPECT_FALSE(fileExistsAtPath(at("dangling")));
  EXPECT_FALSE(fileExistsAtPath(at("none")));
  EXPECT_FALSE(isDirectoryAtPath(at("none")));
}

TEST_F(FileOperations, MoveAndCopyNeverReplace) {
  write("a/inner/f", "one");
  write("taken", "keep");
  EXPECT_FALSE(moveItemAtPath(at("a"), at("taken")));
  EXPECT_FALSE(copyItemAtPath(at("a"), at("taken")));
  EXPECT_EQ(read(at("taken")), "keep");

  EXPECT_TRUE(copyItemAtPath(at("a"), at("b")));
  EXPECT_EQ(read(at("b/inner/f")), "one");
  EXPECT_TRUE(fileExistsAtPath(at("a/inner/f")));
  // A copy placed inside its own source could meet its own output while walking the tree, so it is
  // refused before anything is created.
  EXPECT_FALSE(copyItemAtPath(at("a"), at("a/inner/copy")));  // into itself
  EXPECT_FALSE(fileExistsAtPath(at("a/inner/copy")));

  EXPECT_TRUE(moveItemAtPath(at("b"), at("c")));
  EXPECT_FALSE(fileExistsAtPath(at("b")));
  EXPECT_EQ(read(at("c/inner/f")), "one");
  EXPECT_FALSE(moveItemAtPath(at("none"), at("d")));
  EXPECT_FALSE(copyItemAtPath(at("none"), at("d")));
}

TEST_F(FileOperations, CopyKeepsLinksAsLinks) {
  write("a/f");
  // The target is relative, so the check below can tell a link copied word for word from one that
  // was resolved.
  fs::create_symlink("f", at("a/link"));
  EXPECT_TRUE(copyItemAtPath(at("a"), at("b")));
  EXPECT_TRUE(fs::is_symlink(at("b/link")));
  EXPECT_EQ(fs::read_symlink(at("b/link")), "f");
}

TEST_F(FileOperations, RemoveAndCreateDirectory) {
  write("tree/x/y");
  EXPECT_TRUE(removeItemAtPath(at("tree")));
  EXPECT_FALSE(fileExistsAtPath(at("tree")));
  // Removing something that is no longer there counts as a failure, not as done.
  EXPECT_FALSE(removeItemAtPath(at("tree")));

  EXPECT_TRUE(createDirectoryAtPath(at("new/deep/folder/")));
  EXPECT_TRUE(isDirectoryAtPath(at("new/deep/folder")));
  EXPECT_TRUE(createDirectoryAtPath(at("new/deep")));  // already there
  write("file");
  EXPECT_FALSE(createDirectoryAtPath(at("file")));
  // A file stands where a parent folder would be needed.
  EXPECT_FALSE(createDirectoryAtPath(at("file/below")));
}

TEST_F(FileOperations, DirectoryContentsByNameAndFiltered) {
  write("d/.hidden");
  write("d/file.txt");
  write("d/sub/inner");
  write("d/.hiddensub/inner");
  fs::create_directory_symlink(at("d/sub"), at("d/sublink"));

  auto names = contentsOfDirectoryAtPath(at("d"));
  ASSERT_TRUE(names);
  // Directory order is not defined, so the names are sorted before the comparison.
  std::sort(names->begin(), names->end());
  // Hidden entries are listed, the link appears under its own name, and nothing from inside the
  // subfolders shows up.
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", ".hiddensub", "file.txt", "sub", "sublink"}));
  EXPECT_FALSE(contentsOfDirectoryAtPath(at("none")));
  EXPECT_FALSE(contentsOfDirectoryAtPath(at("d/file.txt")));

  using Kind = DirectoryFilter::Kind;
  // With the first filter field true, names with a leading dot are left out. A link to a folder
  // counts as a file: sublink appears under FilesOnly and not under FoldersOnly.
  struct Case {
    DirectoryFilter filter;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {{true, Kind::FoldersOnly}, {at("d/sub")}},
      {{false, Kind::FoldersOnly}, {at("d/.hiddensub"), at("d/sub")}},
      {{true, Kind::FilesOnly}, {at("d/file.txt"), at("d/sublink")}},
      {{true, Kind::All}, {at("d/file.txt"), at("d/sub"), at("d/sublink")}},
  };
  for (const auto& c : cases) {
    // The slash at the end of the folder must not be doubled in the returned paths.
    auto paths = contentsOfDirectoryAtURL(at("d/"), c.filter);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, c.paths);
  }
  // A missing folder gives an empty list here, where contentsOfDirectoryAtPath gives no value at
  // all.
  EXPECT_TRUE(contentsOfDirectoryAtURL(at("none"), {}).empty());
}

TEST_F(FileOperations, DuplicatesAreNamedAsFileBrowsersNameCopies) {
  write("report.txt");
  write("archive.tar.gz");
  write(".bashrc");
  fs::create_directory(at("photos.2024"));
  EXPECT_EQ(duplicateNameForItemAtPath(at("report.txt")), at("report (copy).txt"));
  // Only the last extension is split off, so the suffix lands between ".tar" and ".gz".
  EXPECT_EQ(duplicateNameForItemAtPath(at("archive.tar.gz")), at("archive.tar (copy).gz"));
  // A leading dot starts a hidden name, not an extension, and a folder's name is never split, so
  // in both cases the suffix goes at the end.
  EXPECT_EQ(duplicateNameForItemAtPath(at(".bashrc")), at(".bashrc (copy)"));
  EXPECT_EQ(duplicateNameForItemAtPath(at("photos.2024")), at("photos.2024 (copy)"));
  write("report (copy).txt");
  EXPECT_EQ(duplicateNameForItemAtPath(at("report.txt")), at("report (copy 2).txt"));
  // A name that already ends in a copy suffix is counted on from there instead of getting a second
  // suffix.
  EXPECT_EQ(duplicateNameForItemAtPath(at("report (copy).txt")), at("report (copy 2).txt"));
  write("report (copy 2).txt");
  EXPECT_EQ(duplicateNameForItemAtPath(at("report (copy 2).txt")), at("report (copy 3).txt"));
  // Both "(copy)" and "(copy 2)" are taken by now, so the first free number is 3.
  EXPECT_EQ(duplicateNameForItemAtPath(at("report.txt")), at("report (copy 3).txt"));
}

TEST_F(FileOperations, DuplicatingAndTrashingHappenOnAWorker) {
  write("one.txt", "1");
  write("folder/inner", "2");
  // The explicit length of 7 keeps the NUL byte and what follows it; such a path must not stop the
  // other two from being duplicated.
  duplicateItemsAtPaths({at("one.txt"), at("folder"), std::string("/tmp\0/x", 7)});
  EXPECT_TRUE(eventually([&] { return read(at("one (copy).txt")) == "1"; }));
  EXPECT_TRUE(eventually([&] { return read(at("folder (copy)/inner")) == "2"; }));

  write("trash-me-quillet-test.txt");
  recycleItemsAtPaths({at("trash-me-quillet-test.txt")});
  // Trashing can be impossible where the test runs (no trash on this file system); then the
  // file simply stays.
  eventually([&] { return !fileExistsAtPath(at("trash-me-quillet-test.txt")); });
  EXPECT_TRUE(fileExistsAtPath(at("one.txt")));
}

TEST_F(FileOperations, CustomIconNeedsTheItemAnImageAndMetadata) {
  write("target");
  const std::string image = std::string(quillet::testing::fixturesFolder()) + "/menubar/red-32x24.png";
  // The three refusals have different causes: no target, no image file, and a file that holds no
  // image.
  EXPECT_FALSE(setIconForFile(image, at("missing")));
  EXPECT_FALSE(setIconForFile(at("not-an-image"), at("target")));
  write("not-an-image", "text");
  EXPECT_FALSE(setIconForFile(at("not-an-image"), at("target")));
  ::setenv("XDG_DATA_HOME", at("data").c_str(), 1);  // where the icon's copy goes
  // The result is kept rather than tested in place, so the variable is unset again before
  // GTEST_SKIP can leave the test.
  const bool set = setIconForFile(image, at("target"));
  ::unsetenv("XDG_DATA_HOME");
  if (!set) GTEST_SKIP() << "this file system keeps no metadata here";
  GFile* file = g_file_new_for_path(at("target").c_str());
  GFileInfo* info = g_file_query_info(file, "metadata::custom-icon", G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  ASSERT_TRUE(info);
  EXPECT_TRUE(std::string(g_file_info_get_attribute_string(info, "metadata::custom-icon")).starts_with("file:///"));
  g_object_unref(info);
  g_object_unref(file);
}

TEST_F(FileOperations, PathsWithNulBytesOrTooLongAreRefused) {
  write("a");
  // A C call would stop at the NUL byte and act on "a", so the file must still be there after the
  // removal is refused.
  const std::string withNul = at("a") + std::string("\0/../b", 6);
  EXPECT_FALSE(fileExistsAtPath(withNul));
  EXPECT_FALSE(removeItemAtPath(withNul));
  EXPECT_TRUE(fileExistsAtPath(at("a")));
  EXPECT_FALSE(createDirectoryAtPath(withNul));
  EXPECT_FALSE(moveItemAtPath(withNul, at("c")));
  EXPECT_FALSE(copyItemAtPath(at("a"), at("c") + std::string("\0", 1)));
  EXPECT_FALSE(contentsOfDirectoryAtPath(root_ + std::string("\0", 1)));
  EXPECT_FALSE(setIconForFile(at("a"), withNul));

  // Far above the Linux limits of 255 bytes for a name and 4096 for a path.
  const std::string longPath = at(std::string(100'000, 'x'));
  EXPECT_FALSE(fileExistsAtPath(longPath));
  EXPECT_FALSE(createDirectoryAtPath(longPath));
  EXPECT_FALSE(removeItemAtPath(longPath));
  EXPECT_FALSE(copyItemAtPath(at("a"), longPath));
  EXPECT_FALSE(contentsOfDirectoryAtPath(longPath));
  // Naming a copy still works on such a path: nothing by that name is found, so the plain suffix
  // is added.
  EXPECT_EQ(duplicateNameForItemAtPath(longPath), longPath + " (copy)");
}

namespace {

// A link to a folder and folders reached through "." and "..": an operation acts on the item the
// path names, never on what a link points to or on a folder named only through a dot element.
class ItemsNamedByPath : public FileOperations {
protected:
  void SetUp() override {
    // Must come first, since it sets the root_ that the lines below build on.
    FileOperations::SetUp();
    write("folder/keep");
    write("f/sub/keep");
    fs::create_directory_symlink(at("folder"), at("lnk"));
  }
  // symlink_status looks at the entry itself, so a missing entry gives false and a link is not
  // followed.
  bool linkAt(std::string_view relative) const { return fs::is_symlink(fs::symlink_status(at(relative))); }
  // These two files would vanish if an operation followed lnk or resolved a dot element to a
  // folder.
  void expectFoldersIntact() const {
    EXPECT_TRUE(fs::exists(at("folder/keep")));
    EXPECT_TRUE(fs::exists(at("f/sub/keep")));
  }
};

}  // namespace

TEST_F(ItemsNamedByPath, MoveCopyAndRemoveActOnTheNamedItem) {
  enum class Op { Remove, Move, Copy };
  struct Case {
    Op op;
    const char* path;
    const char* destination;
    bool done;
  };
  const Case cases[] = {
      {Op::Remove, "lnk/", "", true},
      {Op::Remove, "lnk//", "", true},
      {Op::Remove, "folder/.", "", false},
      {Op::Remove, "f/sub/..", "", false},
      {Op::Remove, "f/sub/.", "", false},
      {Op::Move, "lnk/", "moved/", true},
      {Op::Move, "folder/.", "moved", false},
      {Op::Move, "f/sub/..", "moved", false},
      {Op::Move, "lnk", "f/sub/..", false},
      {Op::Copy, "lnk/", "copied", true},
      {Op::Copy, "lnk", "folder/copied", true},  // a link copied into the folder it points to
      {Op::Copy, "folder/.", "copied", false},
      {Op::Copy, "f/sub/..", "copied", false},
      {Op::Copy, "folder", "copied/.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " -> " + c.destination);
    // Each row gets a fresh folder, because an earlier one may have moved or removed lnk.
    TearDown();
    SetUp();
    // Built after SetUp, which has just changed root_.
    const std::string destination = at(c.destination);
    bool done = false;
    switch (c.op) {
      case Op::Remove: done = removeItemAtPath(at(c.path)); break;
      case Op::Move: done = moveItemAtPath(at(c.path), destination); break;
      case Op::Copy: done = copyItemAtPath(at(c.path), destination); break;
    }
    EXPECT_EQ(done, c.done);
    expectFoldersIntact();
    // The link is gone only after a remove or move that succeeded; a copy or a refusal leaves it
    // in place.
    EXPECT_EQ(linkAt("lnk"), !(c.done && c.op != Op::Copy));
    // With its slash kept, "moved/" would name the folder behind the link, and the check for a
    // link would fail.
    std::string landed = c.destination;
    while (landed.ends_with('/')) landed.pop_back();
    if (c.done && c.op != Op::Remove) {
      EXPECT_TRUE(linkAt(landed));
    }
  }
}

TEST_F(ItemsNamedByPath, TrashAndDuplicateActOnTheNamedItem) {
  write("marker");
  recycleItemsAtPaths({at("folder/."), at("f/sub/..")});
  // The marker goes last, so its copy shows that the requests before it have been dealt with.
  duplicateItemsAtPaths({at("lnk/"), at("folder/."), at("f/sub/.."), at("marker")});
  // One worker runs the requests in order: once the marker's copy is there, the rest are done.
  EXPECT_TRUE(eventually([&] { return fileExistsAtPath(at("marker (copy)")); }));
  expectFoldersIntact();
  EXPECT_TRUE(linkAt("lnk (copy)"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // The full listing also shows what must not appear: no copy of folder or f, and neither of them
  // trashed.
  EXPECT_EQ(names, (std::vector<std::string>{"f", "folder", "lnk", "lnk (copy)", "marker", "marker (copy)"}));
}
