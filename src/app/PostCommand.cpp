/*
 * Reads the words of the command line into a name, an optional object and an info record, then
 * posts them, with exit status 2 for bad usage and 1 for a failed posting.
 */
#include "app/PostCommand.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>

#include "library/ValueJson.h"
#include "platform/linux/DBusNotificationCenter.h"

namespace quillet {
namespace {

constexpr const char* kPostUsage = "usage: quillet post NAME [--object TEXT] [--info JSON-OBJECT]\n";

int postUsageError(const std::string& message) {
  std::fprintf(stderr, "quillet: %s\n%s", message.c_str(), kPostUsage);
  return 2;
}

}  // namespace

int postCommand(const std::vector<std::string>& args) {
  std::optional<std::string> name, object;
  ScriptRecord userInfo;
  for (size_t i = 0; i < args.size(); ++i) {
    // An option that is the last word has no value and falls through to the usage error, as does a
    // second plain word.
    if (args[i] == "--object" && i + 1 < args.size()) {
      object = args[++i];
    } else if (args[i] == "--info" && i + 1 < args.size()) {
      // The false argument turns parse exceptions off; bad JSON comes back discarded and joins
      // arrays and plain values in the same error.
      const auto json = nlohmann::json::parse(args[++i], nullptr, false);
      auto value = json.is_discarded() ? std::nullopt : valueFromJson(json);
      if (!value || !value->isRecord()) return postUsageError("--info needs a JSON object");
      userInfo = std::move(value->record());
    } else if (!args[i].starts_with("-") && !name) {
      name = args[i];
    } else {
      return postUsageError("unexpected argument \"" + args[i] + "\"");
    }
  }
  if (!name || name->empty()) return postUsageError("no notification name given");
  if (auto failure = platform::linux_desktop::postDistributedNotification(*name, object.value_or(""), userInfo)) {
    std::fprintf(stderr, "quillet: the notification could not be posted: %s\n", failure->c_str());
    return 1;
  }
  return 0;
}

}  // namespace quillet
