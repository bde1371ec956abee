#pragma once
// Earshot's one user default, "dontPrintSameNotification" (true unless the file says otherwise),
// kept in the property-list file $XDG_CONFIG_HOME/quillet/org.quillet.Earshot.plist. Another
// program may change the file at any time; it is read again only when it changed on disk.

#include <optional>
#include <string>

#include "library/FileStamp.h"

namespace earshot {

class EarshotDefaults {
public:
  static std::string defaultPath();

  explicit EarshotDefaults(std::string path) : path_(std::move(path)) {}

  // The value in the file, or true when the file, the key or a readable value is missing. A
  // boolean is taken as it is, an integer is true when it is not 0.
  bool dontPrintSameNotification();

private:
  bool readFile() const;

  std::string path_;
  // Of the file last read: nothing before the first read, an empty stamp while there was no file.
  std::optional<std::optional<quillet::FileStamp>> stamp_;
  bool dontPrintSame_ = true;
};

}  // namespace earshot
