#pragma once
// The applet's user defaults: one XML property-list file per bundle identifier under
// $XDG_CONFIG_HOME/quillet/, a dictionary from defaults key to value. The same on every backend.
// Another process may change the file: it is read again whenever it changed on disk, and
// writing puts only the keys this process changed over what the file holds at that moment.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "library/FileStamp.h"
#include "library/ScriptValue.h"
#include "library/SystemLog.h"

namespace quillet {

class UserDefaults {
public:
  // $XDG_CONFIG_HOME/quillet/<bundle identifier>.plist (~/.config when XDG_CONFIG_HOME is not
  // an absolute path); characters that could leave the folder are replaced by "_".
  static std::string pathForBundleIdentifier(std::string_view bundleIdentifier);

  // Creates the folder that holds path, private to the user when this creates it.
  static bool makeFolderFor(const std::string& path);

  UserDefaults(std::string path, SystemLog& log);

  const std::string& path() const { return path_; }

  std::optional<ScriptValue> objectForKey(std::string_view key);
  void setObjectForKey(const std::string& key, ScriptValue value);
  void removeObjectForKey(const std::string& key);
  // Writes the changed keys through a temporary file, fsync and rename; false when the file
  // could not be written (the changes stay pending).
  bool synchronize();

private:
  // Reads the file again when it is not the one last read or written.
  void refreshIfChanged();
  ScriptRecord readFile(bool exists);
  // Keeps the damaged file aside and puts what could be read in its place.
  void replaceDamagedFile(std::string_view contents, const ScriptRecord& readable);

  std::string path_;
  SystemLog& log_;
  ScriptValue root_{ScriptRecord{}};
  std::set<std::string> unsavedKeys_;
  // Of the file root_ was read from or written to: nothing before the first read, an empty stamp
  // while there was no file.
  std::optional<std::optional<FileStamp>> stamp_;
};

}  // namespace quillet
