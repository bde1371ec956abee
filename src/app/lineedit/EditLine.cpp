// The terminal's line editor: libedit through its readline interface, read a key at a time from
// the main loop.

#include <editline/readline.h>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/LineEditor.h"

namespace quillet {
namespace {

class EditLine final : public LineEditor {
public:
  explicit EditLine(std::string historyPath) : historyPath_(std::move(historyPath)) {
    active = this;
    // libedit reads characters in the locale's encoding, and the applet takes UTF-8.
    if (!std::setlocale(LC_CTYPE, "") || std::string_view(nl_langinfo(CODESET)) != "UTF-8")
      std::setlocale(LC_CTYPE, "C.UTF-8");
    rl_readline_name = "quillet";
    using_history();
    stifle_history(kConsoleHistoryLines);
    read_history(historyPath_.c_str());
  }
  ~EditLine() override {
    stopLine();
    active = nullptr;
  }

  void startLine(const std::string& prompt) override {
    editing_ = true;
    rl_callback_handler_install(prompt.c_str(), &EditLine::lineRead);
  }
  void readAvailable() override {
    if (editing_) rl_callback_read_char();
  }
  void stopLine() override {
    if (!editing_) return;
    editing_ = false;
    // A line given up (Ctrl-C) is not shown again at the next prompt.
    rl_replace_line("", 0);
    rl_callback_handler_remove();
  }
  void printAbove(std::string_view text) override {
    if (editing_) std::fputs("\r\033[K", stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    if (editing_) rl_forced_update_display();
  }
  // Written at once, so that a console ended by a signal or a closed terminal keeps its lines.
  void addHistory(const std::string& line) override {
    add_history(line.c_str());
    // What is typed at the console may hold secrets: the file is the user's alone.
    const int fd = ::open(historyPath_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    ::close(fd);
    write_history(historyPath_.c_str());
  }

private:
  static void lineRead(char* line) {
    std::optional<std::string> read;
    if (line) read.emplace(line);
    std::free(line);
    if (active && active->onLine) active->onLine(std::move(read));
  }

  // libedit's readline interface reads one line at a time, for the process.
  static inline EditLine* active = nullptr;
  std::string historyPath_;
  bool editing_ = false;
};

}  // namespace
}  // namespace quillet

extern "C" __attribute__((visibility("default"))) quillet::LineEditor* quillet_line_editor_open(
    const std::string& historyPath) {
  return new quillet::EditLine(historyPath);
}
