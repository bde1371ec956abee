#pragma once
// The handler calls of the features, each held against the handler catalogue on its way to the
// script: a name the catalogue does not list is one the runtime raises undocumented, which
// `quillet check` and `quillet help handlers` would not know of. It is logged once per name (the
// tests fail on that line), and the call goes on.

#include <set>
#include <string>
#include <string_view>

#include "core/HandlerCallService.h"

namespace quillet {

class HandlerCatalogue;
class SystemLog;

// What the log line about such a name starts with.
inline constexpr std::string_view kUncataloguedHandlerLine =
    "the runtime calls a handler its catalogue does not list: ";

class CataloguedCalls final : public HandlerCallService {
public:
  CataloguedCalls(HandlerCallService& calls, const HandlerCatalogue& catalogue, SystemLog& log)
      : calls_(calls), catalogue_(catalogue), log_(log) {}

  void callScriptHandler(std::string_view handlerName, ScriptList argv) override;
  bool callEventHandler(std::string_view eventName, ScriptList argv) override;
  bool isDoEvent(std::string_view eventName) override { return calls_.isDoEvent(eventName); }
  void countServiceRequest() override { calls_.countServiceRequest(); }
  bool isDisabledEvent(std::string_view eventName) override { return calls_.isDisabledEvent(eventName); }

private:
  void check(std::string_view handlerName);

  HandlerCallService& calls_;
  const HandlerCatalogue& catalogue_;
  SystemLog& log_;
  std::set<std::string, std::less<>> logged_;
};

}  // namespace quillet
