#pragma once
// What other programs hand the applet to work on: service requests (selected text, files or a
// URL, answered with replacement text), files and URLs opened with the applet, and the "GURL"
// command. Each delivery counts as a service request, which keeps the start event
// "runwithnoservicenoopenfilenoopenurl" and the init script from running.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/Command.h"
#include "library/ScriptValue.h"

namespace quillet {

class HandlerCallService;

// The content of a service request; what it carries decides the handler, in this order of
// preference: files, text, URL, nothing at all. Content of any other kind calls nothing.
struct ServiceRequest {
  std::optional<ScriptList> files = std::nullopt;  // the paths as given (anything not text is dropped)
  std::optional<std::string> text = std::nullopt;
  std::optional<std::string> url = std::nullopt;
  bool otherContent = false;  // content of a kind none of the above
};

// Reads a request from a record with "files" (a list of paths; anything else is the empty list),
// "text" and "url" (text); keys are compared ignoring case, and any other key is other content.
ServiceRequest serviceRequestFromRecord(const ScriptRecord& record);

class Services {
public:
  // countRequest adds one to the count of service requests; putOnClipboard places text where
  // the requesting program takes it.
  Services(HandlerCallService& calls, std::function<void()> countRequest,
           std::function<void(const std::string&)> putOnClipboard);

  // A service request: calls its handler, then answers the replacement text (also placed on
  // the CLIPBOARD) when the settings hold one.
  std::optional<std::string> doService(const ServiceRequest& request);
  // Files opened with the applet: "doOpenFile" with the existing paths in order, folders with a
  // trailing "/" unless they are packages.
  void openFiles(const ScriptList& paths);
  // A URL opened with the applet: "doOpenURL" with it, when there is one.
  void getURL(const std::optional<std::string>& url);
  // Opened items as a desktop hands them over: file: URIs (and plain paths) are files, given to
  // one "doOpenFile" call in order; every other URI goes to "doOpenURL" on its own.
  void openURIs(const std::vector<std::string>& uris);

  // The replacement text a service request answers: "replacestring" or "replacetext".
  std::optional<ScriptValue> serviceReplaceString;

private:
  HandlerCallService& calls_;
  std::function<void()> countRequest_;
  std::function<void(const std::string&)> putOnClipboard_;
};

// The "GURL" command, bound to the services.
std::span<const CommandRowFor<Services>> serviceCommands();

}  // namespace quillet
