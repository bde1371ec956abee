/*
 * Collects handler entries and matches handler names against them, in lower case and with the
 * call's replaced characters. A fixed name must match whole, a suffixed one by its stem, and a
 * wholly chosen one only through its subscription callback. The lookups return pointers into the
 * entry vector, so a later addEntries can invalidate them.
 */
#include "core/HandlerCatalogue.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "core/ScriptCaller.h"
#include "library/Text.h"

namespace quillet {
namespace {

// A name as the engine looks it up: the call's replaced characters, in lower case.
std::string lookupName(std::string_view name) { return lowercased(ScriptCaller::sanitizedHandlerName(name)); }

// "do<…>": a name the script chooses whole.
bool isNamedWholly(const HandlerEntry& entry) { return hasChosenSuffix(entry) && handlerNameStem(entry) == "do"; }

}  // namespace

std::string_view handlerNameStem(const HandlerEntry& entry) {
  // Without a "<" find gives npos, which min cuts to the full length; "doHotKey<name>" gives 8
  // characters.
  return entry.name.substr(0, std::min(entry.name.find('<'), entry.name.size()));
}

bool hasChosenSuffix(const HandlerEntry& entry) { return entry.name.find('<') != std::string_view::npos; }

void HandlerCatalogue::addEntries(std::span<const HandlerEntry> entries, Subscribed subscribed) {
  for (const auto& entry : entries) {
    // Entries of this same call are compared too, and those added before a duplicate throws stay
    // in.
    for (const auto& known : entries_)
      if (lowercased(known.name) == lowercased(entry.name))
        throw std::logic_error(fmt::format("handler {} is in the catalogue twice", entry.name));
    entries_.push_back(entry);
    if (subscribed && isNamedWholly(entry)) subscriptions_.emplace_back(entry.name, subscribed);
  }
}

const HandlerEntry* HandlerCatalogue::entryFor(std::string_view handlerName) const {
  const std::string name = lookupName(handlerName);
  const HandlerEntry* found = nullptr;
  for (const auto& entry : entries_) {
    const std::string stem = lowercased(handlerNameStem(entry));
    if (!hasChosenSuffix(entry)) {
      if (name == stem) return &entry;
      continue;
    }
    // At least one character must follow the stem, so "doHotKey" alone does not match
    // "doHotKey<name>" here.
    if (isNamedWholly(entry) || name.size() <= stem.size() || !name.starts_with(stem)) continue;
    // On equal stem lengths the entry added first is kept.
    if (!found || handlerNameStem(*found).size() < stem.size()) found = &entry;
  }
  return found;
}

const HandlerEntry* HandlerCatalogue::entryRaising(std::string_view handlerName) const {
  if (const HandlerEntry* entry = entryFor(handlerName)) return entry;
  // The script chose the empty name ("doaftersec" with handler ""): the stem alone is called.
  const std::string name = lookupName(handlerName);
  for (const auto& entry : entries_)
    if (hasChosenSuffix(entry) && !isNamedWholly(entry) && name == lowercased(handlerNameStem(entry))) return &entry;
  for (const auto& [entryName, subscribed] : subscriptions_)
    if (subscribed(handlerName))
      for (const auto& entry : entries_)
        if (entry.name == entryName) return &entry;
  return nullptr;
}

size_t editDistance(std::string_view a, std::string_view b) {
  const std::string x = lowercased(a), y = lowercased(b);
  std::vector<size_t> row(y.size() + 1);
  // Row 0 is the cost of building each prefix of y from nothing: 0, 1, 2 and so on.
  std::iota(row.begin(), row.end(), size_t(0));
  for (size_t i = 1; i <= x.size(); ++i) {
    // One row serves the whole table, so diagonal saves the upper-left value before it is
    // overwritten. For "ab" and "b" the last cell goes 1, 1, 1.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

std::optional<std::string> HandlerCatalogue::nearestName(std::string_view name) const {
  std::optional<std::string> best;
  size_t bestDistance = 3;
  for (const auto& entry : entries_) {
    if (hasChosenSuffix(entry)) continue;
    const size_t d = editDistance(name, entry.name);
    // Starting at 3 admits distances 1 and 2; swapped letters, as in "doQiut" for "doQuit", cost
    // 2. Ties keep the earlier entry.
    if (d > 0 && d < bestDistance) {
      bestDistance = d;
      best = std::string(entry.name);
    }
  }
  return best;
}

}  // namespace quillet
