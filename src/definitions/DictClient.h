#pragma once
// A small client of the dictionary server protocol (DICT, RFC 2229) that dictd speaks on
// localhost. A look-up answers a script command, which replies at once, so the client waits for
// the server on the calling thread: blocking socket calls with a time limit on every step and a
// deadline for the whole session. The main loop is not run meanwhile, so no handler or command
// can start in the middle of a look-up.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

#include "library/GlibPtr.h"

namespace quillet {

inline constexpr uint16_t kDictPort = 2628;

struct DictDatabase {
  std::string shortName;  // the name commands take ("gcide")
  std::string fullName;   // its description ("The Collaborative International Dictionary of English")
  friend bool operator==(const DictDatabase&, const DictDatabase&) = default;
};

// One connection, from the server's greeting to QUIT. Every call after a failure (a timeout, a
// closed connection, an answer out of the protocol) fails at once.
class DictSession {
public:
  // port: where the server is; QUILLET_DICT_PORT in the environment overrides the usual one.
  explicit DictSession(uint16_t port = portFromEnvironment(), double timeoutSeconds = kTimeoutSeconds);
  DictSession(const DictSession&) = delete;
  DictSession& operator=(const DictSession&) = delete;
  ~DictSession();

  bool connected() const { return broken_ == false; }
  // SHOW DB; nothing when the session failed.
  std::optional<std::vector<DictDatabase>> databases();
  // MATCH with the strategy "exact" in every database: whether any has the term as a headword.
  bool knows(std::string_view term);
  // DEFINE term in database ("!": the first database that has it, "*": all of them). The
  // definitions' texts, joined by an empty line; nothing when there is none.
  std::optional<std::string> define(std::string_view term, std::string_view database);

  static uint16_t portFromEnvironment();
  static constexpr double kTimeoutSeconds = 2;

private:
  bool send(const std::string& line);
  std::optional<std::string> readLine();
  // The status line's code; 0 when none could be read.
  int readStatus(std::string* line = nullptr);
  // A text block up to its "." line, with the doubled leading dots undone.
  std::optional<std::vector<std::string>> readText();

  GObjectPtr<GSocketClient> client_;
  GObjectPtr<GSocketConnection> connection_;
  GObjectPtr<GDataInputStream> in_;
  gint64 deadline_;  // monotonic microseconds
  bool broken_ = true;
};

// A term or database name as one word of a command line: in double quotes, with quotes and
// backslashes escaped and line breaks and other control characters turned into spaces, so that
// outside text never ends the command or starts another.
std::string dictQuoted(std::string_view text);

}  // namespace quillet
