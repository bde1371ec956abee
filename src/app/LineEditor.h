#pragma once
// The console's input: lines typed at a terminal with editing and history (libedit, in a module of
// its own so that applets never map it), or lines read as they come from a pipe or a file.
// Everything runs on the main loop, which calls readAvailable when standard input is readable
// while a line is being read.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

class LineEditor {
public:
  virtual ~LineEditor() = default;
  // Shows the prompt and reads the next line; it goes to onLine, the end of the input as nothing.
  virtual void startLine(const std::string& prompt) = 0;
  // Reads what standard input holds now.
  virtual void readAvailable() = 0;
  // Reads no more until the next startLine; called from onLine as well.
  virtual void stopLine() = 0;
  // Writes text that ends in a newline above the line being typed, which is shown again under it.
  virtual void printAbove(std::string_view text) = 0;
  virtual void addHistory(const std::string& line) = 0;

  std::function<void(std::optional<std::string>)> onLine;
};

inline constexpr const char* kLineEditorModuleName = "quillet-line-editor";
extern "C" {
// The terminal's line editor, keeping its history in the file at historyPath (rewritten with each
// line, at most kConsoleHistoryLines of them); owned by the caller.
using LineEditorModuleOpen = LineEditor* (*)(const std::string& historyPath);
}
inline constexpr const char* kLineEditorModuleOpenSymbol = "quillet_line_editor_open";
inline constexpr int kConsoleHistoryLines = 1000;

}  // namespace quillet
