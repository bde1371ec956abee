#pragma once
// Sounds the script plays by name: each loaded once and kept under its name with the record of
// its latest playSound, played, paused, resumed and stopped on request, and forgotten when it
// finishes if that record asks for it.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "banners/SoundModule.h"
#include "library/ScriptValue.h"
#include "library/SystemLog.h"

namespace quillet {

class Sounds {
public:
  // resourcesFolder: the bundle's Contents/Resources, searched after the sound theme.
  Sounds(std::string resourcesFolder, SystemLog& log) : resourcesFolder_(std::move(resourcesFolder)), log_(log) {}
  Sounds(const Sounds&) = delete;
  Sounds& operator=(const Sounds&) = delete;

  // True when the sound was found (and kept), false otherwise.
  bool playSound(const ScriptRecord& record);

  // The file a sound name stands for: a full path as it is, else the freedesktop sound theme's
  // sound of that name, else a file of that name in the bundle's resources; nothing when none is.
  std::optional<std::string> soundFile(const std::string& name) const;

  struct Entry {
    ScriptRecord record;  // lower-cased
    std::shared_ptr<SoundPlayback> sound;
  };
  const std::map<std::string, Entry>& nameToSoundDicDic() const { return nameToSoundDicDic_; }

private:
  std::unique_ptr<SoundPlayback> load(const std::string& path);
  void soundDidFinishPlaying(const std::string& name);

  std::string resourcesFolder_;
  SystemLog& log_;
  std::map<std::string, Entry> nameToSoundDicDic_;
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace quillet
