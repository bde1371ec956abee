#pragma once
// `quillet post NAME [--object TEXT] [--info JSON]`: posts a distributed notification on the
// session bus, as any program may, for applets and monitors to hear.

#include <string>
#include <vector>

namespace quillet {

// args are the words after "post"; the exit status.
int postCommand(const std::vector<std::string>& args);

}  // namespace quillet
