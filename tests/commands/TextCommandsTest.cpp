/*
 * Checks the textUtil and textURL commands with tables of item lists and exact replies, then looks
 * closer at the record that parseURL returns. An unknown operation, format or encoding gives the
 * missing value, while an operation without its text gets no reply.
 */
#include "commands/TextCommandTestSupport.h"

using namespace quillet;
using namespace quillet::testing;

using TextCommands = TextCommandTest;

TEST_F(TextCommands, TextUtilOperations) {
  struct Case {
    std::initializer_list<ScriptValue> items;
    std::optional<ScriptValue> reply;
  };
  // Numbers are read from the start of a text: "7 dwarfs" gives 7 and "none" gives 0, while 3.9 is
  // cut to 3. A format must fit its single number, so "%d %d" and "%s" are refused. 2.25 is exact
  // in binary and rounds to the even digit, giving "2.2".
  const Case cases[] = {
      {{"UpperCaseString", "abc"}, "ABC"},
      {{"lowercasestring", "ÀBC İ"}, "àbc i̇"},
      {{"capitalizedstring", "hello WORLD"}, "Hello World"},
      {{"printfint", "%05d", integer(42)}, "00042"},
      {{"printfint", "%05d", "7 dwarfs"}, "00007"},
      {{"printfint", "%05d", ScriptValue::real(3.9)}, "00003"},
      {{"printfint", "%d", "none"}, "0"},
      {{"printfint", "%d"}, "0"},
      {{"printfint", "%d %d", integer(1)}, kMissing},
      {{"printfint", "%s", integer(1)}, kMissing},
      {{"printfdouble", "%.2f", ScriptValue::real(2.5)}, "2.50"},
      {{"printffloat", "%.1f", "2.25x"}, "2.2"},
      {{"printffloat", "%.1f", texts({"1"})}, "0.0"},
      {{"uppercasestring", integer(12)}, "12"},
      {{"reverse", "abc"}, kMissing},
      {{"uppercasestring"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(send("textUtil", c.items), c.reply) << args::text(ScriptList(c.items), 0);
  EXPECT_EQ(send("textUtil", "uppercasestring"), std::nullopt);  // a single text is a one-item list
}

TEST_F(TextCommands, TextURLOperations) {
  struct Case {
    std::initializer_list<ScriptValue> items;
    std::optional<ScriptValue> reply;
  };
  // Each of the two characters takes three bytes in UTF-8 and two in Shift JIS; an empty encoding
  // name means UTF-8. "%E3" alone is an unfinished UTF-8 sequence and fails. Entities are decoded
  // once only, so "&amp;lt;" stops at "&lt;".
  const Case cases[] = {
      {{"encodeURIComponent", "a b&c/d"}, "a%20b%26c%2Fd"},
      {{"encodeuricomponent", "日本"}, "%E6%97%A5%E6%9C%AC"},
      {{"encodeuricomponent", "日本", "sjis"}, "%93%FA%96%7B"},
      {{"encodeuricomponent", "日本", ""}, "%E6%97%A5%E6%9C%AC"},
      {{"encodeuricomponent", "abc", "klingon"}, kMissing},
      {{"decodeuricomponent", "a+b%20c"}, "a b c"},
      {{"decodeuricomponent", "%E3"}, kMissing},
      {{"decodeuricomponent", "%93%FA", "SJIS"}, "日"},
      {{"htmlspecialchars", "a<b & \"c\""}, "a&lt;b &amp; &quot;c&quot;"},
      {{"decodehtmlspecialchars", "a&lt;b &amp; &quot;c&quot;"}, "a<b & \"c\""},
      {{"decodehtmlspecialchars", "&amp;lt;"}, "&lt;"},
      {{"parseurl", "not a url"}, kMissing},
      {{"fetch", "http://x/"}, kMissing},
      {{"htmlspecialchars"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(send("textURL", c.items), c.reply) << args::text(ScriptList(c.items), 1);
}

TEST_F(TextCommands, ParseURLAnswersTheQueryRecordAndTheTextAsPassed) {
  const std::string url = "scheme://host/p/a.txt?x=1&x=2#top";
  auto reply = send("textURL", {"parseURL", url});
  ASSERT_TRUE(reply && reply->isRecord());
  const ScriptRecord& record = reply->record();
  EXPECT_EQ(record.size(), 20u);
  // A repeated name collects its values in order, so x=1&x=2 becomes one key with the list "1",
  // "2".
  const std::pair<const char*, ScriptValue> expected[] = {
      {"scheme", "scheme"},
      {"host", "host"},
      {"path", "/p/a.txt"},
      {"pathExtension", "txt"},
      {"fragment", "top"},
      {"queryRecord", ScriptValue(ScriptRecord{{std::string("x"), texts({"1", "2"})}})},
      {"port", kMissing},
      {"URL", ScriptValue(url)},
  };
  for (const auto& [key, value] : expected) {
    const ScriptValue* found = findKey(record, key);
    ASSERT_TRUE(found) << key;
    EXPECT_EQ(*found, value) << key;
  }
  // An absent part such as the port still has its key, holding the missing value; this key must
  // not be there at all.
  EXPECT_FALSE(findKey(record, "queryComponents"));

  auto noQuery = send("textURL", {"parseurl", "http://host/"});
  ASSERT_TRUE(noQuery && noQuery->isRecord());
  EXPECT_EQ(*findKey(noQuery->record(), "queryRecord"), kMissing);
  // A name without "=" is left out of the query record, so only a=1 remains.
  auto flagOnly = send("textURL", {"parseurl", "http://h/?flag&a=1"});
  ASSERT_TRUE(flagOnly && flagOnly->isRecord());
  EXPECT_EQ(*findKey(flagOnly->record(), "queryRecord"), ScriptValue(ScriptRecord{{std::string("a"), texts({"1"})}}));
}
