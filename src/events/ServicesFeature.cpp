// Services in the runtime: the "GURL" command, and the driver's `open` and `service` operations,
// which hand the applet files, URLs and service requests as another program would.

#include "core/CommandRegistry.h"
#include "core/ControlOps.h"
#include "core/Feature.h"
#include "core/HandlerCallService.h"
#include "core/HandlerCatalogue.h"
#include "core/SettingsInterpreter.h"
#include "events/Services.h"
#include "library/ValueJson.h"
#include "platform/Platform.h"

namespace quillet {
namespace {

using nlohmann::json;

// {"files":[…]} or {"url":"…"}.
ControlAnswer openOp(Services& services, const json& request) {
  // Looked up before "url", so a request with both opens the files and leaves the URL alone.
  if (auto files = request.find("files"); files != request.end()) {
    if (!files->is_array()) return ControlError{"\"files\" must be a list of paths"};
    ScriptList paths;
    for (const auto& f : *files) {
      // The whole list is checked before anything is opened: one entry that is not text refuses
      // the request, and no handler has run by then. An empty list passes and still reaches
      // openFiles.
      if (!f.is_string()) return ControlError{"\"files\" must be a list of paths"};
      paths.emplace_back(f.get<std::string>());
    }
    services.openFiles(paths);
    return json::object();
  }
  if (auto url = request.find("url"); url != request.end()) {
    if (!url->is_string()) return ControlError{"\"url\" must be text"};
    services.getURL(url->get<std::string>());
    return json::object();
  }
  return ControlError{"give \"files\" or \"url\""};
}

// {"files":[…]} | {"text":"…"} | {"url":"…"} | {} → {"replacement":…} when there is one.
ControlAnswer serviceOp(Services& services, const json& request) {
  json content = request;
  // These two keys address the operation and are not content. Left in, they would set
  // otherContent, and a request with nothing else would no longer reach the "doService" handler.
  for (const char* key : {"op", "id"}) content.erase(key);
  auto value = valueFromJson(content);
  if (!value || !value->isRecord()) return ControlError{"the request's content cannot be read"};
  json out = json::object();
  // The key is left out when there is no replacement, so the driver can tell that from an empty
  // text.
  if (auto replacement = services.doService(serviceRequestFromRecord(value->record())))
    out["replacement"] = *replacement;
  return out;
}

const ControlOpFor<Services> kServicesOps[] = {
    {"open", openOp},
    {"service", serviceOp},
};

using K = SettingsValueKind;

void setReplaceString(Services& services, const ScriptValue& v, const ScriptRecord&) { services.serviceReplaceString = v; }

const SettingsRowFor<Services> kServiceRows[] = {
    {40, "replacestring", K::Any, setReplaceString},
    {50, "replacetext", K::Any, setReplaceString},
};

// The services' part of the settings in `state`, beside the core's (which comes first).
const StateContributorFor<Services> kServiceState[] = {
    [](Services& services, json& state) {
      state["settings"]["serviceReplaceString"] =
          services.serviceReplaceString ? valueToJson(*services.serviceReplaceString) : json();
    },
};

constexpr HandlerEntry kServiceHandlers[] = {
    {"doOpenFile", "paths", "", "files are opened with the applet (existing paths; folders end in \"/\")"},
    {"doOpenURL", "url", "", "a URL of one of the applet's schemes is opened with it, or a service request carries a URL"},
    {"doFileService", "paths", "", "a service request carries files"},
    {"doTextService", "text", "", "a service request carries text"},
    {"doService", "", "", "a service request carries nothing"},
};

}  // namespace

void installServices(FeatureServices& services) {
  auto& calls = services.calls;
  platform::Pasteboard& pasteboard = *services.platform.pasteboard;
  auto& component = services.components.make<Services>(
      calls, [&calls] { calls.countServiceRequest(); },
      [&pasteboard](const std::string& text) { pasteboard.setText(platform::Selection::Clipboard, text); });
  services.settings.addRows(std::span<const SettingsRowFor<Services>>(kServiceRows), component);
  services.commands.addFamily(serviceCommands(), component);
  services.control.addStateContributors(kServiceState, component);
  services.control.addOps(kServicesOps, component);
  services.handlers.addEntries(kServiceHandlers);
}

}  // namespace quillet
