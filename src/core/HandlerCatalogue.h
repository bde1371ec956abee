#pragma once
// Every handler the runtime calls, by the name the script defines: what calls it, with which
// arguments, and the gate's event for it. Each feature adds the rows of the handlers it raises
// when it is installed, so the catalogue is what this runtime raises; `quillet help handlers`,
// `quillet check` and the diagnostics read it.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

struct HandlerEntry {
  // The handler's name; a trailing "<…>" part is a name the script chooses (doHotKey<name>).
  // "do<…>" alone is a name wholly the script's: a broadcast or store key it subscribes to.
  std::string_view name;
  // The arguments before the two app-info records every handler gets last.
  std::string_view arguments;
  // The event name of the event gate, or "" for handlers called without it.
  std::string_view event;
  // What makes the runtime call it.
  std::string_view calledWhen;
};

// The part of a catalogue name before its "<…>" suffix ("doHotKey" for "doHotKey<name>"); the
// whole name when it has none.
std::string_view handlerNameStem(const HandlerEntry& entry);
bool hasChosenSuffix(const HandlerEntry& entry);

class HandlerCatalogue {
public:
  // Whether a handler name (as the runtime calls it) is one the applet subscribed to now.
  using Subscribed = std::function<bool(std::string_view handlerName)>;

  // Throws std::logic_error when a name is listed already. subscribed answers for the entries
  // named wholly by the script ("do<notification>"); they match no name without it.
  void addEntries(std::span<const HandlerEntry> entries, Subscribed subscribed = {});

  // In the order they were added.
  const std::vector<HandlerEntry>& entries() const { return entries_; }

  // The entry a handler name (any letter case, any characters the call replaces by "_") falls
  // under: the same fixed name, or the longest stem with a suffix after it. Nothing for a name
  // only a subscription can call.
  const HandlerEntry* entryFor(std::string_view handlerName) const;
  // entryFor, or else a stem whose chosen name is empty, or else the entry of a subscription of
  // the applet's that calls the name now.
  const HandlerEntry* entryRaising(std::string_view handlerName) const;

  // The fixed handler name (one without a chosen suffix) nearest to name, when name is a likely
  // misspelling of it: one or two edits away, letter case ignored.
  std::optional<std::string> nearestName(std::string_view name) const;

private:
  std::vector<HandlerEntry> entries_;
  std::vector<std::pair<std::string_view, Subscribed>> subscriptions_;  // by entry name
};

// The Levenshtein distance between two texts, compared byte by byte ignoring ASCII letter case.
size_t editDistance(std::string_view a, std::string_view b);

}  // namespace quillet
