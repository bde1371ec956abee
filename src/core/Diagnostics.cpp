/*
 * Hands a mistake to the listeners, in the order added, the first time its kind and message occur
 * together.
 */
#include "core/Diagnostics.h"

namespace quillet {

void Diagnostics::report(std::string_view kind, std::string message) {
  if (!said_.emplace(std::string(kind), message).second) return;
  const Diagnostic diagnostic{std::string(kind), std::move(message)};
  for (const auto& listener : listeners_) listener(diagnostic);
}

}  // namespace quillet
