// The path command textPath {operation word, path, [v]}: path text, file queries and file
// operations.

#include <utility>

#include "commands/FileOperations.h"
#include "core/CommandRegistry.h"
#include "library/PathText.h"
#include "library/Regex.h"

namespace quillet {
namespace {

ScriptValue flag(bool yes) { return ScriptValue::integer(yes ? 1 : 0); }

constexpr std::pair<std::string_view, std::string (*)(std::string_view)> kPathTexts[] = {
    {"stringbyexpandingtildeinpath", stringByExpandingTildeInPath},
    {"lastpathcomponent", lastPathComponent},
    {"pathextension", pathExtension},
    {"stringbydeletinglastpathcomponent", stringByDeletingLastPathComponent},
    {"stringbydeletingpathextension", stringByDeletingPathExtension},
    {"stringbyabbreviatingwithtildeinpath", stringByAbbreviatingWithTildeInPath},
    {"stringbyresolvingsymlinksinpath", stringByResolvingSymlinksInPath},
    {"stringbystandardizingpath", stringByStandardizingPath},
};

constexpr std::pair<std::string_view, bool (*)(std::string_view)> kPathFacts[] = {
    {"exists", fileExistsAtPath},
    {"isdirectory", isDirectoryAtPath},
    {"isabsolutepath", isAbsolutePath},
    {"remove", removeItemAtPath},
    {"createdirectory", createDirectoryAtPath},
};

constexpr std::pair<std::string_view, bool (*)(std::string_view, std::string_view)> kPathAndValueFacts[] = {
    {"move", moveItemAtPath},
    {"copy", copyItemAtPath},
    {"seticon", [](std::string_view path, std::string_view image) { return setIconForFile(image, path); }},
};

// The texts of a list item, or of a single item as a one-item list.
std::vector<std::string> textsOf(const ScriptValue* item) {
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

ScriptValue contentsOfDirectory(const std::string& path, const std::string& options) {
  if (options.empty()) {
    auto names = contentsOfDirectoryAtPath(path);
    return names ? textList(*names) : ScriptValue::missing();
  }
  auto mentions = [&](const char* pattern) { return regexIsMatched(pattern, options).value_or(false); };
  DirectoryFilter filter;
  filter.skipsHiddenFiles = mentions("(?is)SkipsHiddenFiles");
  if (mentions("(?is)fileonly"))
    filter.kind = DirectoryFilter::Kind::FilesOnly;
  else if (mentions("(?is)(dir|folder)only"))
    filter.kind = DirectoryFilter::Kind::FoldersOnly;
  return textList(contentsOfDirectoryAtURL(path, filter));
}

CommandReply textPath(const CommandInput& in) {
  if (in.list.size() < 2) return std::nullopt;
  const std::string word = args::word(in.list, 0);
  const std::string path = args::text(in.list, 1);
  const std::string v = args::text(in.list, 2);
  for (auto [name, operation] : kPathTexts)
    if (word == name) return ScriptValue(operation(path));
  for (auto [name, operation] : kPathFacts)
    if (word == name) return flag(operation(path));
  for (auto [name, operation] : kPathAndValueFacts)
    if (word == name) return flag(operation(path, v));
  if (word == "stringbyappendingpathcomponent") return ScriptValue(stringByAppendingPathComponent(path, v));
  if (word == "stringbyappendingpathextension") {
    auto extended = stringByAppendingPathExtension(path, v);
    return extended ? ScriptValue(std::move(*extended)) : ScriptValue::missing();
  }
  if (word == "stringsbyappendingpaths") {
    std::vector<std::string> joined;
    for (const auto& element : textsOf(args::at(in.list, 2)))
      joined.push_back(stringByAppendingPathComponent(path, element));
    return textList(joined);
  }
  if (word == "contentsofdirectory") return contentsOfDirectory(path, v);
  if (word == "movetotrash") {
    recycleItemsAtPaths(textsOf(args::at(in.list, 1)));
    return ScriptValue::missing();
  }
  if (word == "duplicate") {
    duplicateItemsAtPaths(textsOf(args::at(in.list, 1)));
    return ScriptValue::missing();
  }
  return ScriptValue::missing();
}

constexpr PlainCommandRow kPathCommandRows[] = {
    {FourCharCode("Text"), FourCharCode("Path"), "textPath", ParameterReading::List, textPath},
};

}  // namespace

std::span<const PlainCommandRow> pathCommands() { return kPathCommandRows; }

}  // namespace quillet
