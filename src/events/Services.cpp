#include "events/Services.h"

#include <glib.h>

#include "core/HandlerCallService.h"
#include "core/ScriptCaller.h"

namespace quillet {

ServiceRequest serviceRequestFromRecord(const ScriptRecord& record) {
  ServiceRequest request;
  for (const auto& [key, value] : lowercaseKeyDictionary(record)) {
    const auto* name = std::get_if<std::string>(&key);
    if (name && *name == "files") {
      // A list that cannot be read as paths delivers the empty list.
      request.files.emplace();
      if (value.isList())
        for (const auto& item : value.list())
          if (item.isText()) request.files->push_back(item);
    } else if (name && *name == "text" && value.isText()) {
      request.text = value.text();
    } else if (name && *name == "url" && value.isText()) {
      request.url = value.text();
    } else {
      // Also reached by a known key with a value of the wrong kind: a number under "text" leaves
      // the text unset, and the mark then keeps doService from calling the bare "doService".
      request.otherContent = true;
    }
  }
  return request;
}

Services::Services(HandlerCallService& calls, std::function<void()> countRequest,
                   std::function<void(const std::string&)> putOnClipboard)
    : calls_(calls),
      countRequest_(std::move(countRequest)),
      putOnClipboard_(std::move(putOnClipboard)) {}

std::optional<std::string> Services::doService(const ServiceRequest& request) {
  if (request.files)
    calls_.callScriptHandler("doFileService", {ScriptValue(ScriptCaller::correctPath(*request.files))});
  else if (request.text)
    calls_.callScriptHandler("doTextService", {ScriptValue(*request.text)});
  else if (request.url)
    calls_.callScriptHandler("doOpenURL", {ScriptValue(*request.url)});
  else if (!request.otherContent)
    calls_.callScriptHandler("doService", {});
  countRequest_();
  // Once set, the replacement answers every later request, whatever its handler returned.
  if (!serviceReplaceString || !serviceReplaceString->isText()) return std::nullopt;
  const std::string& replacement = serviceReplaceString->text();
  if (putOnClipboard_) putOnClipboard_(replacement);
  return replacement;
}

void Services::openFiles(const ScriptList& paths) {
  calls_.callScriptHandler("doOpenFile", {ScriptValue(ScriptCaller::correctPath(paths))});
  countRequest_();
}

void Services::getURL(const std::optional<std::string>& url) {
  if (url) calls_.callScriptHandler("doOpenURL", {ScriptValue(*url)});
  countRequest_();
}

void Services::openURIs(const std::vector<std::string>& uris) {
  ScriptList paths;
  std::vector<std::string> urls;
  for (const auto& uri : uris) {
    if (uri.starts_with("/")) {
      paths.emplace_back(uri);
    } else if (gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
      paths.emplace_back(std::string(path));
      g_free(path);
    } else {
      urls.push_back(uri);
    }
  }
  // Files go first, whatever the mix: "/a", "mailto:x", "/b" gives one call with both paths, then
  // one for the URL.
  if (!paths.empty()) openFiles(paths);
  for (const auto& url : urls) getURL(url);
}

namespace {

CommandReply getURLCommand(Services& services, const CommandInput& input) {
  services.getURL(input.text);
  return std::nullopt;
}

const CommandRowFor<Services> kServiceCommands[] = {
    {FourCharCode("GURL"), FourCharCode("GURL"), "getURL", ParameterReading::Text, getURLCommand},
};

}  // namespace

std::span<const CommandRowFor<Services>> serviceCommands() { return kServiceCommands; }

}  // namespace quillet
