/*
 * Splits a script file into its source and its stored properties block, and joins the two again.
 * Both directions share the opener texts, so a change to them also decides which existing files
 * are still recognised.
 */
#include "core/engine/ScriptFile.h"

#include <fmt/format.h>

namespace quillet {
namespace {

constexpr std::string_view kOpenerHead = "\n--[";
constexpr std::string_view kOpenerTail = "[ quillet properties";
// splitScriptFile matches the text " 2\n" itself, so a new number here needs a branch there.
constexpr int kCurrentBlockVersion = 2;

}  // namespace

ScriptFileParts splitScriptFile(std::string_view contents) {
  // The block, when present, is the last thing in the file: look for its opener from the end.
  for (size_t pos = contents.rfind(kOpenerHead); pos != std::string_view::npos;
       pos = pos == 0 ? std::string_view::npos : contents.rfind(kOpenerHead, pos - 1)) {
    size_t i = pos + kOpenerHead.size();
    size_t level = 0;
    while (i < contents.size() && contents[i] == '=') ++level, ++i;
    if (contents.substr(i, kOpenerTail.size()) != kOpenerTail) continue;
    i += kOpenerTail.size();
    int version = 0;
    if (contents.substr(i, 1) == "\n") {
      version = 1;
      i += 1;
    } else if (contents.substr(i, 3) == " 2\n") {
      version = 2;
      i += 3;
    } else {
      continue;
    }
    const std::string closer = "\n]" + std::string(level, '=') + "]\n";
    // The closer needs the opener's count of "=" and must end the file. The size test also keeps
    // the length below from wrapping around.
    if (contents.size() < i + closer.size() || !contents.ends_with(closer)) continue;
    std::string_view body = contents.substr(i, contents.size() - closer.size() - i);
    // The newline before the comment belongs to the opener, so repeated saves do not lengthen the
    // source.
    return {std::string(contents.substr(0, pos)), std::string(body), version};
  }
  return {std::string(contents), std::nullopt, 0};
}

std::string joinScriptFile(std::string_view source, const std::string& propertiesJson) {
  // JSON containing "]==]" would end the comment early, so it gets three "=" instead.
  size_t level = 2;
  while (propertiesJson.find("]" + std::string(level, '=') + "]") != std::string::npos) ++level;
  std::string out(source);
  out += kOpenerHead;
  out.append(level, '=');
  out += kOpenerTail;
  out += fmt::format(" {}\n", kCurrentBlockVersion);
  out += propertiesJson;
  out += "\n]";
  out.append(level, '=');
  out += "]\n";
  return out;
}

}  // namespace quillet
