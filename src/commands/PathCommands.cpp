// The path command textPath {operation word, path, [v]}: path text, file queries and file
// operations.

#include <utility>
#include <vector>

#include "commands/FileOperations.h"
#include "core/CommandRegistry.h"
#include "library/PathText.h"
#include "library/Regex.h"

namespace quillet {
namespace {

// Answers one path operation per command, chosen by the word in the first item. textPath tries
// three tables in turn, grouped by function signature: path to text, path to yes or no, and path
// plus v to yes or no. Words that need an optional result, a list or options follow as single
// comparisons. Yes and no reach the script as 1 and 0, and a word that matches nothing gets the
// missing value.
ScriptValue flag(bool yes) { return ScriptValue::integer(yes ? 1 : 0); }

constexpr WordRow<std::string (*)(std::string_view)> kPathTexts[] = {
    {"stringbyexpandingtildeinpath", stringByExpandingTildeInPath},
    {"lastpathcomponent", lastPathComponent},
    {"pathextension", pathExtension},
    {"stringbydeletinglastpathcomponent", stringByDeletingLastPathComponent},
    {"stringbydeletingpathextension", stringByDeletingPathExtension},
    {"stringbyabbreviatingwithtildeinpath", stringByAbbreviatingWithTildeInPath},
    {"stringbyresolvingsymlinksinpath", stringByResolvingSymlinksInPath},
    {"stringbystandardizingpath", stringByStandardizingPath},
};

constexpr WordRow<bool (*)(std::string_view)> kPathFacts[] = {
    {"exists", fileExistsAtPath},
    {"isdirectory", isDirectoryAtPath},
    {"isabsolutepath", isAbsolutePath},
    {"remove", removeItemAtPath},
    {"createdirectory", createDirectoryAtPath},
};

constexpr WordRow<bool (*)(std::string_view, std::string_view)> kPathAndValueFacts[] = {
    {"move", moveItemAtPath},
    {"copy", copyItemAtPath},
    {"seticon", [](std::string_view path, std::string_view image) { return setIconForFile(image, path); }},
};

// The texts of a list item, or of a single item as a one-item list.
std::vector<std::string> textsOf(const ScriptValue* item) {
  // Items without a textual form are skipped, so the result can be shorter than the list and
  // positions need not match. A null item gives an empty result.
  std::vector<std::string> texts;
  if (!item) return texts;
  if (!item->isList()) {
    if (auto text = textualForm(*item)) texts.push_back(std::move(*text));
    return texts;
  }
  for (const auto& element : item->list())
    if (auto text = textualForm(element)) texts.push_back(std::move(*text));
  return texts;
}

// Empty options take the plain listing, which can answer the missing value. Any other text, even
// one that names no known option, takes the filtered listing.
ScriptValue contentsOfDirectory(const std::string& path, const std::string& options) {
  if (options.empty()) {
    auto names = contentsOfDirectoryAtPath(path);
    return names ? textList(*names) : ScriptValue::missing();
  }
  // Options are searched for anywhere in the text, in any letter case; a match that fails counts
  // as not mentioned. "SkipsHiddenFiles, folderOnly" sets both the hidden filter and FoldersOnly.
  // If both kinds are mentioned, files win, being tested first.
  auto mentions = [&](const char* pattern) { return regexIsMatched(pattern, options).value_or(false); };
  DirectoryFilter filter;
  filter.skipsHiddenFiles = mentions("(?is)SkipsHiddenFiles");
  if (mentions("(?is)fileonly"))
    filter.kind = DirectoryFilter::Kind::FilesOnly;
  else if (mentions("(?is)(dir|folder)only"))
    filter.kind = DirectoryFilter::Kind::FoldersOnly;
  return textList(contentsOfDirectoryAtURL(path, filter));
}

// The operations that read the command's items beyond the path and its text v.
constexpr WordRow<ScriptValue (*)(const std::string& path, const ScriptList& items)> kPathOperations[] = {
    {"stringbyappendingpathcomponent",
     [](const std::string& path, const ScriptList& items) {
       return ScriptValue(stringByAppendingPathComponent(path, args::text(items, 2)));
     }},
    {"stringbyappendingpathextension",
     [](const std::string& path, const ScriptList& items) {
       auto extended = stringByAppendingPathExtension(path, args::text(items, 2));
       return extended ? ScriptValue(std::move(*extended)) : ScriptValue::missing();
     }},
    {"stringsbyappendingpaths",
     [](const std::string& path, const ScriptList& items) {
       std::vector<std::string> joined;
       for (const auto& element : textsOf(args::at(items, 2)))
         joined.push_back(stringByAppendingPathComponent(path, element));
       return textList(joined);
     }},
    {"contentsofdirectory",
     [](const std::string& path, const ScriptList& items) { return contentsOfDirectory(path, args::text(items, 2)); }},
    // These take the path item as a list of paths.
    {"movetotrash",
     [](const std::string&, const ScriptList& items) {
       recycleItemsAtPaths(textsOf(args::at(items, 1)));
       return ScriptValue::missing();
     }},
    {"duplicate",
     [](const std::string&, const ScriptList& items) {
       duplicateItemsAtPaths(textsOf(args::at(items, 1)));
       return ScriptValue::missing();
     }},
};

CommandReply textPath(const CommandInput& in) {
  if (in.list.size() < 2) return std::nullopt;
  const std::string word = args::word(in.list, 0);
  const std::string path = args::text(in.list, 1);
  if (const auto* text = rowForWord(kPathTexts, word)) return ScriptValue(text->run(path));
  if (const auto* fact = rowForWord(kPathFacts, word)) return flag(fact->run(path));
  if (const auto* fact = rowForWord(kPathAndValueFacts, word)) return flag(fact->run(path, args::text(in.list, 2)));
  if (const auto* operation = rowForWord(kPathOperations, word)) return operation->run(path, in.list);
  return ScriptValue::missing();
}

constexpr PlainCommandRow kPathCommandRows[] = {
    {FourCharCode("Text"), FourCharCode("Path"), "textPath", ParameterReading::List, textPath},
};

}  // namespace

std::span<const PlainCommandRow> pathCommands() { return kPathCommandRows; }

}  // namespace quillet
