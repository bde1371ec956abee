/*
 * Checks that a path without a file has no stamp and that renaming another file over a path
 * changes its stamp.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "library/FileStamp.h"
#include "support/TestApplet.h"

using quillet::fileStamp;

TEST(FileStamp, AnotherFileRenamedIntoPlaceIsAnotherVersion) {
  const std::string folder = quillet::testing::makeTemporaryFolder();
  const std::string path = folder + "/f";
  EXPECT_FALSE(fileStamp(path));
  std::ofstream(path) << "same";
  const auto first = fileStamp(path);
  ASSERT_TRUE(first);
  // Reading an untouched file twice must agree, or the final inequality would prove nothing.
  EXPECT_EQ(fileStamp(path), first);
  // Same size, the same modification time: only the inode tells them apart.
  std::ofstream(path + ".new") << "same";
  std::filesystem::last_write_time(path + ".new", std::filesystem::last_write_time(path));
  std::filesystem::rename(path + ".new", path);
  EXPECT_NE(fileStamp(path), first);
  std::filesystem::remove_all(folder);
}
