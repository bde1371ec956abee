/*
 * Drives the path functions of the library through tables of input and expected text. Most of the
 * checks are about text alone, but expanding or abbreviating a tilde reads HOME, and resolving
 * links needs real folders on disk. So the tilde test swaps HOME through a scoped guard, and the
 * link test builds a temporary tree and removes it at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "library/PathText.h"
#include "support/TestApplet.h"

using namespace quillet;

namespace {

// $HOME set for the test's length.
class HomeFolder {
public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer be good once the variable changes.
  explicit HomeFolder(const char* home) {
    if (const char* value = std::getenv("HOME")) previous_ = value;
    ::setenv("HOME", home, 1);
  }
  // A HOME that was unset is unset again, not set to an empty string, so later tests see the same
  // environment.
  ~HomeFolder() {
    if (previous_)
      ::setenv("HOME", previous_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }

private:
  // Empty when HOME did not exist, which differs from a HOME that was set to "".
  std::optional<std::string> previous_;
};

}  // namespace

TEST(PathText, TakingPathsApart) {
  struct Case {
    const char* path;
    const char* last;
    const char* extension;
    const char* withoutLast;
    const char* withoutExtension;
  };
  // Repeated and trailing slashes are ignored: "//a//b.txt//" reads as "/a/b.txt". A leading dot
  // does not start an extension, so ".profile" has none, and only the last dot counts in
  // "b.tar.gz". "/a/b." has an empty extension, yet removing it still takes the dot away.
  const Case cases[] = {
      {"/a/b.tar.gz", "b.tar.gz", "gz", "/a", "/a/b.tar"},
      {"/tmp/scratch", "scratch", "", "/tmp", "/tmp/scratch"},
      {"/tmp/", "tmp", "", "/", "/tmp"},
      {"scratch///", "scratch", "", "", "scratch"},
      {"//a//b.txt//", "b.txt", "txt", "/a", "/a/b"},
      {"/", "/", "", "/", "/"},
      {"", "", "", "", ""},
      {".profile", ".profile", "", "", ".profile"},
      {"/a/.hidden.txt", ".hidden.txt", "txt", "/a", "/a/.hidden"},
      {"/a/..", "..", "", "/a", "/a/.."},
      {"/a/b.", "b.", "", "/a", "/a/b"},
      {"/a.d/b", "b", "", "/a.d", "/a.d/b"},
      {"a.txt", "a.txt", "txt", "", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lastPathComponent(c.path), c.last) << c.path;
    EXPECT_EQ(pathExtension(c.path), c.extension) << c.path;
    EXPECT_EQ(stringByDeletingLastPathComponent(c.path), c.withoutLast) << c.path;
    EXPECT_EQ(stringByDeletingPathExtension(c.path), c.withoutExtension) << c.path;
  }
}

TEST(PathText, PuttingPathsTogether) {
  // Exactly one slash ends up at the joint, and an empty component adds none: "/tmp" plus "" stays
  // "/tmp".
  const std::tuple<const char*, const char*, const char*> components[] = {
      {"/tmp", "x", "/tmp/x"}, {"/tmp/", "/x", "/tmp/x"}, {"/", "x", "/x"},
      {"", "x", "x"},          {"/tmp", "", "/tmp"},      {"a//b", "c//", "a/b/c"},
  };
  for (auto [path, component, joined] : components)
    EXPECT_EQ(stringByAppendingPathComponent(path, component), joined) << path << " + " << component;

  // A trailing slash goes before the dot is added, so "/tmp/a/" plus "gz" is "/tmp/a.gz". There is
  // no result when the path has no name to extend ("" or "/") or the extension holds a slash.
  const std::tuple<const char*, const char*, std::optional<std::string>> extensions[] = {
      {"/tmp/a", "txt", "/tmp/a.txt"}, {"/tmp/a/", "gz", "/tmp/a.gz"}, {"a", "", "a."},
      {"", "txt", std::nullopt},       {"/", "txt", std::nullopt},      {"a", "/x", std::nullopt},
  };
  for (const auto& [path, extension, result] : extensions)
    EXPECT_EQ(stringByAppendingPathExtension(path, extension), result) << path << " . " << extension;

  EXPECT_TRUE(isAbsolutePath("/a"));
  // A tilde path counts as absolute without being expanded first.
  EXPECT_TRUE(isAbsolutePath("~/a"));
  EXPECT_FALSE(isAbsolutePath("a/b"));
  EXPECT_FALSE(isAbsolutePath(""));
}

TEST(PathText, TildeAndStandardizing) {
  // The trailing slash is deliberate input: "~" must still give "/home/pat", and "~/x/" must not
  // get a double slash.
  HomeFolder home("/home/pat/");
  const std::pair<const char*, const char*> expanded[] = {
      {"~", "/home/pat"}, {"~/", "/home/pat"}, {"~/x/", "/home/pat/x"}, {"a/~", "a/~"},
      {"~no-such-user-here/x", "~no-such-user-here/x"},
  };
  for (auto [path, result] : expanded) EXPECT_EQ(stringByExpandingTildeInPath(path), result) << path;
  // The home of root differs between systems, so the check is just that the tilde was replaced.
  EXPECT_FALSE(stringByExpandingTildeInPath("~root/x").starts_with("~"));

  // "/home/patrick" begins with the same letters as the home folder, but the match must end at a
  // slash or at the end of the path.
  const std::pair<const char*, const char*> abbreviated[] = {
      {"/home/pat", "~"}, {"/home/pat/x", "~/x"}, {"/home/patrick", "/home/patrick"}, {"/etc", "/etc"},
  };
  for (auto [path, result] : abbreviated) EXPECT_EQ(stringByAbbreviatingWithTildeInPath(path), result) << path;

  // ".." removes the component before it in an absolute path and stops at the root, but stays in a
  // relative one, as in "a/../b".
  const std::pair<const char*, const char*> standardized[] = {
      {"/a/./b//c/../d/", "/a/b/d"}, {"~/x/../y", "/home/pat/y"}, {"/../..", "/"},
      {"a/../b/./c", "a/../b/c"},    {"", ""},                    {"/", "/"},
  };
  for (auto [path, result] : standardized) EXPECT_EQ(stringByStandardizingPath(path), result) << path;
}

TEST(PathText, ResolvingSymbolicLinks) {
  namespace fs = std::filesystem;
  // The temporary folder may itself lie behind a link. Without its canonical form, the resolved
  // results would not begin with root.
  const std::string root = fs::canonical(quillet::testing::makeTemporaryFolder()).string();
  fs::create_directories(root + "/real/inner");
  fs::create_directory_symlink(root + "/real", root + "/link");
  EXPECT_EQ(stringByResolvingSymlinksInPath(root + "/link/inner/"), root + "/real/inner");
  // The link is replaced even though the rest of the path does not exist, and that rest is kept as
  // written.
  EXPECT_EQ(stringByResolvingSymlinksInPath(root + "/link/missing/x"), root + "/real/missing/x");
  EXPECT_EQ(stringByResolvingSymlinksInPath("relative/x"), "relative/x");
  fs::remove_all(root);
}

TEST(PathText, BadPathsGiveDefinedAnswers) {
  // 100,000 letters plus the four characters of ".txt" give the 100,004 checked below. The name is
  // too long for a file system lookup, and the path must come back unchanged.
  const std::string longPath = "/" + std::string(100'000, 'a') + ".txt";
  EXPECT_EQ(pathExtension(longPath), "txt");
  EXPECT_EQ(lastPathComponent(longPath).size(), 100'004u);
  EXPECT_EQ(stringByResolvingSymlinksInPath(longPath), longPath);
  // The length is passed because a plain literal would end at the NUL: 6 characters, the NUL and 5
  // more make 12.
  const std::string withNul("/tmp/a\0b.txt", 12);
  EXPECT_EQ(pathExtension(withNul), "txt");
  EXPECT_EQ(stringByResolvingSymlinksInPath(withNul), withNul);
  EXPECT_EQ(stringByExpandingTildeInPath(std::string("~ro\0ot/x", 8)), std::string("~ro\0ot/x", 8));
}
