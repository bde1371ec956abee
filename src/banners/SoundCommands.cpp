// Commands that play sounds.

#include "banners/NotificationCommands.h"
#include "banners/Sounds.h"

namespace quillet {
namespace {

CommandReply playSound(Sounds& sounds, const CommandInput& in) {
  // A parameter that is no record gets no reply at all, while a record is answered with true or
  // false.
  if (!in.record) return std::nullopt;
  return ScriptValue(sounds.playSound(*in.record));
}

constexpr CommandRowFor<Sounds> kSoundCommandRows[] = {
    {FourCharCode("Play"), FourCharCode("Snd_"), "playSound", ParameterReading::Record, playSound},
};

}  // namespace

std::span<const CommandRowFor<Sounds>> soundCommands() { return kSoundCommandRows; }

}  // namespace quillet
