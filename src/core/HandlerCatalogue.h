#pragma once
// Every handler the runtime calls, by the name the script defines: what calls it, with which
// arguments, and the settings key that asks for it. `quillet check` and the diagnostics read it.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillet {

struct HandlerEntry {
  // The handler's name; a trailing "<…>" part is a name the script chooses (doHotKey<name>).
  std::string_view name;
  // The arguments before the two app-info records every handler gets last.
  std::string_view arguments;
  // The event name of the event gate, or "" for handlers called without it.
  std::string_view event;
  // What makes the runtime call it.
  std::string_view calledWhen;
};

std::span<const HandlerEntry> handlerCatalogue();

// The part of a catalogue name before its "<…>" suffix ("doHotKey" for "doHotKey<name>"); the
// whole name when it has none.
std::string_view handlerNameStem(const HandlerEntry& entry);
bool hasChosenSuffix(const HandlerEntry& entry);

// The entry a handler name (any letter case) falls under: the same fixed name, or the longest
// stem with a suffix after it. Nothing for a name only a broadcast subscription can call.
const HandlerEntry* catalogueEntryFor(std::string_view handlerName);

// The fixed handler name (one without a chosen suffix) nearest to name, when name is a likely
// misspelling of it: one or two edits away, letter case ignored.
std::optional<std::string> nearestHandlerName(std::string_view name);

// The Levenshtein distance between two texts, compared byte by byte ignoring ASCII letter case.
size_t editDistance(std::string_view a, std::string_view b);

}  // namespace quillet
