#pragma once
// The command rows of key and mouse synthesis: `postKeyEvent`, `moveMouse`, `mouseClick`.

#include <span>

#include "core/Command.h"

namespace quillet {

class InputSynthesizer;

std::span<const CommandRowFor<InputSynthesizer>> inputSynthesisCommands();

}  // namespace quillet
