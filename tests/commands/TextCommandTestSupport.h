#pragma once
// Tests of the text, regular-expression and path commands: commands sent by name through the
// registry, as the script sends them, to a hub on the headless platform.

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "core/Command.h"
#include "library/ScriptValue.h"
#include "support/ScriptValues.h"
#include "support/TestApplet.h"

namespace quillet::testing {

class TextCommandTest : public ::testing::Test {
protected:
  void SetUp() override { setSetObjectNullValue(ScriptValue::missing()); }
  void TearDown() override { setSetObjectNullValue(std::nullopt); }

  // Nothing for an empty reply.
  std::optional<ScriptValue> send(std::string_view command, const ScriptValue& parameter);
  std::optional<ScriptValue> send(std::string_view command, std::initializer_list<ScriptValue> items) {
    return send(command, ScriptValue(ScriptList(items)));
  }

  TestApplet applet_;
};

inline ScriptValue integer(int64_t value) { return ScriptValue::integer(value); }

}  // namespace quillet::testing
