/*
 * Checks how a URL is taken apart into a record of named components and how a query string becomes
 * lists of values per name. A component the URL lacks is still present in the record, holding a
 * placeholder that is set globally. The fixture sets that placeholder to the missing value before
 * each test and clears it afterwards, so the expected tables can compare against it.
 */
#include <gtest/gtest.h>

#include "library/URLText.h"
#include "support/ScriptValues.h"

using namespace quillet;
using quillet::testing::kMissing;
using quillet::testing::texts;

namespace {

}  // namespace

class URLText : public ::testing::Test {
protected:
  void SetUp() override {
    setSetObjectNullValue(ScriptValue::missing());
  }
  // The placeholder is shared state; left set, it would carry over into other tests.
  void TearDown() override { setSetObjectNullValue(std::nullopt); }

  // The named components of the URL record, in order.
  static std::vector<ScriptValue> components(std::string_view url, std::initializer_list<const char*> keys) {
    auto record = parseURLToDictionary(url);
    // Does not stop on failure, so the loop below still has to cope with an empty record.
    EXPECT_TRUE(record) << url;
    std::vector<ScriptValue> values;
    for (const char* key : keys) {
      const ScriptValue* value = record ? findKey(*record, key) : nullptr;
      // A key that is absent altogether becomes null instead of the missing value, so a dropped
      // key is not mistaken for an empty component.
      values.push_back(value ? *value : ScriptValue::null());
    }
    return values;
  }
};

TEST_F(URLText, EveryComponentOfAFullURL) {
  auto record = parseURLToDictionary("http://me:pw@host:8080/p/a.b.txt;type=a?x=1&x=2&y=%41#top");
  ASSERT_TRUE(record);
  // The query stays escaped while queryComponents is decoded, so "%41" turns into "A", and both
  // values of "x" are kept in order. The path ends before ";type=a", which is reported as
  // parameterString.
  const std::pair<const char*, ScriptValue> expected[] = {
      {"absoluteString", "http://me:pw@host:8080/p/a.b.txt;type=a?x=1&x=2&y=%41#top"},
      {"absoluteURL", "http://me:pw@host:8080/p/a.b.txt;type=a?x=1&x=2&y=%41#top"},
      {"baseURL", kMissing},
      {"fragment", "top"},
      {"host", "host"},
      {"lastPathComponent", "a.b.txt"},
      {"parameterString", "type=a"},
      {"password", "pw"},
      {"path", "/p/a.b.txt"},
      {"pathComponents", texts({"/", "p", "a.b.txt"})},
      {"pathExtension", "txt"},
      {"port", ScriptValue::integer(8080)},
      {"query", "x=1&x=2&y=%41"},
      {"relativePath", "/p/a.b.txt"},
      {"relativeString", "http://me:pw@host:8080/p/a.b.txt;type=a?x=1&x=2&y=%41#top"},
      {"resourceSpecifier", "//me:pw@host:8080/p/a.b.txt;type=a?x=1&x=2&y=%41#top"},
      {"scheme", "http"},
      {"user", "me"},
      {"queryComponents", ScriptValue(ScriptRecord{{std::string("x"), texts({"1", "2"})}, {std::string("y"), texts({"A"})}})},
  };
  // Together with the lookups below, equal sizes prove that the record has no other keys.
  EXPECT_EQ(record->size(), std::size(expected));
  for (const auto& [key, value] : expected) {
    const ScriptValue* found = findKey(*record, key);
    ASSERT_TRUE(found) << key;
    EXPECT_EQ(*found, value) << key;
  }
}

TEST_F(URLText, ComponentsAURLDoesNotHaveAreMissing) {
  EXPECT_EQ(components("scheme://host/p/a.txt?x=1#top", {"port", "user", "password", "parameterString"}),
            (std::vector<ScriptValue>{kMissing, kMissing, kMissing, kMissing}));
  // A URL that ends after the host has a missing path, not an empty one or "/".
  EXPECT_EQ(components("http://host", {"host", "path", "pathComponents", "query", "queryComponents", "fragment"}),
            (std::vector<ScriptValue>{"host", kMissing, kMissing, kMissing, kMissing, kMissing}));
  // The path is unescaped and loses its trailing slash, and the empty host between the slashes
  // counts as missing.
  EXPECT_EQ(components("file:///tmp/a%20b/", {"host", "path", "lastPathComponent", "pathComponents"}),
            (std::vector<ScriptValue>{kMissing, "/tmp/a b", "a b", texts({"/", "tmp", "a b"})}));
  // With no slash after the scheme, the rest is not split: the name before "@" is not a user.
  EXPECT_EQ(components("mailto:me@example.org", {"scheme", "resourceSpecifier", "host", "path", "user"}),
            (std::vector<ScriptValue>{"mailto", "me@example.org", kMissing, kMissing, kMissing}));
  // "q" has no "=", so it adds no pair. The record is empty but present, because the URL does have
  // a query.
  EXPECT_EQ(components("docs/read.me?q", {"scheme", "path", "pathExtension", "query", "queryComponents"}),
            (std::vector<ScriptValue>{kMissing, "docs/read.me", "me", "q", ScriptValue(ScriptRecord{})}));
  // The brackets around an IPv6 address are removed, and its colons are not taken for the start of
  // a port.
  EXPECT_EQ(components("http://[::1]:80/", {"host", "port", "path"}),
            (std::vector<ScriptValue>{"::1", ScriptValue::integer(80), "/"}));
  // A port that is not a number is missing, but the URL as a whole is still accepted.
  EXPECT_EQ(components("http://host:http/", {"host", "port"}), (std::vector<ScriptValue>{"host", kMissing}));
}

TEST_F(URLText, TextThatIsNotAURL) {
  // The element type is spelled out because the list mixes literals with a string_view, whose
  // length of 3 keeps the NUL inside the text.
  for (std::string_view text : std::initializer_list<std::string_view>{"", "a b", "http://host/a b", "http://x/%zz", "http://x/%4", "http://x/é",
                                "http://x/<a>", "a#b#c", "http://x/\"", std::string_view("a\0b", 3)})
    EXPECT_FALSE(parseURLToDictionary(text)) << text;
}

TEST_F(URLText, QueryRecordsCollectValuesPerName) {
  // A part without "=" is skipped, as are the empty parts between "&&", but an empty name or value
  // is kept. The value ends at a second "=", so "a=1=2" gives "1". "%E3" is an incomplete
  // character and drops just its own pair.
  const std::pair<const char*, ScriptRecord> cases[] = {
      {"a=1&b=x+y&a=%41", {{std::string("a"), texts({"1", "A"})}, {std::string("b"), texts({"x y"})}}},
      {"flag&a=1", {{std::string("a"), texts({"1"})}}},
      {"a=1=2&&=v&e=", {{std::string("a"), texts({"1"})}, {std::string(""), texts({"v"})}, {std::string("e"), texts({""})}}},
      {"bad=%E3&ok=%E2%9C%93", {{std::string("ok"), texts({"✓"})}}},
      {"", {}},
  };
  for (const auto& [query, record] : cases) EXPECT_EQ(dictionaryFromQueryComponents(query), record) << query;
}
