/*
 * Sends a command by name with its parameter as a descriptor and converts the reply back to a
 * value.
 */
#include "commands/TextCommandTestSupport.h"

#include "core/CommandRegistry.h"
#include "core/Descriptor.h"

namespace quillet::testing {

std::optional<ScriptValue> TextCommandTest::send(std::string_view command, const ScriptValue& parameter) {
  const CommandRow* row = applet_.app().commands().findByName(command);
  EXPECT_NE(row, nullptr) << command;
  if (!row) return std::nullopt;
  auto reply = serveCommand(*row, valueToDescriptor(parameter));
  // An empty reply is allowed; one that cannot be converted fails the test.
  if (!reply) return std::nullopt;
  auto value = descriptorToValue(*reply);
  EXPECT_TRUE(value) << "a reply that does not convert back";
  return value;
}

}  // namespace quillet::testing
