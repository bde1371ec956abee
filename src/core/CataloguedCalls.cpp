#include "core/CataloguedCalls.h"

#include "core/HandlerCatalogue.h"
#include "library/SystemLog.h"

namespace quillet {

void CataloguedCalls::check(std::string_view handlerName) {
  if (catalogue_.entryRaising(handlerName) || logged_.contains(handlerName)) return;
  logged_.emplace(handlerName);
  log_.write(std::string(kUncataloguedHandlerLine) + std::string(handlerName));
}

void CataloguedCalls::doAppleScriptWithFunction(std::string_view handlerName, ScriptList argv) {
  check(handlerName);
  calls_.doAppleScriptWithFunction(handlerName, std::move(argv));
}

bool CataloguedCalls::doAppleScriptWithEvent(std::string_view eventName, ScriptList argv) {
  check("do" + std::string(eventName));
  return calls_.doAppleScriptWithEvent(eventName, std::move(argv));
}

}  // namespace quillet
