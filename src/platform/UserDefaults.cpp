#include "platform/UserDefaults.h"

#include <sys/stat.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "library/FileIO.h"
#include "library/XdgData.h"
#include "platform/PropertyList.h"

namespace quillet {

bool UserDefaults::makeFolderFor(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ec;
  // The error is ignored because mkdir then fails too. Only the last folder is made with mode
  // 0700; one that exists already keeps its mode.
  std::filesystem::create_directories(folder.parent_path(), ec);
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string UserDefaults::pathForBundleIdentifier(std::string_view bundleIdentifier) {
  const std::string name = fileNameFromIdentifier(bundleIdentifier);
  return configFolder() + "/quillet/" + (name.empty() ? "_" : name) + ".plist";
}

UserDefaults::UserDefaults(std::string path, SystemLog& log) : path_(std::move(path)), log_(log) {
  removeStaleTemporaries(path_);
}

void UserDefaults::refreshIfChanged() {
  const std::optional<FileStamp> stamp = fileStamp(path_);
  if (stamp_ && *stamp_ == stamp) return;
  ScriptRecord fresh = readFile(stamp.has_value());
  const std::optional<FileStamp> readStamp = fileStamp(path_);  // a damaged file was replaced by what it held
  // What this process changed and has not written yet stays as it set it.
  for (const auto& key : unsavedKeys_) {
    auto mine = root_.record().find(RecordKey(key));
    if (mine != root_.record().end())
      fresh.insert_or_assign(mine->first, std::move(mine->second));
    else
      fresh.erase(RecordKey(key));
  }
  root_ = ScriptValue(std::move(fresh));
  stamp_ = readStamp;
}

ScriptRecord UserDefaults::readFile(bool exists) {
  if (!exists) return {};
  std::string reason;
  auto contents = readWholeFile(path_, kMaxReadSize, &reason);
  if (!contents) {
    log_.write(fmt::format("User defaults {} cannot be read: {}", path_, reason));
    return {};
  }
  PropertyListReading reading = readPropertyListXml(*contents);
  if (reading.complete && reading.value && reading.value->isRecord()) return std::move(reading.value->record());
  ScriptRecord readable;
  if (reading.value && reading.value->isRecord()) readable = std::move(reading.value->record());
  replaceDamagedFile(*contents, readable);
  return readable;
}

void UserDefaults::replaceDamagedFile(std::string_view contents, const ScriptRecord& readable) {
  const std::string copy = fmt::format("{}.damaged-{}", path_, std::time(nullptr));
  // The copy comes first: when it fails, the damaged file is left as it is.
  if (!writeFileAtomically(copy, contents)) {
    log_.write(fmt::format("User defaults {} are damaged and no copy could be kept; read what could be read", path_));
    return;
  }
  // Written back at once, so that the damage is reported and copied only once.
  writeFileAtomically(path_, propertyListXml(ScriptValue(readable)));
  log_.write(fmt::format("User defaults {} were damaged: kept a copy as {} and read what could be read", path_, copy));
}

std::optional<ScriptValue> UserDefaults::objectForKey(std::string_view key) {
  refreshIfChanged();
  const ScriptValue* value = findKey(root_.record(), key);
  return value ? std::optional<ScriptValue>(*value) : std::nullopt;
}

void UserDefaults::setObjectForKey(const std::string& key, ScriptValue value) {
  refreshIfChanged();
  root_.record().insert_or_assign(RecordKey(key), std::move(value));
  unsavedKeys_.insert(key);
}

void UserDefaults::removeObjectForKey(const std::string& key) {
  refreshIfChanged();
  root_.record().erase(RecordKey(key));
  // Marked even when the key was absent, so that a value another process writes for it before the
  // next synchronize is erased as well.
  unsavedKeys_.insert(key);
}

bool UserDefaults::synchronize() {
  refreshIfChanged();
  if (unsavedKeys_.empty()) return true;
  const std::string contents = propertyListXml(root_);
  // Values set again to what they were leave the file as it is.
  if (!stamp_ || !*stamp_ || readWholeFile(path_) != contents) {
    std::string reason = "its folder cannot be made";
    if (!makeFolderFor(path_) || !writeFileAtomically(path_, contents, &reason)) {
      log_.write(fmt::format("User defaults {} cannot be written: {}", path_, reason));
      return false;
    }
  }
  unsavedKeys_.clear();
  stamp_ = fileStamp(path_);
  return true;
}

}  // namespace quillet
