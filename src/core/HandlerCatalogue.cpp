/*
 * Keeps a fixed table of handler names and answers questions about a name against it.
 * catalogueEntryFor finds the row a name belongs to, by equality for fixed names and by prefix for
 * names with a "<" part, while nearestHandlerName uses editDistance to suggest a fixed name for a
 * misspelt one. Comparisons are made on lower-case copies. The entries handed out point into the
 * static table, so they stay valid while the program runs.
 */
#include "core/HandlerCatalogue.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "library/Text.h"

namespace quillet {
namespace {

// Columns follow HandlerEntry: name, arguments, event, calledWhen. Row order matters only for
// ties, where the lookups below keep the earlier row.
constexpr HandlerEntry kHandlers[] = {
    {"doInit", "", "init", "the applet starts, before doRun; its settings are applied first"},
    {"doRun", "", "run", "the applet starts"},
    {"doRunWithNoServiceNoOpenFileNoOpenURL", "", "runwithnoservicenoopenfilenoopenurl",
     "0.4 s after the start, when nothing was opened through the applet"},
    {"doReopen", "", "reopen", "the applet is started again while it runs"},
    {"doOpenFile", "paths", "", "files are opened with the applet (existing paths; folders end in \"/\")"},
    {"doOpenURL", "url", "", "a URL of one of the applet's schemes is opened with it, or a service request carries a URL"},
    {"doFileService", "paths", "", "a service request carries files"},
    {"doTextService", "text", "", "a service request carries text"},
    {"doService", "", "", "a service request carries nothing"},
    {"doQuit", "", "quit", "the applet quits; its properties are stored after it"},
    {"doIdle", "", "", "every \"idlesec\" seconds"},
    {"doAfterSec<name>", "userInfo", "", "once, \"sec\" seconds after a \"doaftersec\" record named <name>"},
    {"doSelectMenuItem", "title, tag", "selectmenuitem", "a menu item of the script's menus is chosen"},
    {"doMenuDidClose", "", "menudidclose", "a menu closes without a choice"},
    {"doClickMenuBarItem", "", "clickmenubaritem", "a left click on a status item without a menu"},
    {"doDoubleClickMenuBarItem", "", "doubleclickmenubaritem", "a double (or middle) click on the status item"},
    {"doRightClickMenuBarItem", "", "rightclickmenubaritem", "a right click on the status item"},
    {"doHotKey<name>", "", "", "the hot key registered under <name> in \"hotkeylist\" is pressed"},
    {"doFSEvent", "paths", "", "files changed in a folder of \"fseventfolderlist\" (batched for 1 s)"},
    {"doCommandResult<handler>", "output, error, status, command", "",
     "a shell command started with \"command\" or doCommand whose \"handler\" is <handler> ended"},
    {"doHandler<name>", "record", "", "the script's runHandler command with \"handler\" <name>"},
    {"do<notification>", "name, object, userInfo", "",
     "a broadcast of \"nsdistributednotificationlist\" or \"nsworkspacenotificationlist\""},
    {"do<key>", "value", "", "a dynamic-store key of \"scnotificationlist\" changed"},
};

}  // namespace

std::span<const HandlerEntry> handlerCatalogue() { return kHandlers; }

std::string_view handlerNameStem(const HandlerEntry& entry) {
  // Without a "<", find gives npos and min cuts it to the full length. For "doHotKey<name>" it
  // gives 8, which leaves "doHotKey".
  return entry.name.substr(0, std::min(entry.name.find('<'), entry.name.size()));
}

bool hasChosenSuffix(const HandlerEntry& entry) { return entry.name.find('<') != std::string_view::npos; }

const HandlerEntry* catalogueEntryFor(std::string_view handlerName) {
  const std::string name = lowercased(handlerName);
  const HandlerEntry* found = nullptr;
  for (const auto& entry : kHandlers) {
    const std::string stem = lowercased(handlerNameStem(entry));
    if (!hasChosenSuffix(entry)) {
      // An equal fixed name ends the search at once, even when a stem has matched before it.
      if (name == stem) return &entry;
      continue;
    }
    // "do" alone (a broadcast's handler) fits every name: it never counts as a match.
    if (stem == "do" || name.size() <= stem.size() || !name.starts_with(stem)) continue;
    // Only a strictly longer stem replaces the match so far. A stem with nothing after it was
    // skipped above, so "doHotKey" alone finds no entry.
    if (!found || handlerNameStem(*found).size() < stem.size()) found = &entry;
  }
  return found;
}

// Keeps a single row of the distance table. After pass i, row[j] is the distance between the first
// i bytes of x and the first j bytes of y; it starts as 0, 1, 2 and so on, the cost of building y
// from nothing.
size_t editDistance(std::string_view a, std::string_view b) {
  const std::string x = lowercased(a), y = lowercased(b);
  std::vector<size_t> row(y.size() + 1);
  std::iota(row.begin(), row.end(), size_t(0));
  for (size_t i = 1; i <= x.size(); ++i) {
    // Holds the previous pass's value at j - 1, which the single row is about to lose.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      const size_t above = row[j];
      // The three choices are dropping a byte of x, adding one of y, or replacing one, which is
      // free when they are equal. Two swapped letters cost 2.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

std::optional<std::string> nearestHandlerName(std::string_view name) {
  std::optional<std::string> best;
  // Starting at 3 with a strict comparison admits only distances 1 and 2: "doQiut" is 2 away from
  // "doQuit" and finds it.
  size_t bestDistance = 3;
  for (const auto& entry : kHandlers) {
    if (hasChosenSuffix(entry)) continue;
    const size_t d = editDistance(name, entry.name);
    // Distance 0, the same name in any letter case, is passed over and the search goes on with the
    // other names.
    if (d > 0 && d < bestDistance) {
      bestDistance = d;
      best = std::string(entry.name);
    }
  }
  return best;
}

}  // namespace quillet
