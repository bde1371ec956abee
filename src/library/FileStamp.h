#pragma once
// A version of a file on disk, to tell whether it changed since it was last read.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quillet {

// Which file stands at the path (device and inode: another file renamed into its place is
// another version), its size and its modification time to the nanosecond, so that a rewrite
// within the same second is still seen.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNanoseconds = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file at path; nothing when there is none.
std::optional<FileStamp> fileStamp(const std::string& path);

}  // namespace quillet
