// The reference pages name exactly what the code's tables hold: a settings key, handler, command,
// control op, key name or program command added without its line fails here, and so does a line
// left behind after its row went.

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "app/DocPages.h"
#include "core/CommandRegistry.h"
#include "core/HandlerCatalogue.h"
#include "core/SettingsCheck.h"
#include "core/SettingsInterpreter.h"
#include "support/CodeTables.h"
#include "support/TestApplet.h"

using namespace quillet;
using namespace quillet::testing;

namespace {

std::string_view page(std::string_view topic) {
  for (const auto& p : docPages())
    if (p.topic == topic) return p.text;
  return {};
}

// The first cell of every table row that begins with a name in backticks, with the other cells.
std::vector<std::vector<std::string>> tableRows(std::string_view topic) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines{std::string(page(topic))};
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("| `")) continue;
    std::vector<std::string> cells;
    const size_t close = line.find('`', 3);
    cells.push_back(line.substr(3, close - 3));
    std::istringstream rest(line.substr(close + 1));
    std::string cell;
    std::getline(rest, cell, '|');  // the end of the first cell
    while (std::getline(rest, cell, '|')) {
      const size_t first = cell.find_first_not_of(' '), last = cell.find_last_not_of(' ');
      cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

Names documented(std::string_view topic) {
  Names names;
  for (const auto& row : tableRows(topic)) names.insert(row[0]);
  return names;
}

}  // namespace

TEST(DocPagesTest, EachPageNamesExactlyWhatItsTableInTheCodeHolds) {
  const struct {
    std::string_view topic;
    Names (*inCode)();
  } pages[] = {
      {"settings", settingsKeyNames}, {"handlers", handlerNames}, {"commands", commandNames},
      {"control", controlOpNames},    {"keys", keyNamesAndModifiers}, {"cli", programCommands},
      {"menus", menuDirectives},
  };
  for (const auto& p : pages) {
    const Names docs = documented(p.topic), code = p.inCode();
    ASSERT_FALSE(docs.empty()) << "no page " << p.topic;
    for (const auto& name : code) EXPECT_TRUE(docs.contains(name)) << p.topic << ": " << name << " is not documented";
    for (const auto& name : docs) EXPECT_TRUE(code.contains(name)) << p.topic << ": " << name << " is documented but gone";
  }
}

TEST(DocPagesTest, SettingsPageGivesEachKeyTheKindItIsCheckedAgainst) {
  const auto kinds = settingsKeyKinds();
  for (const auto& row : tableRows("settings")) {
    const auto known = std::ranges::find(kinds, row[0], &SettingsKeyKind::key);
    if (known == kinds.end()) continue;  // reported by the test above
    ASSERT_GE(row.size(), 2u);
    EXPECT_EQ(row[1], settingsValueKindName(known->kind)) << row[0];
  }
}

TEST(DocPagesTest, EveryKeyTheInterpreterAppliesHasAKindAndEachIsDocumentedOnce) {
  // The keys with a kind are the rows' keys and the two keys rows read beside their own.
  Names rows{"menubaritemlength", "menubaritemhtmltitlebaseurl"};
  quillet::testing::TestApplet applet;
  for (const auto& row : applet.app().settings().rows()) rows.insert(std::string(row.key));
  EXPECT_EQ(settingsKeyNames(), rows);
  std::multiset<std::string> documented;
  for (const auto& row : tableRows("settings")) documented.insert(row[0]);
  for (const auto& key : rows) EXPECT_LE(documented.count(key), 1u) << key << " is listed more than once";
}

TEST(DocPagesTest, HandlersPageArgumentsFollowTheCatalogue) {
  quillet::testing::TestApplet applet;
  const auto& catalogue = applet.app().handlerCatalogue().entries();
  for (const auto& row : tableRows("handlers")) {
    const auto entry = std::find_if(catalogue.begin(), catalogue.end(),
                                     [&](const HandlerEntry& h) { return h.name == row[0]; });
    if (entry == catalogue.end()) continue;
    ASSERT_GE(row.size(), 3u);
    EXPECT_EQ(row[1], entry->arguments) << row[0];
    EXPECT_EQ(row[2], entry->event) << row[0];
  }
}

TEST(DocPagesTest, NamesPageSaysWhatEveryCommandClassHolds) {
  std::set<std::string> classes;
  TestApplet applet;
  for (const CommandRow* row : applet.app().commands().rows()) classes.insert(row->eventClass.text());
  std::set<std::string> explained;
  std::istringstream lines{std::string(page("names"))};
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("| `"))
      for (const auto& code : classes)
        if (line.substr(0, line.find(" | ", 2)).find("`" + code + "`") != std::string::npos) explained.insert(code);
  EXPECT_EQ(explained, classes);
}
