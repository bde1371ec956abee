#pragma once
// The one way every event source reaches the script: the event gate, the handler call, and the
// settings record the handler returns applied.

#include <string_view>

#include "library/ScriptValue.h"

namespace quillet {

class HandlerCallService {
public:
  virtual ~HandlerCallService() = default;
  // Calls the handler, whatever the gate says.
  virtual void callScriptHandler(std::string_view handlerName, ScriptList argv) = 0;
  // Whether the gate lets the event through now.
  virtual bool isDoEvent(std::string_view eventName) = 0;
  // Calls "do" + eventName when the gate lets the event through; whether it did.
  virtual bool callEventHandler(std::string_view eventName, ScriptList argv) = 0;
  // Counts a service request, opened file or URL: once one has come, the start event stays off.
  virtual void countServiceRequest() = 0;
  // Whether the event was switched off because the script has no handler for it.
  virtual bool isDisabledEvent(std::string_view eventName) = 0;
};

}  // namespace quillet
