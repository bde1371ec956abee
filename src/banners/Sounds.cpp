/*
 * Turns a sound name from the script into a loaded SoundPlayback and steers it by the options in
 * the script's record. playSound looks the name up among the sounds already kept, and only for a
 * new name searches the disk with soundFile and loads the file through the sound module. Every
 * accepted call replaces the record kept beside the sound, and at the sound's end
 * soundDidFinishPlaying reads that latest record to decide whether to drop the entry. Callbacks
 * that may outlive the object hold a weak pointer to lifetime_ and do nothing once it has expired.
 */
#include "banners/Sounds.h"

#include <glib.h>

#include <filesystem>

#include <fmt/format.h>

#include "library/RuntimeModule.h"
#include "library/Text.h"
#include "library/TextualForm.h"

namespace quillet {

namespace {

bool isFile(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code form reports a path that cannot be examined as no file instead of throwing, so
  // the search just moves on.
  return std::filesystem::is_regular_file(path, error);
}

std::optional<bool> flagOf(const ScriptRecord& record, std::string_view key) {
  const ScriptValue* v = findKey(record, key);
  return v ? readIntegerFlag(*v) : std::nullopt;
}

}  // namespace

std::optional<std::string> Sounds::soundFile(const std::string& name) const {
  if (name.starts_with("/")) return isFile(name) ? std::optional(name) : std::nullopt;
  // A name is a name, never a path of its own.
  if (name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  // The user's data folder comes before the system's, so a sound the user installed wins over a
  // system one of the same name.
  std::vector<std::string> folders{g_get_user_data_dir()};
  for (const gchar* const* dir = g_get_system_data_dirs(); *dir; ++dir) folders.emplace_back(*dir);
  for (const auto& folder : folders)
    for (const char* extension : {".oga", ".ogg", ".wav"}) {
      const auto path = std::filesystem::path(folder) / "sounds/freedesktop/stereo" / (name + extension);
      if (isFile(path)) return path.string();
    }
  // The empty extension comes first, so a script may give the whole file name: "ding.mp3" matches
  // as it stands, "ding" goes on to ding.aiff, ding.aif and so forth.
  for (const char* extension : {"", ".aiff", ".aif", ".wav", ".oga", ".ogg", ".mp3", ".flac"}) {
    const auto path = std::filesystem::path(resourcesFolder_) / (name + extension);
    if (isFile(path)) return path.string();
  }
  return std::nullopt;
}

std::unique_ptr<SoundPlayback> Sounds::load(const std::string& path) {
  // Static, so once the symbol has been found later loads go straight to it, whichever Sounds
  // object asks.
  static SoundModuleLoad loadSound = nullptr;
  std::string error;
  if (!loadSound && !openRuntimeModule(kSoundModuleName, {{kSoundModuleLoadSymbol, reinterpret_cast<void**>(&loadSound)}},
                                                 &error)) {
    log_.write(fmt::format("Sounds cannot be played: {}", error));
    return nullptr;
  }
  return std::unique_ptr<SoundPlayback>(loadSound(path));
}

bool Sounds::playSound(const ScriptRecord& sent) {
  const ScriptRecord record = lowercaseKeyDictionary(sent);
  const ScriptValue* soundValue = findKey(record, "sound");
  const auto name = soundValue ? textualForm(*soundValue) : std::nullopt;
  if (!name || name->empty()) return false;

  std::shared_ptr<SoundPlayback> sound;
  if (auto found = nameToSoundDicDic_.find(*name); found != nameToSoundDicDic_.end()) sound = found->second.sound;
  if (!sound) {
    const auto file = soundFile(*name);
    if (!file) return false;
    sound = load(*file);
    if (!sound) return false;
    // The name is copied into the callback, and the weak pointer is tested before this is touched.
    sound->finished = [this, alive = std::weak_ptr<int>(lifetime_), name = *name] {
      if (!alive.expired()) soundDidFinishPlaying(name);
    };
  }
  // The sound is reused but the record is replaced whole: a later call that only pauses and
  // carries no "release" cancels the release an earlier record asked for.
  nameToSoundDicDic_[*name] = Entry{record, sound};

  const ScriptValue* commandValue = findKey(record, "command");
  const std::string command = commandValue ? lowercased(textualForm(*commandValue).value_or("")) : "";
  // play leaves a playing sound running, so a call without a command stops and rewinds first in
  // order to start over. The command "play" skips this and lets the sound go on.
  if (!commandValue) sound->stop();
  if (auto loops = flagOf(record, "loops")) sound->setLoops(*loops);
  if (const ScriptValue* volume = findKey(record, "volume"))
    if (auto v = readReal(*volume)) sound->setVolume(float(*v));
  if (!commandValue || command == "play") sound->play();
  else if (command == "stop") sound->stop();
  else if (command == "pause") sound->pause();
  else if (command == "resume") sound->resume();
  else if (command == "pauseresume") sound->isPlaying() ? sound->pause() : sound->resume();
  // The position is set after the command because stop rewinds and would undo it: stop with a
  // currenttime of 5 leaves the sound waiting at 5 seconds. The "stop" flag below comes last and
  // so overrides both.
  if (const ScriptValue* time = findKey(record, "currenttime"))
    if (auto t = readReal(*time)) sound->setCurrentTime(float(*t));
  if (flagOf(record, "stop").value_or(false)) sound->stop();
  return true;
}

void Sounds::soundDidFinishPlaying(const std::string& name) {
  const auto found = nameToSoundDicDic_.find(name);
  if (found == nameToSoundDicDic_.end() || !flagOf(found->second.record, "release").value_or(false)) return;
  // Not from inside the sound's own callback: the entry holds the sound.
  struct Release {
    Sounds* self;
    std::weak_ptr<int> alive;
    std::string name;
  };
  // The entry is erased from the main loop's next idle moment, and only if the Sounds object still
  // exists then.
  g_idle_add(
      [](gpointer data) -> gboolean {
        // Takes ownership first, so the Release is freed on both paths.
        std::unique_ptr<Release> release(static_cast<Release*>(data));
        if (!release->alive.expired()) release->self->nameToSoundDicDic_.erase(release->name);
        return G_SOURCE_REMOVE;
      },
      new Release{this, lifetime_, name});
}

}  // namespace quillet
