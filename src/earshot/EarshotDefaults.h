#pragma once
// Earshot's one user default, "dontPrintSameNotification" (true unless the file says otherwise),
// kept in the property-list file $XDG_CONFIG_HOME/quillet/org.quillet.Earshot.plist. Another
// program may change the file at any time; it is read again only when it changed on disk.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace earshot {

class EarshotDefaults {
public:
  static std::string defaultPath();

  explicit EarshotDefaults(std::string path) : path_(std::move(path)) {}

  // The value in the file, or true when the file, the key or a readable value is missing. A
  // boolean is taken as it is, an integer is true when it is not 0.
  bool dontPrintSameNotification();

private:
  struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNanoseconds = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };
  bool readFile() const;

  std::string path_;
  std::optional<FileStamp> stamp_;
  bool dontPrintSame_ = true;
};

}  // namespace earshot
