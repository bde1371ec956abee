/*
 * Compares a settings record with a table of known keys and turns mismatches into diagnostic
 * messages, leaving the record unchanged. checkSettingsRecord looks up each text key in the table,
 * then hands the value and the declared kind to settingsValueMisfit, whose answer becomes the tail
 * of the message. Nothing is remembered between calls, and the walk goes on after a mismatch, so
 * one pass can report several keys.
 */
#include "core/SettingsCheck.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "core/Diagnostics.h"
#include "core/HandlerCatalogue.h"

namespace quillet {
namespace {

using K = SettingsValueKind;

// Blanks and one plus sign are stripped first because std::from_chars accepts neither. The rest
// must be consumed whole and fit a double: " +12 " passes, while "12px" stops at the p and "1e999"
// is out of range, so both fail.
bool isNumberText(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

bool isNumeric(const ScriptValue& v) {
  switch (v.kind()) {
    case ScriptValue::Kind::Integer:
    case ScriptValue::Kind::Real:
    case ScriptValue::Kind::Boolean: return true;
    case ScriptValue::Kind::Text: return isNumberText(v.text());
    default: return false;
  }
}

// Numbers pass as a line of text but booleans do not: 5 fits a Text key, while true is reported as
// ignored.
bool isLine(const ScriptValue& v) {
  return v.isText() || v.kind() == ScriptValue::Kind::Integer || v.kind() == ScriptValue::Kind::Real;
}

// A short picture of a value for a message: its text, or its kind.
std::string shown(const ScriptValue& v) {
  switch (v.kind()) {
    case ScriptValue::Kind::Text: return fmt::format("the text \"{}\"", v.text().substr(0, 40));
    case ScriptValue::Kind::List: return "a list";
    case ScriptValue::Kind::Record: return "a record";
    case ScriptValue::Kind::Boolean: return v.boolean() ? "true" : "false";
    case ScriptValue::Kind::Integer:
    case ScriptValue::Kind::Real: return "a number";
    default: return "a value of another kind";
  }
}

}  // namespace

std::optional<std::string> settingsValueMisfit(const ScriptValue& v, SettingsValueKind kind) {
  if (v.isMissing()) return std::nullopt;  // the missing value is ignored by every row
  switch (kind) {
    case K::Flag:
    case K::Number:
      if (isNumeric(v)) return std::nullopt;
      // Only text that holds no number is said to read as 0; a list or a record given here is said
      // to be ignored.
      return v.isText() ? fmt::format("{} reads as 0", shown(v)) : fmt::format("{} is ignored", shown(v));
    case K::Text:
      if (isLine(v)) return std::nullopt;
      return fmt::format("{} is ignored", shown(v));
    case K::TextList:
      if (!v.isList()) return fmt::format("{} is ignored; write {{...}} even for one entry", shown(v));
      // Entries count from 1, as in Lua, and the first bad one ends the check: a text, a list and
      // a record in a row give "entry 2 is a list, not text". An empty list fits.
      for (size_t i = 0; i < v.list().size(); ++i)
        if (!v.list()[i].isMissing() && !isLine(v.list()[i])) return fmt::format("entry {} is {}, not text", i + 1, shown(v.list()[i]));
      return std::nullopt;
    case K::Record:
      if (v.isRecord()) return std::nullopt;
      return fmt::format("{} is ignored", shown(v));
    case K::RecordList:
      // fmt prints a doubled brace as one, so the message shows {{...}}, a list whose one entry is
      // a record.
      if (!v.isList()) return fmt::format("{} is ignored; write {{{{...}}}} even for one entry", shown(v));
      for (size_t i = 0; i < v.list().size(); ++i)
        if (!v.list()[i].isMissing() && !v.list()[i].isRecord()) return fmt::format("entry {} is {}, not a record", i + 1, shown(v.list()[i]));
      return std::nullopt;
    case K::Any: return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// A row must come in below max(3, length / 4) + 1: a key of 8 characters allows a distance of up
// to 3, one of 20 up to 5. Each match lowers the limit, so on a tie the earlier row wins, and with
// no row near enough there is no suggestion.
std::optional<std::string_view> nearestKey(std::string_view key, std::span<const SettingsKeyKind> known) {
  std::optional<std::string_view> best;
  size_t bestDistance = std::max<size_t>(3, key.size() / 4) + 1;
  for (const auto& row : known)
    if (size_t d = editDistance(key, row.key); d < bestDistance) {
      bestDistance = d;
      best = row.key;
    }
  return best;
}

// stat follows symbolic links, so a link to a folder counts; a path that stat cannot resolve gives
// false.
bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string_view settingsValueKindName(SettingsValueKind kind) {
  switch (kind) {
    case K::Flag: return "flag";
    case K::Number: return "number";
    case K::Text: return "text";
    case K::TextList: return "list of texts";
    case K::Record: return "record";
    case K::RecordList: return "list of records";
    case K::Any: return "any";
  }
  return "";
}

void checkSettingsRecord(const ScriptRecord& record, std::span<const SettingsKeyKind> keys, Diagnostics& diagnostics) {
  for (const auto& [key, value] : record) {
    const auto* label = std::get_if<std::string>(&key);
    // Keys that are not text are passed over without a report.
    if (!label) continue;
    const auto known = std::ranges::find(keys, *label, &SettingsKeyKind::key);
    if (known == keys.end()) {
      auto near = nearestKey(*label, keys);
      diagnostics.report("unknown-key", near ? fmt::format("unknown settings key \"{}\" (did you mean \"{}\"?)", *label, *near)
                                             : fmt::format("unknown settings key \"{}\"", *label));
      continue;
    }
    if (auto why = settingsValueMisfit(value, known->kind)) {
      diagnostics.report("wrong-kind", fmt::format("settings key \"{}\" expects a {}: {}", *label,
                                                   settingsValueKindName(known->kind), *why));
      continue;
    }
    // Reached only when the kind check had nothing to report. The disk is looked at during the
    // check itself, and entries that are not text are passed over.
    if (*label == "fseventfolderlist")
      for (const auto& folder : value.list())
        if (folder.isText() && !isFolder(folder.text()))
          diagnostics.report("wrong-kind", fmt::format("settings key \"fseventfolderlist\": \"{}\" is not a folder; "
                                                       "it is not watched",
                                                       folder.text()));
  }
}

}  // namespace quillet
