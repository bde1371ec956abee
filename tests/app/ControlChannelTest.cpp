/*
 * Feeds request lines to a control channel inside the test process and checks the JSON answers it
 * writes. Single lines go straight to handleLine and are answered before it returns, while the
 * last test sends bytes through a pipe and lets the main loop deliver them. Both ways collect the
 * answers in one list, whose order is part of what is checked.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "app/ControlChannel.h"
#include "support/MainLoopWait.h"
#include "support/TestApplet.h"

using namespace quillet;
using nlohmann::json;
using quillet::testing::TestApplet;

namespace {

// The channel is declared last because it uses the applet and its callback fills lines: it is
// built after both and destroyed before them.
struct Channel {
  TestApplet applet;
  std::vector<std::string> lines;
  ControlChannel channel{applet.app(), [this](std::string_view line) { lines.emplace_back(line); }};

  // Clearing first makes the count cover this line alone. With no answer the result is a null
  // value, so back is not called on an empty list.
  json answerTo(std::string_view line) {
    lines.clear();
    channel.handleLine(line);
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? json() : json::parse(lines.back());
  }
};

std::string nested(size_t depth, std::string_view inner) {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

}  // namespace

TEST(ControlChannel, DeepNestingIsRefusedAndIdsWithinTheLimitAreEchoed) {
  Channel c;
  struct Case {
    std::string line;
    bool ok;
  };
  // The request object is itself one level. An id of limit minus one arrays therefore just fits,
  // while args nested to the full limit go one over.
  const Case cases[] = {
      {R"({"op":"state","id":)" + nested(100000, "1") + "}", false},
      {R"({"op":"state","id":)" + nested(kMaxRequestNesting - 1, "\"x\"") + "}", true},
      {R"({"op":"call","handler":"doCountArgs","args":)" + nested(kMaxRequestNesting, "") + "}", false},
      // Brackets inside texts are not nesting.
      {R"({"op":"state","id":")" + std::string(100000, '[') + R"("})", true},
      {std::string(100000, '{'), false},
  };
  for (const auto& [line, ok] : cases) {
    const json answer = c.answerTo(line);
    EXPECT_EQ(answer["ok"], ok) << line.substr(0, 80);
    if (ok) {
      EXPECT_EQ(answer["id"], json::parse(line)["id"]);
    } else {
      // A refused line yields no id to echo.
      EXPECT_FALSE(answer.contains("id"));
      EXPECT_NE(answer["error"].get<std::string>().find("malformed request"), std::string::npos);
    }
  }
}

TEST(ControlChannel, QuitLinesAreRecognisedBeforeTheyAreHandled) {
  const std::pair<std::string_view, bool> cases[] = {
      {R"({"op":"quit"})", true},
      {R"( {"id":7, "op" : "quit"} )", true},
      {R"({"op":"quit")", false},
      {R"({"op":"quitx"})", false},
      {R"({"op":"call","handler":"quit"})", false},
      {R"(["quit"])", false},
  };
  for (auto [line, quit] : cases) EXPECT_EQ(isQuitRequest(line), quit) << line;
  // The op stands before the deep part, yet the line as a whole must be acceptable to count as
  // quit.
  EXPECT_FALSE(isQuitRequest(R"({"op":"quit","x":)" + nested(kMaxRequestNesting + 1, "") + "}"));
}

TEST(ControlChannel, InputLinesAreCappedAndHandledInOrder) {
  Channel c;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int closed = 0;
  c.channel.attachToInput(fds[0], [&] { ++closed; });
  // A pipe holds a limited amount, so writing from this thread could block before the main loop
  // reads.
  std::thread writer([fd = fds[1]] {
    // The padding alone reaches the cap, so the whole line exceeds it.
    std::string input = R"({"op":"state","id":"long","pad":")" + std::string(kMaxControlLineBytes, 'p') + "\"}\n";
    input += "{\"op\":\"state\",\"id\":1}\n\xff\xfe\n";
    input += R"({"op":"state","id":2})";  // the last line needs no newline
    for (std::string_view rest = input; !rest.empty();) {
      const ssize_t n = write(fd, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(size_t(n));
    }
    // Closing the write end signals the end of input, which delivers the unfinished last line and
    // then the closed callback.
    close(fd);
  });
  EXPECT_TRUE(quillet::testing::iterateMainLoopUntil([&] { return closed > 0; }));
  writer.join();
  EXPECT_EQ(closed, 1);
  // One answer per line: too long, id 1, malformed, id 2.
  ASSERT_EQ(c.lines.size(), 4u);
  EXPECT_EQ(json::parse(c.lines[0])["error"], "request longer than " + std::to_string(kMaxControlLineBytes) + " bytes");
  EXPECT_EQ(json::parse(c.lines[1])["id"], 1);
  EXPECT_EQ(json::parse(c.lines[2])["error"], "malformed request: one JSON object per line");
  EXPECT_EQ(json::parse(c.lines[3])["id"], 2);
}
