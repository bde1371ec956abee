#include "core/CataloguedCalls.h"

#include "core/HandlerCatalogue.h"
#include "library/SystemLog.h"

namespace quillet {

void CataloguedCalls::check(std::string_view handlerName) {
  if (catalogue_.entryRaising(handlerName) || logged_.contains(handlerName)) return;
  logged_.emplace(handlerName);
  log_.write(std::string(kUncataloguedHandlerLine) + std::string(handlerName));
}

void CataloguedCalls::callScriptHandler(std::string_view handlerName, ScriptList argv) {
  check(handlerName);
  calls_.callScriptHandler(handlerName, std::move(argv));
}

bool CataloguedCalls::callEventHandler(std::string_view eventName, ScriptList argv) {
  check("do" + std::string(eventName));
  return calls_.callEventHandler(eventName, std::move(argv));
}

}  // namespace quillet
