/*
 * Looks for likely mistakes in a script that has already been read into table constructors, calls
 * and text literals. Tables that look like settings have their keys and literal values compared
 * with the known keys, and calls are compared with the command registry; both use the same edit
 * distance test to suggest a name. The findings are then merged into source order. A separate test
 * tells whether a handler's name can come from a text in the script.
 */
#include "app/ScriptCheck.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/CommandRegistry.h"
#include "core/HandlerCatalogue.h"
#include "core/ScriptCaller.h"
#include "library/Text.h"

namespace quillet {
namespace {

// What the `quillet` table holds besides the commands.
constexpr std::string_view kEngineFunctions[] = {"send", "constant", "menuText"};

// A misspelling rather than a name of the script's own: at most two edits, in a name long enough
// that two edits do not make it another word.
bool isNear(std::string_view name, std::string_view known) {
  // Distance 0 is the name itself, not a misspelling. For example "titel" is near "title", but
  // "siez" is never near "size", having only four letters.
  const size_t d = editDistance(name, known);
  return d > 0 && d <= 2 && name.size() >= 5;
}

template <class Names>
std::optional<std::string_view> nearestOf(std::string_view name, const Names& names) {
  std::optional<std::string_view> best;
  // The strict comparison below keeps the first of several equally near names.
  size_t bestDistance = SIZE_MAX;
  for (std::string_view known : names)
    if (isNear(name, known))
      if (const size_t d = editDistance(name, known); d < bestDistance) {
        bestDistance = d;
        best = known;
      }
  return best;
}

void checkSettingsFields(const TableConstructor& table, std::span<const SettingsKeyKind> keys,
                         std::vector<ScriptFinding>& findings) {
  for (const auto& field : table.fields) {
    // Only the script's key is lowercased, so the known keys must be in lowercase already.
    const std::string key = lowercased(field.key);
    const auto known = std::ranges::find(keys, key, &SettingsKeyKind::key);
    if (known != keys.end()) {
      if (auto why = settingsValueMisfit(field.value, known->kind))
        findings.push_back({field.line, fmt::format("settings key \"{}\" expects a {}: {}", key,
                                                    settingsValueKindName(known->kind), *why)});
      continue;
    }
    // An unknown key with no near match is passed over, since it may be a field of the script's
    // own.
    std::vector<std::string_view> names;
    for (const auto& k : keys) names.push_back(k.key);
    if (auto near = nearestOf(key, names))
      findings.push_back(
          {field.line, fmt::format("unknown settings key \"{}\" (did you mean \"{}\"?)", field.key, *near)});
  }
}

void checkCall(const CommandCall& call, const CommandRegistry& commands, std::vector<ScriptFinding>& findings) {
  // These are not in the command registry, so without this test each use would be reported as no
  // command.
  if (std::ranges::find(kEngineFunctions, call.name) != std::end(kEngineFunctions)) return;
  if (commands.findByName(call.name)) {
    if (call.arguments > 1) findings.push_back({call.line, severalParametersAdvice(call.name, call.arguments)});
    return;
  }
  // Unlike an unknown settings key, an unknown command is reported even when nothing is near it.
  std::vector<std::string_view> names;
  for (const CommandRow* row : commands.rows()) names.push_back(row->name);
  const auto near = nearestOf(call.name, names);
  findings.push_back({call.line, near ? fmt::format("quillet.{} is no command (did you mean quillet.{}?)",
                                                   call.name, *near)
                                      : fmt::format("quillet.{} is no command; the call fails", call.name)});
}

}  // namespace

std::vector<ScriptFinding> findScriptMistakes(const SourceReading& reading, std::span<const SettingsKeyKind> keys,
                                              const CommandRegistry& commands) {
  std::vector<ScriptFinding> findings;
  for (const auto& table : reading.constructors) {
    // One known key is enough to have the whole table checked, even if no handler returns it; a
    // returned table is checked even if it holds none.
    const bool settings = table.returned || std::ranges::any_of(table.fields, [&](const ConstructorField& field) {
                            return std::ranges::find(keys, lowercased(field.key), &SettingsKeyKind::key) != keys.end();
                          });
    if (settings) checkSettingsFields(table, keys, findings);
  }
  for (const auto& call : reading.calls) checkCall(call, commands, findings);
  // Table findings were all added before call findings, so they are sorted by line here; on one
  // line the tables' findings stay first.
  std::ranges::stable_sort(findings, {}, &ScriptFinding::line);
  return findings;
}

bool namedByScriptText(std::string_view handlerName, const SourceReading& reading) {
  // Both sides are sanitized and lowercased before comparing: a handler that becomes "dorefresh"
  // matches a text that becomes "refresh".
  const std::string name = lowercased(ScriptCaller::sanitizedHandlerName(handlerName));
  if (!name.starts_with("do")) return false;
  return std::ranges::any_of(reading.texts, [&](const std::string& text) {
    return !text.empty() && lowercased(ScriptCaller::sanitizedHandlerName(text)) == std::string_view(name).substr(2);
  });
}

}  // namespace quillet
