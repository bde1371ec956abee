#pragma once
// The boundary between the runtime and the module that plays sounds with GStreamer. GStreamer
// and its plug-ins are mapped only by a run that plays a sound.

#include <functional>
#include <string>

namespace quillet {

inline constexpr const char* kSoundModuleName = "quillet-sound";

// One loaded sound file. Runs on the main loop; finished runs there when the sound has played to
// its end without looping.
class SoundPlayback {
public:
  virtual ~SoundPlayback() = default;
  virtual void play() = 0;  // a sound that is playing goes on
  virtual void stop() = 0;  // and back to the beginning
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual bool isPlaying() const = 0;
  virtual void setLoops(bool loops) = 0;
  virtual void setVolume(double volume) = 0;
  virtual void setCurrentTime(double seconds) = 0;
  std::function<void()> finished;
};

extern "C" {
// The sound in the file at path, to be owned by the caller; nullptr when GStreamer cannot start.
// QUILLET_AUDIO_SINK names the audio sink element to use instead of the desktop's (tests use
// "fakesink").
using SoundModuleLoad = SoundPlayback* (*)(const std::string& path);
}
inline constexpr const char* kSoundModuleLoadSymbol = "quillet_sound_load";

}  // namespace quillet
